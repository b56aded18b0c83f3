// Black-box: the editor of the built plug-in as a workstation uses it. Its rectangle before
// the first open, host calls that do not pair, and on Linux a real X11 window: the editor's
// child window inside it, drawn, turned with pointer events, closed and opened again.
//
// The X11 cases use the display named by DISPLAY; without one they start their own Xvfb
// (Debian's xvfb), and are skipped, with the reason, when neither is there.
#include "LoadedPlugin.h"
#include "host/VstHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include "tests/Xvfb.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace halvo::host;

namespace {

struct EditorHost : halvo::test::LoadedPlugin {
    VstIntPtr edit(VstInt32 opcode, void* ptr = nullptr) const {
        return plugin->dispatch(opcode, 0, 0, ptr);
    }
};

TEST_F(EditorHost, TheRectangleIsThePanelsBeforeTheFirstOpen) {
    EXPECT_NE(plugin->effect()->flags & effFlagsHasEditor, 0);
    ERect* rect = nullptr;
    ASSERT_EQ(edit(effEditGetRect, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->top, 0);
    EXPECT_EQ(rect->left, 0);
    EXPECT_EQ(rect->bottom, 104);
    EXPECT_EQ(rect->right, 375);
    EXPECT_EQ(edit(effEditGetRect), 0); // no place to answer in
}

TEST_F(EditorHost, UnpairedEditorCallsAreHarmless) {
    edit(effEditIdle);
    edit(effEditClose);
    edit(effEditClose);
    // Without a parent window the editor lives offscreen; it still opens and idles.
    EXPECT_EQ(edit(effEditOpen), 1);
    EXPECT_EQ(edit(effEditOpen), 1);
    edit(effEditIdle);
    plugin->setParameter(4, 0.25f);
    edit(effEditIdle);
    edit(effEditClose);
    edit(effEditClose);
    edit(effEditIdle);
    EXPECT_EQ(edit(effEditOpen), 1);
    // The instance is closed by the host with the window still open.
}

#if !defined(_WIN32)

// The few Xlib calls a host makes, loaded at run time so that only the host side of the
// test needs the library.
struct Xlib {
    void* handle = nullptr;
    void* xtest = nullptr;
    Display* (*openDisplay)(const char*) = nullptr;
    int (*closeDisplay)(Display*) = nullptr;
    Window (*defaultRootWindow)(Display*) = nullptr;
    Window (*createSimpleWindow)(Display*, Window, int, int, unsigned, unsigned, unsigned,
                                 unsigned long, unsigned long) = nullptr;
    int (*mapWindow)(Display*, Window) = nullptr;
    int (*destroyWindow)(Display*, Window) = nullptr;
    int (*sync)(Display*, Bool) = nullptr;
    Status (*queryTree)(Display*, Window, Window*, Window*, Window**, unsigned*) = nullptr;
    int (*freeData)(void*) = nullptr;
    Status (*getWindowAttributes)(Display*, Window, XWindowAttributes*) = nullptr;
    XImage* (*getImage)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long,
                        int) = nullptr;
    Status (*sendEvent)(Display*, Window, Bool, long, XEvent*) = nullptr;
    int (*fakeMotion)(Display*, int, int, int, unsigned long) = nullptr;
    int (*fakeButton)(Display*, unsigned, Bool, unsigned long) = nullptr;

    bool load() {
        handle = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            return false;
        }
        const auto get = [this](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
            return fn != nullptr;
        };
        bool ok = get(openDisplay, "XOpenDisplay") && get(closeDisplay, "XCloseDisplay") &&
                  get(defaultRootWindow, "XDefaultRootWindow") &&
                  get(createSimpleWindow, "XCreateSimpleWindow") && get(mapWindow, "XMapWindow") &&
                  get(destroyWindow, "XDestroyWindow") && get(sync, "XSync") &&
                  get(queryTree, "XQueryTree") && get(freeData, "XFree") &&
                  get(getWindowAttributes, "XGetWindowAttributes") && get(getImage, "XGetImage") &&
                  get(sendEvent, "XSendEvent");
        xtest = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (xtest != nullptr) {
            fakeMotion =
                reinterpret_cast<decltype(fakeMotion)>(dlsym(xtest, "XTestFakeMotionEvent"));
            fakeButton =
                reinterpret_cast<decltype(fakeButton)>(dlsym(xtest, "XTestFakeButtonEvent"));
        }
        return ok;
    }
};

// A display for the suite: DISPLAY's, or an Xvfb of our own on a free display number.
struct XServer {
    pid_t xvfb = -1;
    std::string skipReason;
    bool ready = false;

