// The plug-in's window. It builds one control per parameter record on every open and
// carries changes both ways: a control's change leaves through the effect's
// setParameterAutomated, a parameter's change arrives through setParameter. Open, close,
// idle and valueChanged run on the host's user-interface thread; setParameter on whichever
// thread changed the parameter.
#pragma once

#include "platform/toolkit/AEffGUIEditor.h"
#include "platform/toolkit/CView.h"

#include <atomic>
#include <cstdint>

class CBitmap;
class SynthCore;

namespace halvo {
struct Param;
}

class GUIEditor : public AEffGUIEditor, public CControlListener {
public:
    // Made once by the instance, which is both effect and plugin.
    GUIEditor(AudioEffect* effect, halvo::Param* records, SynthCore* plugin);
    ~GUIEditor() override;

    // Builds the window inside the host's parent window (offscreen without one); a window
    // that is still open is closed first. Always answers true.
    bool open(void* ptr) override;
    void close() override;

    // Shows a stored parameter value in its control and display. Any thread; dropped while
    // the window is closed.
    void setParameter(VstInt32 index, float value) override;
    void valueChanged(CDrawContext* context, CControl* control) override;

    // Only host parameters are announced to the host as gestures.
    void beginEdit(VstInt32 index) override;
    void endEdit(VstInt32 index) override;

    bool isWindowOpen() const { return opened.load(std::memory_order_seq_cst); }
    CBitmap* getBackground() const { return background; }

private:
    CControl* buildControl(std::int32_t row, const CRect& rect);
    void destroyFrame();

    SynthCore* plugin;
    halvo::Param* paramRecords;
    std::int32_t recordCount = 0;
    std::int32_t hostParamCount = 0;
    CBitmap* background = nullptr;
    // opened guards the controls; inFlight counts setParameter calls past their test of it,
    // so that close frees the controls only once none can still touch them.
    std::atomic<bool> opened{false};
    std::atomic<int> inFlight{0};
    std::uintptr_t gdiplusToken = 0;
};
