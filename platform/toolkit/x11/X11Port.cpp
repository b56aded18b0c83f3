// The X11 port: a child window of the host's X11 window on a display connection of its own,
// shown with cairo-xlib. Events are read when the host idles the editor. Xlib errors of
// our own requests are caught around every call, so that a bad parent id cannot end the
// host through the default handler.
#include "platform/toolkit/Backend.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <cstdint>
#include <ctime>

namespace halvo::toolkit {

namespace {

int trappedErrors = 0;

int trapError(Display*, XErrorEvent*) {
    ++trappedErrors;
    return 0;
}

// Installs the trap for the lifetime of the object, syncing first so that errors of our
// requests are reported while it is in place.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : display(display) {
        trappedErrors = 0;
        previous = XSetErrorHandler(trapError);
    }
    ~ErrorTrap() {
        XSync(display, False);
        XSetErrorHandler(previous);
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    bool failed() {
        XSync(display, False);
        return trappedErrors != 0;
    }

private:
    Display* display;
    XErrorHandler previous;
};

long buttonState(unsigned int state) {
    long bits = 0;
    if ((state & Button1Mask) != 0) {
        bits |= kLButton;
    }
    if ((state & Button2Mask) != 0) {
        bits |= kMButton;
    }
    if ((state & Button3Mask) != 0) {
        bits |= kRButton;
    }
    if ((state & ShiftMask) != 0) {
        bits |= kShift;
    }
    if ((state & ControlMask) != 0) {
        bits |= kControl;
    }
    if ((state & Mod1Mask) != 0) {
        bits |= kAlt;
    }
    return bits;
}

long buttonBit(unsigned int button) {
    switch (button) {
    case Button1:
        return kLButton;
    case Button2:
        return kMButton;
    case Button3:
        return kRButton;
    default:
        return 0;
    }
}

unsigned char virtualKey(KeySym sym) {
    using namespace halvo::keys;
    switch (sym) {
    case XK_BackSpace:
        return kBack;
    case XK_Tab:
        return kTab;
    case XK_Return:
        return kReturn;
    case XK_KP_Enter:
        return kEnter;
    case XK_Escape:
        return kEscape;
    case XK_space:
        return kSpace;
    case XK_End:
    case XK_KP_End:
        return kEnd;
    case XK_Home:
    case XK_KP_Home:
        return kHome;
    case XK_Left:
    case XK_KP_Left:
        return kLeft;
    case XK_Up:
    case XK_KP_Up:
        return kUp;
    case XK_Right:
    case XK_KP_Right:
        return kRight;
    case XK_Down:
    case XK_KP_Down:
        return kDown;
    case XK_Delete:
    case XK_KP_Delete:
        return kDelete;
    default:
        return 0;
    }
}

class X11Port final : public WindowPort {
public:
    X11Port(EventSink& sink, int width, int height) : sink(sink), width(width), height(height) {}

    ~X11Port() override {
        if (display == nullptr) {
            return;
        }
        {
            ErrorTrap trap(display);
            if (surface != nullptr) {
                cairo_surface_destroy(surface);
            }
            if (window != 0) {
                XDestroyWindow(display, window);
            }
        }
        XCloseDisplay(display);
    }
    X11Port(const X11Port&) = delete;
    X11Port& operator=(const X11Port&) = delete;

    bool create(Window parent) {
        display = XOpenDisplay(nullptr);
        if (display == nullptr) {
            return false;
        }
        ErrorTrap trap(display);
        XWindowAttributes parentAttributes{};
        if (XGetWindowAttributes(display, parent, &parentAttributes) == 0 || trap.failed()) {
            return false;
        }
        const int w = width > 0 ? width : 1;
        const int h = height > 0 ? height : 1;
        window = XCreateSimpleWindow(display, parent, 0, 0, static_cast<unsigned>(w),
                                     static_cast<unsigned>(h), 0, 0, 0);
        if (trap.failed()) {
            window = 0;
            return false;
        }
        // No background: the picture is ours, so exposure does not flash.
        XSetWindowBackgroundPixmap(display, window, None);
        XSelectInput(display, window,
                     ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                         KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask);
        XMapWindow(display, window);
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, window, &attributes);
        if (trap.failed()) {
            return false;
        }
        surface = cairo_xlib_surface_create(display, window, attributes.visual, w, h);
        XFlush(display);
        return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    }

