// Black-box: Halvo.vst3's editor as a VST 3 host shows it: the view's size and platform, its
// window inside the host's (an X11 window with the host's run loop turning the idle on Linux,
// an HWND on Windows), bound both ways: a knob dragged there reaches the host as an edit, a
// value the host sets reaches the window; removed and made again.
//
// The X11 case uses the display named by DISPLAY, or an Xvfb of its own; skipped, with the
// reason, when neither is there.
#include "Vst3Fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace halvo::host;
using namespace halvo::test;

namespace {

#if defined(_WIN32)
constexpr const char* kPlatform = kPlatformTypeHWND;
constexpr const char* kOtherPlatform = kPlatformTypeX11EmbedWindowID;
#else
constexpr const char* kPlatform = kPlatformTypeX11EmbedWindowID;
constexpr const char* kOtherPlatform = kPlatformTypeHWND;
#endif

struct Vst3View : Vst3Halvo {
    void SetUp() override {
        Vst3Halvo::SetUp();
        view = plugin->controller()->createView(kEditorViewName);
        ASSERT_NE(view, nullptr);
    }
    void TearDown() override {
        if (view != nullptr) {
            view->setFrame(nullptr);
            view->release();
        }
        Vst3Halvo::TearDown();
    }
    IPlugView* view = nullptr;
};

TEST_F(Vst3View, HasTheWindowsSizeAndTakesOnlyThisSystemsWindows) {
    ViewRect size{};
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.right - size.left, 375);
    EXPECT_EQ(size.bottom - size.top, 104);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatform), kResultTrue);
    EXPECT_EQ(view->isPlatformTypeSupported(kOtherPlatform), kResultFalse);
    EXPECT_EQ(view->isPlatformTypeSupported(nullptr), kResultFalse);
    EXPECT_EQ(view->canResize(), kResultFalse);
    ViewRect other{0, 0, 500, 500};
    EXPECT_EQ(view->onSize(&other), kResultFalse);
    ASSERT_EQ(view->checkSizeConstraint(&other), kResultOk);
    EXPECT_EQ(other.right, 375);
    // Without a window, or with another system's, it does not open.
    EXPECT_EQ(view->attached(nullptr, kPlatform), kResultFalse);
    int dummy = 0;
    EXPECT_EQ(view->attached(&dummy, kOtherPlatform), kResultFalse);
    EXPECT_EQ(view->removed(), kResultFalse);
    // One view at a time; another once this one is gone.
    EXPECT_EQ(plugin->controller()->createView(kEditorViewName), nullptr);
    view->release();
    view = plugin->controller()->createView(kEditorViewName);
    EXPECT_NE(view, nullptr);
}

#if !defined(_WIN32)

// A display for the suite: DISPLAY's, or an Xvfb of our own.
struct XServer {
    pid_t xvfb = -1;
    std::string skipReason;
    bool ready = false;

    void start() {
        if (const char* name = std::getenv("DISPLAY"); name != nullptr && name[0] != 0) {
            if (Display* d = XOpenDisplay(nullptr)) {
                XCloseDisplay(d);
                ready = true;
                return;
            }
        }
        int fds[2];
        if (pipe(fds) != 0) {
            skipReason = "no pipe for Xvfb";
            return;
        }
        xvfb = fork();
        if (xvfb == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24",
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, 10000) > 0) {
            char c = 0;
            if (read(fds[0], &c, 1) != 1 || c == '\n') {
                break;
            }
            number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            skipReason = "no X display: DISPLAY is not set and Xvfb did not start";
            stop();
            return;
        }
        setenv("DISPLAY", (":" + number).c_str(), 1);
        ready = true;
    }
    void stop() {
        if (xvfb > 0) {
            kill(xvfb, SIGTERM);
            waitpid(xvfb, nullptr, 0);
            xvfb = -1;
        }
    }
};

XServer server;

struct Vst3ViewInX11 : Vst3View {
    static void SetUpTestSuite() { server.start(); }
    static void TearDownTestSuite() { server.stop(); }

    void SetUp() override {
        if (!server.ready) {
            GTEST_SKIP() << server.skipReason;
        }
        Vst3View::SetUp();
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 400, 120, 0, 0, 0);
        XMapWindow(display, parent);
        XSync(display, False);
    }
    void TearDown() override {
        Vst3View::TearDown();
        if (display != nullptr) {
            XDestroyWindow(display, parent);
            XCloseDisplay(display);
        }
    }

    unsigned children() {
        Window root = 0, up = 0, *list = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, parent, &root, &up, &list, &count) != 0 && list != nullptr) {
            child = count > 0 ? list[0] : 0;
            XFree(list);
        }
        return count;
    }
    // The host's loop turns, about 40 times a second, for a while.
    void turn(int times) {
        for (int i = 0; i < times; ++i) {
            plugin->frame().runIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(26));
        }
    }
    void drag(int x0, int y0, int x1, int y1) {
        XEvent e{};
        e.xbutton.type = ButtonPress;
        e.xbutton.display = display;
        e.xbutton.window = child;
        e.xbutton.x = x0;
        e.xbutton.y = y0;
        e.xbutton.button = Button1;
        XSendEvent(display, child, False, ButtonPressMask, &e);
        for (int i = 1; i <= 5; ++i) {
            XEvent m{};
            m.xmotion.type = MotionNotify;
            m.xmotion.display = display;
            m.xmotion.window = child;
            m.xmotion.x = x0 + (x1 - x0) * i / 5;
            m.xmotion.y = y0 + (y1 - y0) * i / 5;
            m.xmotion.state = Button1Mask;
            XSendEvent(display, child, False, PointerMotionMask, &m);
        }
        e.xbutton.type = ButtonRelease;
        e.xbutton.x = x1;
        e.xbutton.y = y1;
        e.xbutton.state = Button1Mask;
        XSendEvent(display, child, False, ButtonReleaseMask, &e);
        XSync(display, False);
    }

    Display* display = nullptr;
    Window parent = 0;
    Window child = 0;
};

