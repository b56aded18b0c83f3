// The editor base between the VST editor interface and the toolkit: it keeps the window
// rectangle and the frame, passes idle, keys, wheel and knob mode to the toolkit and
// forwards a control's begin and end of edit to the effect.
#pragma once

#include "platform/vst/AudioEffect.h"

#include <cstdint>

class CFrame;

class AEffGUIEditor : public AEffEditor {
public:
    // Makes this the effect's editor (which sets effFlagsHasEditor).
    explicit AEffGUIEditor(AudioEffect* effect);
    ~AEffGUIEditor() override;

    bool getRect(ERect** rect) override;
    bool open(void* ptr) override; // remembers the host's parent window
    void close() override;
    void idle() override;
    bool onKeyDown(VstInt32 character, VstInt32 virtualKey, VstInt32 modifiers) override;
    bool onKeyUp(VstInt32 character, VstInt32 virtualKey, VstInt32 modifiers) override;
    bool onWheel(float distance) override;
    bool setKnobMode(VstInt32 mode) override;

    // A parameter changed; any thread.
    virtual void setParameter(VstInt32 /*index*/, float /*value*/) {}
    virtual void beginEdit(VstInt32 index);
    virtual void endEdit(VstInt32 index);

    CFrame* getFrame() const { return frame; }
    // Writes what the window shows (drawn afresh where values changed) to a PNG file.
    bool renderToPng(const char* path);

protected:
    ERect rect{};
    std::uint32_t lLastTicks = 0;
    bool inIdleStuff = false;
    CFrame* frame = nullptr;
};
