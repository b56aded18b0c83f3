// Black-box: Halvo.clap's editor embedded in a host's window through the gui extension and
// bound both ways. Linux: an X11 window, the editor driven by the host's timer and the window
// connection's descriptor; the wheel over a knob reaches the host as a gesture and a value, a
// value the host sets reaches the window's pixels (DISPLAY, or an Xvfb of its own; skipped
// when neither is there). Windows: an HWND, a drag over a knob through the message loop.
#include "host/ClapHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

using namespace halvo;
using namespace halvo::host;

namespace {

std::unique_ptr<ClapPlugin> openHalvo() {
    std::string error;
    auto module = ClapModule::load(HALVO_CLAP_PATH, error);
    EXPECT_TRUE(module) << error;
    if (!module) {
        return nullptr;
    }
    auto plugin = ClapPlugin::create(module, {}, error);
    EXPECT_TRUE(plugin) << error;
    return plugin;
}

// Begin, value, end for this parameter, in that order, among the plug-in's output events.
bool gestureWithValue(const std::vector<ClapOutputEvent>& events, clap::Id id) {
    bool begun = false, valued = false, ended = false;
    for (const ClapOutputEvent& out : events) {
        if (out.paramId == id) {
            begun |= out.type == clap::kEventParamGestureBegin;
            valued |= out.type == clap::kEventParamValue && begun;
            ended |= out.type == clap::kEventParamGestureEnd && valued;
        }
    }
    return ended;
}

} // namespace

#if defined(_WIN32)
#include <windows.h>

struct ClapEditorInWin32 : ::testing::Test {
    void SetUp() override {
        plugin = openHalvo();
        ASSERT_TRUE(plugin);
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "HalvoClapTestHost";
        RegisterClassA(&wc);
        parent = CreateWindowExA(0, wc.lpszClassName, "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                 0, 420, 160, nullptr, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(parent, nullptr);
    }
    void TearDown() override {
        if (plugin) {
            const auto seen = plugin->violations();
            EXPECT_TRUE(seen.empty()) << seen.front();
            plugin.reset();
        }
        if (parent != nullptr) {
            DestroyWindow(parent);
        }
    }
    void pump(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            plugin->pumpMainThread();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    HWND child() const { return GetWindow(parent, GW_CHILD); }
    std::unique_ptr<ClapPlugin> plugin;
    HWND parent = nullptr;
};

TEST_F(ClapEditorInWin32, EmbedsInTheHostsWindowBoundBothWays) {
    const clap::Plugin* p = plugin->plugin();
    const auto* gui = plugin->extension<clap::PluginGui>(clap::kExtGui);
    ASSERT_TRUE(gui->isApiSupported(p, clap::kWindowApiWin32, false));
    EXPECT_FALSE(gui->isApiSupported(p, clap::kWindowApiX11, false));
    ASSERT_TRUE(gui->create(p, clap::kWindowApiWin32, false));
    clap::Window window{clap::kWindowApiWin32, {nullptr}};
    window.win32 = parent;
    ASSERT_TRUE(gui->setParent(p, &window));
    ASSERT_TRUE(gui->show(p));
    EXPECT_EQ(plugin->timerCount(), 1);
    pump(50);
    HWND editor = child();
    ASSERT_NE(editor, nullptr);
    RECT r{};
    GetClientRect(editor, &r);
    EXPECT_EQ(r.right - r.left, 375);
    EXPECT_EQ(r.bottom - r.top, 104);

    // A drag over the Mix knob reaches the host as a gesture with its value.
    const int mix = plugin->findParameter("Mix");
    plugin->setParameter(mix, 0.0f);
    pump(20);
    SendMessageA(editor, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(228, 32));
    for (int x = 238; x <= 318; x += 10) {
        SendMessageA(editor, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, 32));
    }
    SendMessageA(editor, WM_LBUTTONUP, 0, MAKELPARAM(318, 32));
    pump(100);
    EXPECT_NEAR(plugin->getParameter(mix), 0.3f, 0.01f);
    EXPECT_TRUE(gestureWithValue(plugin->outputEvents(), static_cast<clap::Id>(mix)));

    gui->destroy(p);
    EXPECT_EQ(plugin->timerCount(), 0);
    EXPECT_EQ(child(), nullptr);
}

#else

#include "tests/Xvfb.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

pid_t xvfb = -1;

bool startDisplay() {
    if (const char* name = std::getenv("DISPLAY"); name != nullptr && name[0] != 0) {
        if (Display* d = XOpenDisplay(nullptr)) {
            XCloseDisplay(d);
            return true;
        }
    }
    const std::string name = test::startXvfb(xvfb);
    if (name.empty()) {
        return false;
    }
    setenv("DISPLAY", name.c_str(), 1);
    return true;
}

struct ClapEditorInX11 : ::testing::Test {
    static void SetUpTestSuite() { ready = startDisplay(); }
    static void TearDownTestSuite() { test::stopXvfb(xvfb); }
    void SetUp() override {
        if (!ready) {
            GTEST_SKIP() << "no X display: DISPLAY is not set and Xvfb did not start";
        }
        plugin = openHalvo();
        ASSERT_TRUE(plugin);
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 400, 120, 0, 0, 0);
        XMapWindow(display, parent);
        XSync(display, False);
    }
    void TearDown() override {
        if (plugin) {
            const auto seen = plugin->violations();
            EXPECT_TRUE(seen.empty()) << seen.front();
            plugin.reset();
        }
        if (display != nullptr) {
            XDestroyWindow(display, parent);
            XCloseDisplay(display);
        }
    }
    // The host's event loop for a while: timers, descriptors, flushes.
    void pump(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            plugin->pumpMainThread();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    Window child() {
        Window root = 0, up = 0, *children = nullptr;
        unsigned count = 0;
        XQueryTree(display, parent, &root, &up, &children, &count);
        const Window first = count > 0 ? children[0] : 0;
        if (children != nullptr) {
            XFree(children);
        }
        return first;
    }

    // The Pitch knob's pixels as the server has them.
    std::string pixels(Window w) {
        XSync(display, False);
        XImage* image = XGetImage(display, w, 102, 2, 60, 60, AllPlanes, ZPixmap);
        if (image == nullptr) {
            return "";
        }
        std::string bytes(image->data, static_cast<size_t>(image->bytes_per_line) * 60);
        XDestroyImage(image);
        return bytes;
    }

    static inline bool ready = false;
    std::unique_ptr<ClapPlugin> plugin;
    Display* display = nullptr;
    Window parent = 0;
};

} // namespace