TEST_F(Vst3ViewInX11, EmbedsInTheHostsWindowOnItsRunLoopBoundBothWays) {
    auto& frame = plugin->frame();
    ASSERT_EQ(view->setFrame(&frame), kResultOk);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(parent), kPlatform), kResultOk);
    EXPECT_EQ(view->attached(reinterpret_cast<void*>(parent), kPlatform), kResultFalse);
    EXPECT_EQ(frame.timerCount(), 1u);
    turn(5);
    ASSERT_EQ(children(), 1u);

    // From the Mix knob's centre 90 pixels to the right: 90 / 300 of the range, as a whole
    // gesture the host hears on id 4.
    ASSERT_EQ(plugin->controller()->setParamNormalized(4, 0.0), kResultOk);
    plugin->handler().clear();
    drag(228, 32, 318, 32);
    int begins = 0, performs = 0, ends = 0;
    double last = -1.0;
    for (int i = 0; i < 100 && ends == 0; ++i) {
        turn(1);
        begins = performs = ends = 0;
        for (const auto& call : plugin->handler().calls()) {
            begins += call.kind == 'b' && call.id == 4;
            performs += call.kind == 'p' && call.id == 4;
            ends += call.kind == 'e' && call.id == 4;
            last = call.kind == 'p' && call.id == 4 ? call.value : last;
        }
    }
    EXPECT_EQ(begins, 1);
    EXPECT_GT(performs, 0);
    EXPECT_EQ(ends, 1);
    EXPECT_NEAR(last, 0.3, 0.01);
    EXPECT_NEAR(plugin->controller()->getParamNormalized(4), 0.3, 0.01);

    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(frame.timerCount(), 0u);
    XSync(display, False);
    EXPECT_EQ(children(), 0u);
    // Attached again, it comes back.
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(parent), kPlatform), kResultOk);
    turn(2);
    EXPECT_EQ(children(), 1u);
    EXPECT_EQ(view->removed(), kResultOk);
}

// (Left out of the sanitizer runs, like every ThirdParty case: the modules are not ours.)
// A view no one here wrote, in the host side's frame: it embeds and turns on the frame's run
// loop, as it does in a workstation (the first installed bundle with a view).
TEST(ThirdParty, Vst3ViewEmbedsAndRunsOnTheHostsLoop) {
    server.start();
    if (!server.ready) {
        GTEST_SKIP() << server.skipReason;
    }
    std::unique_ptr<Vst3Plugin> plugin;
    IPlugView* view = nullptr;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/vst3", ec)) {
        std::string error;
        if (entry.path().extension() != ".vst3" || vst3BinaryPath(entry.path().string()).empty()) {
            continue;
        }
        plugin = Vst3Plugin::open(entry.path().string(), error);
        view = plugin ? plugin->controller()->createView(kEditorViewName) : nullptr;
        if (view != nullptr) {
            break;
        }
    }
    if (view == nullptr) {
        server.stop();
        GTEST_SKIP() << "no VST 3 bundle with a view under /usr/lib/vst3";
    }
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window parent =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 900, 400, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);
    auto& frame = plugin->frame();
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatform), kResultTrue);
    ASSERT_EQ(view->setFrame(&frame), kResultOk);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(parent), kPlatform), kResultOk);
    for (int i = 0; i < 10; ++i) {
        frame.runIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(frame.timerCount() + frame.handlerCount(), 1u);
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(frame.timerCount() + frame.handlerCount(), 0u);
    view->setFrame(nullptr);
    view->release();
    plugin.reset();
    XDestroyWindow(display, parent);
    XCloseDisplay(display);
    server.stop();
}

#else

TEST_F(Vst3View, EmbedsInAnHwnd) {
    HWND parent = CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW, 0, 0, 400, 140, nullptr,
                                  nullptr, GetModuleHandleA(nullptr), nullptr);
    if (parent == nullptr) {
        GTEST_SKIP() << "no window can be made here";
    }
    ASSERT_EQ(view->setFrame(&plugin->frame()), kResultOk);
    ASSERT_EQ(view->attached(parent, kPlatform), kResultOk);
    // The thread's message loop turns the idle.
    for (int i = 0; i < 10; ++i) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageA(&msg);
        }
        Sleep(10);
    }
    EXPECT_NE(GetWindow(parent, GW_CHILD), nullptr);
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(GetWindow(parent, GW_CHILD), nullptr);
    DestroyWindow(parent);
}

#endif

} // namespace
