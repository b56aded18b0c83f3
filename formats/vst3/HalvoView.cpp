// The editor window inside a VST 3 host.
#include "formats/vst3/HalvoView.h"

#include "editor/GUIEditor.h"
#include "formats/vst3/HalvoVst3.h"
#include "platform/os/Os.h"

#include <cstring>

namespace halvo::vst3 {

namespace {
#if defined(_WIN32)
constexpr const char* kOurPlatform = kPlatformTypeHWND;
#else
constexpr const char* kOurPlatform = kPlatformTypeX11EmbedWindowID;
#endif
} // namespace

HalvoView::HalvoView(HalvoVst3& controller) : owner(&controller) {
    owner->addRef(); // the view keeps the controller until it is released
    editor = std::make_unique<GUIEditor>(owner->engine());
}

HalvoView::~HalvoView() {
    if (open) {
        removed();
    }
    editor.reset();
    if (frame != nullptr) {
        frame->release();
    }
    if (owner != nullptr) {
        owner->viewClosed(this);
        owner->release();
    }
}

void HalvoView::detachController() {
    // Only reached when the controller's last reference went first; the view stays inert.
    owner = nullptr;
}

tresult VST3_CALL HalvoView::queryInterface(const char* iid, void** obj) {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    if (FUnknown::iid.matches(iid) || IPlugView::iid.matches(iid)) {
        *obj = static_cast<IPlugView*>(this);
    } else if (ITimerHandler::iid.matches(iid)) {
        *obj = static_cast<ITimerHandler*>(this);
    } else {
        *obj = nullptr;
        return kNoInterface;
    }
    addRef();
    return kResultOk;
}

uint32 VST3_CALL HalvoView::addRef() {
    return ++refs;
}

uint32 VST3_CALL HalvoView::release() {
    const uint32 left = --refs;
    if (left == 0) {
        delete this;
    }
    return left;
}

tresult VST3_CALL HalvoView::isPlatformTypeSupported(FIDString type) {
    return type != nullptr && std::strcmp(type, kOurPlatform) == 0 ? kResultTrue : kResultFalse;
}

tresult VST3_CALL HalvoView::attached(void* parent, FIDString type) {
    if (parent == nullptr || isPlatformTypeSupported(type) != kResultTrue || open) {
        return kResultFalse;
    }
    if (!editor->open(parent)) {
        return kResultFalse;
    }
    open = true;
    startTimer();
    return kResultOk;
}

void HalvoView::startTimer() {
#if defined(_WIN32)
    // Windows hosts run the thread's message loop: a thread timer of ours turns the idle.
    if (uiTimer == 0) {
        uiTimer = halvo::os::startUiTimer(
            static_cast<unsigned>(kIdleInterval),
            [](void* self) { static_cast<HalvoView*>(self)->onTimer(); }, this);
    }
#else
    // Linux hosts give the loop of their user-interface thread through the frame.
    if (frame != nullptr && runLoop == nullptr) {
        void* loop = nullptr;
        if (frame->queryInterface(IRunLoop::iid.bytes, &loop) == kResultOk && loop != nullptr) {
            runLoop = static_cast<IRunLoop*>(loop);
            if (runLoop->registerTimer(this, kIdleInterval) != kResultOk) {
                runLoop->release();
                runLoop = nullptr;
            }
        }
    }
#endif
}

void HalvoView::stopTimer() {
    if (runLoop != nullptr) {
        runLoop->unregisterTimer(this);
        runLoop->release();
        runLoop = nullptr;
    }
    if (uiTimer != 0) {
        halvo::os::stopUiTimer(uiTimer);
        uiTimer = 0;
    }
}

tresult VST3_CALL HalvoView::removed() {
    if (!open) {
        return kResultFalse;
    }
    stopTimer();
    editor->close();
    open = false;
    return kResultOk;
}

void VST3_CALL HalvoView::onTimer() {
    if (open) {
        editor->idle();
    }
    if (owner != nullptr) {
        owner->userInterfaceIdle();
    }
}

tresult VST3_CALL HalvoView::onWheel(float distance) {
    return open && editor->onWheel(distance) ? kResultTrue : kResultFalse;
}

// The virtual key codes and modifier bits of the view are those the editor takes.
tresult VST3_CALL HalvoView::onKeyDown(char16 key, int16 keyCode, int16 modifiers) {
    return open && editor->onKeyDown(key, keyCode, modifiers) ? kResultTrue : kResultFalse;
}

tresult VST3_CALL HalvoView::onKeyUp(char16 key, int16 keyCode, int16 modifiers) {
    return open && editor->onKeyUp(key, keyCode, modifiers) ? kResultTrue : kResultFalse;
}

tresult VST3_CALL HalvoView::getSize(ViewRect* size) {
    if (size == nullptr) {
        return kInvalidArgument;
    }
    *size = {0, 0, editor->width(), editor->height()};
    return kResultOk;
}

tresult VST3_CALL HalvoView::onSize(ViewRect* newSize) {
    if (newSize == nullptr) {
        return kInvalidArgument;
    }
    // The window has one size.
    return newSize->right - newSize->left == editor->width() &&
                   newSize->bottom - newSize->top == editor->height()
               ? kResultOk
               : kResultFalse;
}

tresult VST3_CALL HalvoView::onFocus(TBool) {
    return kResultOk;
}

tresult VST3_CALL HalvoView::setFrame(IPlugFrame* newFrame) {
    if (newFrame != nullptr) {
        newFrame->addRef();
    }
    if (frame != nullptr) {
        stopTimer();
        frame->release();
    }
    frame = newFrame;
    if (open) {
        startTimer();
    }
    return kResultOk;
}

tresult VST3_CALL HalvoView::canResize() {
    return kResultFalse;
}

tresult VST3_CALL HalvoView::checkSizeConstraint(ViewRect* rect) {
    if (rect == nullptr) {
        return kInvalidArgument;
    }
    rect->right = rect->left + editor->width();
    rect->bottom = rect->top + editor->height();
    return kResultOk;
}

} // namespace halvo::vst3