    bool isNative() const override { return true; }
    void* nativeHandle() const override {
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(window));
    }

    void present(const Image& image, const CRect& area) override {
        if (surface == nullptr || area.isEmpty() || image.width <= 0 || image.height <= 0) {
            return;
        }
        ErrorTrap trap(display);
        cairo_surface_t* source = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(image.pixels.data())),
            CAIRO_FORMAT_ARGB32, image.width, image.height, image.width * 4);
        cairo_t* cr = cairo_create(surface);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, source, 0, 0);
        cairo_rectangle(cr, area.left, area.top, area.width(), area.height());
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(source);
        cairo_surface_flush(surface);
        XFlush(display);
    }

    void pumpEvents() override {
        if (display == nullptr) {
            return;
        }
        ErrorTrap trap(display);
        while (!sink.isClosing() && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            dispatch(event);
        }
    }

    long inputState() override {
        unsigned int mask = 0;
        CPoint p;
        query(mask, p);
        return buttonState(mask);
    }

    CPoint pointer() override {
        unsigned int mask = 0;
        CPoint p;
        query(mask, p);
        return p;
    }

    int eventFd() const override { return display != nullptr ? ConnectionNumber(display) : -1; }

    void takeKeyboardFocus() override {
        if (display == nullptr || window == 0) {
            return;
        }
        ErrorTrap trap(display);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
    }

private:
    void query(unsigned int& mask, CPoint& where) {
        if (display == nullptr || window == 0) {
            return;
        }
        ErrorTrap trap(display);
        Window root = 0;
        Window child = 0;
        int rootX = 0;
        int rootY = 0;
        int x = 0;
        int y = 0;
        if (XQueryPointer(display, window, &root, &child, &rootX, &rootY, &x, &y, &mask) != 0) {
            where = CPoint(x, y);
        }
    }

    void dispatch(XEvent& event) {
        if (event.xany.window != window) {
            return;
        }
        switch (event.type) {
        case Expose:
            sink.onExpose(CRect(event.xexpose.x, event.xexpose.y,
                                event.xexpose.x + event.xexpose.width,
                                event.xexpose.y + event.xexpose.height));
            break;
        case ButtonPress: {
            const CPoint where(event.xbutton.x, event.xbutton.y);
            const long state = buttonState(event.xbutton.state);
            if (event.xbutton.button == Button4 || event.xbutton.button == Button5) {
                sink.onWheel(where, event.xbutton.button == Button4 ? 1.0f : -1.0f, state);
            } else {
                sink.onMouseDown(where, state | buttonBit(event.xbutton.button));
            }
            break;
        }
        case ButtonRelease: {
            // The event's state is the one before the release.
            const long bit = buttonBit(event.xbutton.button);
            if (bit != 0) {
                sink.onMouseUp(CPoint(event.xbutton.x, event.xbutton.y),
                               buttonState(event.xbutton.state) & ~bit);
            }
            break;
        }
        case MotionNotify:
            sink.onMouseMoved(CPoint(event.xmotion.x, event.xmotion.y),
                              buttonState(event.xmotion.state));
            break;
        case KeyPress:
        case KeyRelease: {
            char text[8] = {};
            KeySym sym = NoSymbol;
            const int length = XLookupString(&event.xkey, text, sizeof text - 1, &sym, nullptr);
            CKeyCode key;
            key.virt = virtualKey(sym);
            if (length == 1 && static_cast<unsigned char>(text[0]) >= 32 &&
                static_cast<unsigned char>(text[0]) != 127) {
                key.character = static_cast<unsigned char>(text[0]);
            }
            if ((event.xkey.state & ShiftMask) != 0) {
                key.modifier |= halvo::keys::kModShift;
            }
            if ((event.xkey.state & ControlMask) != 0) {
                key.modifier |= halvo::keys::kModControl;
            }
            if ((event.xkey.state & Mod1Mask) != 0) {
                key.modifier |= halvo::keys::kModAlt;
            }
            if (event.type == KeyPress) {
                sink.onKeyDown(key);
            } else {
                sink.onKeyUp(key);
            }
            break;
        }
        case FocusOut:
            if (event.xfocus.mode == NotifyNormal && event.xfocus.detail != NotifyPointer &&
                event.xfocus.detail != NotifyInferior) {
                sink.onFocusLost();
            }
            break;
        default:
            break;
        }
    }

    EventSink& sink;
    int width;
    int height;
    Display* display = nullptr;
    Window window = 0;
    cairo_surface_t* surface = nullptr;
};

} // namespace

std::unique_ptr<WindowPort> createWindowPort(void* parent, int width, int height, EventSink& sink) {
    if (parent != nullptr) {
        auto port = std::make_unique<X11Port>(sink, width, height);
        if (port->create(static_cast<Window>(reinterpret_cast<std::uintptr_t>(parent)))) {
            return port;
        }
    }
    return createOffscreenPort(sink);
}

std::uintptr_t startGraphics() {
    return 0;
}
void stopGraphics(std::uintptr_t) {}
void initializeOle() {}
void uninitializeOle() {}

std::uint32_t tickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

} // namespace halvo::toolkit