    void start(Xlib& x) {
        if (!x.load()) {
            skipReason = "libX11.so.6 cannot be loaded";
            return;
        }
        if (const char* name = std::getenv("DISPLAY"); name != nullptr && name[0] != 0) {
            if (Display* d = x.openDisplay(nullptr)) {
                x.closeDisplay(d);
                ready = true;
                return;
            }
        }
        const std::string name = halvo::test::startXvfb(xvfb);
        if (name.empty()) {
            skipReason = "no X display: DISPLAY is not set and Xvfb did not start";
            stop();
            return;
        }
        setenv("DISPLAY", name.c_str(), 1);
        ready = true;
    }
    void stop() { halvo::test::stopXvfb(xvfb); }
};

Xlib xlib;
XServer server;

struct EditorInX11 : EditorHost {
    static void SetUpTestSuite() { server.start(xlib); }
    static void TearDownTestSuite() { server.stop(); }

    void SetUp() override {
        if (!server.ready) {
            GTEST_SKIP() << server.skipReason;
        }
        EditorHost::SetUp();
        display = xlib.openDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        // The host's window, at the screen's corner so that window and screen pixels agree.
        parent = xlib.createSimpleWindow(display, xlib.defaultRootWindow(display), 0, 0, 400, 120,
                                         0, 0, 0);
        xlib.mapWindow(display, parent);
        xlib.sync(display, False);
    }
    void TearDown() override {
        if (display != nullptr) {
            edit(effEditClose);
            xlib.destroyWindow(display, parent);
            xlib.closeDisplay(display);
        }
        EditorHost::TearDown();
    }

    std::vector<Window> children() {
        xlib.sync(display, False);
        Window root = 0;
        Window up = 0;
        Window* list = nullptr;
        unsigned count = 0;
        std::vector<Window> out;
        if (xlib.queryTree(display, parent, &root, &up, &list, &count) != 0) {
            out.assign(list, list + count);
            if (list != nullptr) {
                xlib.freeData(list);
            }
        }
        return out;
    }
    // The host idles its editors about 30 times a second.
    void idleFor(int times) {
        for (int i = 0; i < times; ++i) {
            edit(effEditIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    }
    void openInParent() {
        ASSERT_EQ(edit(effEditOpen, reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent))),
                  1);
        idleFor(5);
    }
    // A left-button drag with real pointer events (XTest), or with events sent to the
    // editor's window where the server has no XTest.
    void drag(Window target, int x0, int y0, int x1, int y1) {
        if (xlib.fakeMotion != nullptr && xlib.fakeButton != nullptr) {
            xlib.fakeMotion(display, 0, x0, y0, 0);
            xlib.fakeButton(display, 1, True, 0);
            for (int i = 1; i <= 10; ++i) {
                xlib.fakeMotion(display, 0, x0 + (x1 - x0) * i / 10, y0 + (y1 - y0) * i / 10, 0);
            }
            xlib.fakeButton(display, 1, False, 0);
            xlib.sync(display, False);
            return;
        }
        XEvent e{};
        e.xbutton.type = ButtonPress;
        e.xbutton.display = display;
        e.xbutton.window = target;
        e.xbutton.x = x0;
        e.xbutton.y = y0;
        e.xbutton.button = Button1;
        xlib.sendEvent(display, target, False, ButtonPressMask, &e);
        XEvent m{};
        m.xmotion.type = MotionNotify;
        m.xmotion.display = display;
        m.xmotion.window = target;
        m.xmotion.x = x1;
        m.xmotion.y = y1;
        m.xmotion.state = Button1Mask;
        xlib.sendEvent(display, target, False, PointerMotionMask, &m);
        e.xbutton.type = ButtonRelease;
        e.xbutton.x = x1;
        e.xbutton.y = y1;
        e.xbutton.state = Button1Mask;
        xlib.sendEvent(display, target, False, ButtonReleaseMask, &e);
        xlib.sync(display, False);
    }

    Display* display = nullptr;
    Window parent = 0;
};

