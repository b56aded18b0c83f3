// The LV2 UI: the same editor window, bound to the plug-in only through the port protocol.
// The host's port events set the values it shows; moving a control writes its port. A
// processor with no engine running serves as the model the window reads its values from, so
// that stepping, the display rows and names behave exactly as in the plug-in. Every call
// comes on the host's user-interface thread.
#pragma once

#include "core/EditorController.h"
#include "core/Processor.h"

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <cstdint>
#include <memory>

class GUIEditor;

namespace halvo::lv2 {

class Lv2Ui final : public EditorController {
public:
    // Opens the window inside the host's parent window, or offscreen where there is none.
    static Lv2Ui* create(LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget* widget, const LV2_Feature* const* features);
    ~Lv2Ui();
    Lv2Ui(const Lv2Ui&) = delete;
    Lv2Ui& operator=(const Lv2Ui&) = delete;

    void portEvent(std::uint32_t port, std::uint32_t size, std::uint32_t format,
                   const void* buffer);
    int idle(); // 0 while the window is open

    // EditorController, for the window.
    float getParameter(std::int32_t index) override;
    void setParameterAutomated(std::int32_t index, float value) override;
    void beginEdit(std::int32_t index) override;
    void endEdit(std::int32_t index) override;
    std::int32_t paramIndex(const char* name) const override;
    void setView(ParameterView* view) override;

    GUIEditor& editor() { return *window; }

private:
    Lv2Ui(LV2UI_Write_Function write, LV2UI_Controller controller);
    void touch(std::int32_t index, bool grabbed);

    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    const LV2UI_Touch* touchFeature = nullptr;
    Processor model;
    std::unique_ptr<GUIEditor> window;
};

} // namespace halvo::lv2
