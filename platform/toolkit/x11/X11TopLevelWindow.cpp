// The X11 top-level window: its own display connection, a fixed size, the window manager's
// close button reported through WM_DELETE_WINDOW.
#include "../TopLevelWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>

namespace halvo::toolkit {

namespace {

class X11TopLevelWindow final : public TopLevelWindow {
public:
    ~X11TopLevelWindow() override {
        if (display != nullptr) {
            if (window != 0) {
                XDestroyWindow(display, window);
            }
            XCloseDisplay(display);
        }
    }

    bool create(const char* title, int width, int height) {
        display = XOpenDisplay(nullptr);
        if (display == nullptr) {
            return false;
        }
        const auto w = static_cast<unsigned>(width > 0 ? width : 1);
        const auto h = static_cast<unsigned>(height > 0 ? height : 1);
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, w, h, 0, 0, 0);
        XStoreName(display, window, title);
        XClassHint hint{const_cast<char*>(title), const_cast<char*>(title)};
        XSetClassHint(display, window, &hint);
        // A fixed size: the editor's picture does not scale.
        XSizeHints* size = XAllocSizeHints();
        if (size != nullptr) {
            size->flags = PMinSize | PMaxSize;
            size->min_width = size->max_width = static_cast<int>(w);
            size->min_height = size->max_height = static_cast<int>(h);
            XSetWMNormalHints(display, window, size);
            XFree(size);
        }
        deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(display, window, &deleteWindow, 1);
        XSelectInput(display, window, StructureNotifyMask);
        XMapRaised(display, window);
        XSync(display, False);
        return true;
    }

    void* parent() const override {
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(window));
    }

    bool pump() override {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage &&
                static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow) {
                closing = true;
            } else if (event.type == DestroyNotify && event.xdestroywindow.window == window) {
                closing = true;
            }
        }
        return !closing;
    }

private:
    Display* display = nullptr;
    Window window = 0;
    Atom deleteWindow = 0;
    bool closing = false;
};

} // namespace

std::unique_ptr<TopLevelWindow> createTopLevelWindow(const char* title, int width, int height) {
    auto window = std::make_unique<X11TopLevelWindow>();
    if (!window->create(title, width, height)) {
        return nullptr;
    }
    return window;
}

} // namespace halvo::toolkit
