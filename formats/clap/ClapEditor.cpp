// The editor bridge: the GUIEditor embedded in the host's window (X11 on Linux, an HWND on
// Windows), driven by the host's timer and, on Linux, by the window connection's descriptor.
// Main thread throughout.
#include "HalvoClap.h"

#include "editor/GUIEditor.h"

#include <cstring>

namespace halvo::clapfmt {

namespace {

#if defined(_WIN32)
constexpr const char* kOwnApi = clap::kWindowApiWin32;
#else
constexpr const char* kOwnApi = clap::kWindowApiX11;
#endif

} // namespace

bool HalvoClap::guiApiSupported(const char* api, bool floating) const {
    return api != nullptr && !floating && std::strcmp(api, kOwnApi) == 0;
}

bool HalvoClap::guiCreate(const char* api, bool floating) {
    if (!onMain() || !guiApiSupported(api, floating) || guiCreated) {
        return false;
    }
    // The editor object lives as long as the instance, registered as the processor's view:
    // the audio thread may be showing a value in it at any moment, so it is never freed while
    // the instance can process. Destroying the gui closes its window.
    if (editor == nullptr) {
        editor = new GUIEditor(*processor);
    }
    guiCreated = true;
    if (hostTimer != nullptr && !hostTimer->registerTimer(host, kEditorIdleMs, &timerId)) {
        timerId = clap::kInvalidId;
    }
    return true;
}

void HalvoClap::guiDestroy() {
    if (!guiCreated) {
        return;
    }
    guiCreated = false;
    if (displayFd >= 0 && hostFd != nullptr) {
        hostFd->unregisterFd(host, displayFd);
    }
    displayFd = -1;
    if (timerId != clap::kInvalidId && hostTimer != nullptr) {
        hostTimer->unregisterTimer(host, timerId);
    }
    timerId = clap::kInvalidId;
    editor->close();
}

bool HalvoClap::guiSize(std::uint32_t* width, std::uint32_t* height) const {
    if (width == nullptr || height == nullptr) {
        return false;
    }
    // The artwork's size, with or without a window.
    GUIEditor* e = guiCreated ? editor : nullptr;
    if (e == nullptr) {
        return false;
    }
    *width = static_cast<std::uint32_t>(e->width());
    *height = static_cast<std::uint32_t>(e->height());
    return true;
}

bool HalvoClap::guiSetParent(const clap::Window* window) {
    if (!onMain() || !guiCreated || window == nullptr || window->api == nullptr ||
        std::strcmp(window->api, kOwnApi) != 0) {
        return false;
    }
#if defined(_WIN32)
    void* parent = window->win32;
#else
    void* parent = reinterpret_cast<void*>(static_cast<std::uintptr_t>(window->x11));
#endif
    // A second parent replaces the window, and with it the connection to watch.
    if (displayFd >= 0 && hostFd != nullptr) {
        hostFd->unregisterFd(host, displayFd);
    }
    displayFd = -1;
    if (parent == nullptr || !editor->open(parent) || !editor->isWindowOpen()) {
        return false;
    }
#if !defined(_WIN32)
    if (hostFd != nullptr && editor->getFrame() != nullptr) {
        const int fd = editor->getFrame()->eventFd();
        if (fd >= 0 && hostFd->registerFd(host, fd, clap::kFdRead | clap::kFdError)) {
            displayFd = fd;
        }
    }
#endif
    return true;
}

bool HalvoClap::guiShow() {
    return guiCreated && editor->isWindowOpen();
}

bool HalvoClap::guiHide() {
    return guiCreated;
}

void HalvoClap::onTimer(clap::Id id) {
    if (guiCreated && id == timerId && editor->isWindowOpen()) {
        editor->idle();
    }
}

void HalvoClap::onFd(int fd, std::uint32_t /*flags*/) {
    if (guiCreated && fd == displayFd && editor->isWindowOpen()) {
        editor->idle();
    }
}

void HalvoClap::deleteEditor() {
    guiDestroy();
    delete editor; // the editor leaves the processor's view with it
    editor = nullptr;
}

} // namespace halvo::clapfmt