TEST_F(ClapEditorInX11, EmbedsInTheHostsWindowBoundBothWays) {
    const clap::Plugin* p = plugin->plugin();
    const auto* gui = plugin->extension<clap::PluginGui>(clap::kExtGui);
    ASSERT_TRUE(gui->isApiSupported(p, clap::kWindowApiX11, false));
    ASSERT_TRUE(gui->create(p, clap::kWindowApiX11, false));
    clap::Window window{clap::kWindowApiX11, {nullptr}};
    window.x11 = parent;
    ASSERT_TRUE(gui->setParent(p, &window));
    ASSERT_TRUE(gui->show(p));
    EXPECT_EQ(plugin->timerCount(), 1);
    EXPECT_EQ(plugin->fdCount(), 1); // the editor's own display connection
    pump(100);
    const Window editor = child();
    ASSERT_NE(editor, 0u);

    // The wheel over the Pitch knob, as the X server would deliver it.
    const int pitch = plugin->findParameter("Pitch");
    const float before = plugin->getParameter(pitch);
    XEvent e{};
    e.xbutton.type = ButtonPress;
    e.xbutton.display = display;
    e.xbutton.window = editor;
    e.xbutton.x = 132;
    e.xbutton.y = 32;
    e.xbutton.button = Button5;
    e.xbutton.same_screen = True;
    XSendEvent(display, editor, True, ButtonPressMask, &e);
    e.xbutton.type = ButtonRelease;
    XSendEvent(display, editor, True, ButtonReleaseMask, &e);
    XFlush(display);
    pump(200);
    EXPECT_NE(plugin->getParameter(pitch), before);
    EXPECT_TRUE(gestureWithValue(plugin->outputEvents(), static_cast<clap::Id>(pitch)));

    // A value from the host shows in the open window: the knob's pixels change.
    const std::string shown = pixels(editor);
    plugin->setParameter(pitch, 1.0f);
    pump(100);
    EXPECT_EQ(plugin->getParameter(pitch), 1.0f);
    EXPECT_NE(pixels(editor), shown);

    // A second parent: one window, one watched connection.
    ASSERT_TRUE(gui->setParent(p, &window));
    pump(50);
    EXPECT_EQ(plugin->fdCount(), 1);
    Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(display, parent, &root, &up, &children, &count);
    XFree(children);
    EXPECT_EQ(count, 1u);

    gui->hide(p);
    gui->destroy(p);
    EXPECT_EQ(plugin->timerCount(), 0);
    EXPECT_EQ(plugin->fdCount(), 0);
    XSync(display, False);
    EXPECT_EQ(child(), 0u);
}

#endif