TEST_F(EditorInX11, OpensAChildWindowThatDrawsThePanelAndClosesIt) {
    openInParent();
    const std::vector<Window> inside = children();
    ASSERT_EQ(inside.size(), 1u);
    XWindowAttributes attributes{};
    ASSERT_NE(xlib.getWindowAttributes(display, inside[0], &attributes), 0);
    EXPECT_EQ(attributes.width, 375);
    EXPECT_EQ(attributes.height, 104);
    EXPECT_EQ(attributes.map_state, IsViewable);

    // The window shows a picture, not a plain fill.
    XImage* image = xlib.getImage(display, inside[0], 0, 0, 375, 104, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    std::set<unsigned long> colours;
    for (int y = 0; y < 104; y += 3) {
        for (int x = 0; x < 375; x += 3) {
            colours.insert(image->f.get_pixel(image, x, y));
        }
    }
    image->f.destroy_image(image);
    EXPECT_GT(colours.size(), 200u);

    edit(effEditClose);
    EXPECT_TRUE(children().empty());
    openInParent(); // and again
    EXPECT_EQ(children().size(), 1u);
    openInParent(); // a second open without close replaces the window
    EXPECT_EQ(children().size(), 1u);
    edit(effEditClose);
    edit(effEditClose);
    EXPECT_TRUE(children().empty());
}

TEST_F(EditorInX11, PointerEventsTurnAKnobAndTheHostSeesTheGesture) {
    plugin->setParameter(4, 0.0f); // Mix
    openInParent();
    const std::vector<Window> inside = children();
    ASSERT_EQ(inside.size(), 1u);
    state->clearLog();
    // From the Mix knob's centre 90 pixels to the right: 90 / 300 of the range.
    drag(inside[0], 228, 32, 318, 32);
    for (int i = 0; i < 100 && state->countOf(audioMasterEndEdit) == 0; ++i) {
        idleFor(1);
    }
    EXPECT_NEAR(plugin->getParameter(4), 0.3f, 0.01f);
    EXPECT_EQ(state->countOf(audioMasterBeginEdit), 1);
    EXPECT_EQ(state->countOf(audioMasterEndEdit), 1);
    ASSERT_GT(state->countOf(audioMasterAutomate), 0);
    EXPECT_EQ(state->callsOf(audioMasterAutomate).back().index, 4);
    EXPECT_NEAR(state->callsOf(audioMasterAutomate).back().opt, 0.3f, 0.01f);
}

TEST_F(EditorInX11, AParentThatIsNoWindowGivesAnOffscreenEditor) {
    // An id no window has: the editor opens offscreen rather than failing the host.
    ASSERT_EQ(edit(effEditOpen, reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x7ffffff))),
              1);
    idleFor(2);
    edit(effEditClose);
}

#endif

#if defined(_WIN32)

// On Windows the host's window is an HWND; the editor makes a child window in it and takes
// mouse messages through the host's message loop.
struct EditorInWin32 : EditorHost {
    void SetUp() override {
        EditorHost::SetUp();
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "HalvoTestHostWindow";
        RegisterClassA(&wc);
        parent = CreateWindowExA(0, wc.lpszClassName, "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                 0, 420, 160, nullptr, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(parent, nullptr);
    }
    void TearDown() override {
        edit(effEditClose);
        if (parent != nullptr) {
            DestroyWindow(parent);
        }
        EditorHost::TearDown();
    }
    void pump() {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        edit(effEditIdle);
    }
    HWND child() const { return GetWindow(parent, GW_CHILD); }
    HWND parent = nullptr;
};

TEST_F(EditorInWin32, OpensAChildWindowTakesADragAndClosesIt) {
    plugin->setParameter(4, 0.0f); // Mix
    ASSERT_EQ(edit(effEditOpen, parent), 1);
    pump();
    HWND window = child();
    ASSERT_NE(window, nullptr);
    RECT r{};
    GetClientRect(window, &r);
    EXPECT_EQ(r.right - r.left, 375);
    EXPECT_EQ(r.bottom - r.top, 104);
    UpdateWindow(window); // paints from the frame's picture
    pump();

    state->clearLog();
    SendMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(228, 32));
    for (int x = 238; x <= 318; x += 10) {
        SendMessageA(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, 32));
    }
    SendMessageA(window, WM_LBUTTONUP, 0, MAKELPARAM(318, 32));
    pump();
    EXPECT_NEAR(plugin->getParameter(4), 0.3f, 0.01f);
    EXPECT_EQ(state->countOf(audioMasterBeginEdit), 1);
    EXPECT_EQ(state->countOf(audioMasterEndEdit), 1);

    edit(effEditClose);
    EXPECT_EQ(child(), nullptr);
    ASSERT_EQ(edit(effEditOpen, parent), 1);
    ASSERT_EQ(edit(effEditOpen, parent), 1); // a second open replaces the window
    pump();
    EXPECT_NE(child(), nullptr);
    EXPECT_EQ(GetWindow(child(), GW_HWNDNEXT), nullptr);
    edit(effEditClose);
    EXPECT_EQ(child(), nullptr);
}

#endif

} // namespace
