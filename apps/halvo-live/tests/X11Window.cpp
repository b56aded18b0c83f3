#include "X11Window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

namespace halvo::test {

X11Display::X11Display(const char* name) : display(XOpenDisplay(name)) {}

X11Display::~X11Display() {
    if (display != nullptr) {
        XCloseDisplay(static_cast<Display*>(display));
    }
}

unsigned long X11Display::findWindow(const char* title, int& width, int& height) {
    auto* d = static_cast<Display*>(display);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count && found == 0; ++i) {
            char* name = nullptr;
            if (XFetchName(d, children[i], &name) != 0 && name != nullptr) {
                if (std::string(name) == title) {
                    found = children[i];
                }
                XFree(name);
            }
        }
        XFree(children);
    }
    if (found != 0) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(d, found, &attributes);
        width = attributes.width;
        height = attributes.height;
    }
    return found;
}

void X11Display::requestClose(unsigned long window) {
    auto* d = static_cast<Display*>(display);
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    XSendEvent(d, window, False, NoEventMask, &close);
    XFlush(d);
}

} // namespace halvo::test
