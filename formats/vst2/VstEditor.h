// The VST 2.4 editor interface over the format-neutral window: the dispatcher's editor opcodes
// reach the GUIEditor through it. User-interface thread.
#pragma once

#include "editor/GUIEditor.h"
#include "platform/vst/AudioEffect.h"

class VstEditor final : public AEffEditor {
public:
    // Makes this the effect's editor (which sets effFlagsHasEditor).
    VstEditor(AudioEffect* effect, halvo::EditorController& controller);
    ~VstEditor() override = default;

    bool getRect(ERect** rect) override;
    bool open(void* ptr) override; // the host's parent window, or none for offscreen
    void close() override;
    bool isOpen() override { return window.isWindowOpen(); }
    void idle() override { window.idle(); }
    bool onKeyDown(VstInt32 character, VstInt32 virtualKey, VstInt32 modifiers) override;
    bool onKeyUp(VstInt32 character, VstInt32 virtualKey, VstInt32 modifiers) override;
    bool onWheel(float distance) override { return window.onWheel(distance); }
    bool setKnobMode(VstInt32 mode) override;

    GUIEditor& gui() { return window; }

private:
    GUIEditor window;
    ERect rect{};
};
