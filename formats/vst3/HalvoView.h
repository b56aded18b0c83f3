// The editor window as a VST 3 plug-in view: the same window as every front end's, embedded
// in the host's X11 window (Linux) or HWND (Windows). On Linux the host's run loop drives the
// window's idle through a timer. All calls on the host's user-interface thread.
#pragma once

#include "platform/vst3/Vst3Base.h"

#include <atomic>
#include <cstdint>
#include <memory>

class GUIEditor;

namespace halvo::vst3 {

class HalvoVst3;

class HalvoView final : public IPlugView, public ITimerHandler {
public:
    static constexpr TimerInterval kIdleInterval = 25; // milliseconds: 40 idles a second

    explicit HalvoView(HalvoVst3& owner);
    HalvoView(const HalvoView&) = delete;
    HalvoView& operator=(const HalvoView&) = delete;

    tresult VST3_CALL queryInterface(const char* iid, void** obj) override;
    uint32 VST3_CALL addRef() override;
    uint32 VST3_CALL release() override;

    tresult VST3_CALL isPlatformTypeSupported(FIDString type) override;
    tresult VST3_CALL attached(void* parent, FIDString type) override;
    tresult VST3_CALL removed() override;
    tresult VST3_CALL onWheel(float distance) override;
    tresult VST3_CALL onKeyDown(char16 key, int16 keyCode, int16 modifiers) override;
    tresult VST3_CALL onKeyUp(char16 key, int16 keyCode, int16 modifiers) override;
    tresult VST3_CALL getSize(ViewRect* size) override;
    tresult VST3_CALL onSize(ViewRect* newSize) override;
    tresult VST3_CALL onFocus(TBool state) override;
    tresult VST3_CALL setFrame(IPlugFrame* frame) override;
    tresult VST3_CALL canResize() override;
    tresult VST3_CALL checkSizeConstraint(ViewRect* rect) override;

    void VST3_CALL onTimer() override;

    // The controller is going away before the view: the view lets go of it.
    void detachController();

private:
    ~HalvoView();
    void startTimer();
    void stopTimer();

    std::atomic<uint32> refs{1};
    HalvoVst3* owner;
    std::unique_ptr<GUIEditor> editor;
    IPlugFrame* frame = nullptr;
    IRunLoop* runLoop = nullptr;
    std::uintptr_t uiTimer = 0; // Windows
    bool open = false;
};

} // namespace halvo::vst3
