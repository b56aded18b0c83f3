// The LV2 UI: the editor window bound to the plug-in only through the port protocol (port
// events in, port writes and touch gestures out), with no parent window and, through the
// module's UI entry, inside a host's X11 window on a display of its own (Xvfb).
#include "formats/lv2/Lv2Ui.h"
#include "editor/GUIEditor.h"
#include "formats/lv2/Lv2Ports.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace halvo;

namespace {

constexpr std::uint32_t kPitchPort = lv2::kFirstParamPort + 5;
constexpr std::uint32_t kMixPort = lv2::kFirstParamPort + 4;
constexpr std::uint32_t kRobotPort = lv2::kFirstParamPort + 7;

// What the UI told its host.
struct HostLog {
    struct Write {
        std::uint32_t port;
        float value;
    };
    std::vector<Write> writes;
    std::vector<std::pair<std::uint32_t, bool>> touches;
    int width = 0, height = 0;

    static void write(LV2UI_Controller c, std::uint32_t port, std::uint32_t size,
                      std::uint32_t format, const void* buffer) {
        ASSERT_EQ(size, sizeof(float));
        ASSERT_EQ(format, 0u);
        static_cast<HostLog*>(c)->writes.push_back({port, *static_cast<const float*>(buffer)});
    }
    static void touch(LV2UI_Feature_Handle h, std::uint32_t port, bool grabbed) {
        static_cast<HostLog*>(h)->touches.emplace_back(port, grabbed);
    }
    static int resize(LV2UI_Feature_Handle h, int w, int hgt) {
        static_cast<HostLog*>(h)->width = w;
        static_cast<HostLog*>(h)->height = hgt;
        return 0;
    }
};

void send(lv2::Lv2Ui& ui, std::uint32_t port, float value) {
    ui.portEvent(port, sizeof value, 0, &value);
}

TEST(Lv2UiBridge, PortsAndTheWindowsControlsMoveEachOtherWithNoParentWindow) {
    HostLog log;
    LV2UI_Touch touch{&log, HostLog::touch};
    const LV2_Feature touchFeature{LV2_UI__touch, &touch};
    const LV2_Feature* features[] = {&touchFeature, nullptr};
    LV2UI_Widget widget = reinterpret_cast<LV2UI_Widget>(1);
    std::unique_ptr<lv2::Lv2Ui> ui(lv2::Lv2Ui::create(HostLog::write, &log, &widget, features));
    ASSERT_TRUE(ui);
    EXPECT_EQ(widget, nullptr); // offscreen: no window to embed
    EXPECT_EQ(ui->idle(), 0);
    GUIEditor& editor = ui->editor();

    // The host's port events reach the controls, in the port's units.
    send(*ui, kPitchPort, 3.0f);
    send(*ui, kRobotPort, 1.0f);
    EXPECT_EQ(editor.control(5)->getValue(), 15.0f / 24.0f);
    EXPECT_EQ(editor.control(7)->getValue(), 1.0f);
    EXPECT_EQ(editor.control(9)->getValue(), 15.0f / 24.0f); // and the Pitch display
    // What the plug-in holds (a MIDI controller moved it) reaches the window through its shown
    // port.
    send(*ui, lv2::kFirstShownPort + 5, -2.0f);
    EXPECT_EQ(editor.control(5)->getValue(), 10.0f / 24.0f);
    send(*ui, kPitchPort, 3.0f);
    // Events the port protocol does not mean for a control change nothing.
    const float bad = 99.0f;
    ui->portEvent(kPitchPort, sizeof bad, 1, &bad);
    ui->portEvent(kPitchPort, 2, 0, &bad);
    ui->portEvent(lv2::kInLeft, sizeof bad, 0, &bad);
    ui->portEvent(lv2::kPortCount + 5, sizeof bad, 0, &bad);
    ui->portEvent(kPitchPort, sizeof bad, 0, nullptr);
    EXPECT_EQ(editor.control(5)->getValue(), 15.0f / 24.0f);
    EXPECT_TRUE(log.writes.empty());

    // Moving a control writes its port, in the port's units, inside a gesture.
    editor.beginEdit(5);
    editor.control(5)->setValue(0.75f);
    editor.valueChanged(nullptr, editor.control(5));
    editor.endEdit(5);
    editor.control(4)->setValue(0.5f);
    editor.valueChanged(nullptr, editor.control(4));
    ASSERT_EQ(log.writes.size(), 2u);
    EXPECT_EQ(log.writes[0].port, kPitchPort);
    EXPECT_EQ(log.writes[0].value, 6.0f);
    EXPECT_EQ(log.writes[1].port, kMixPort);
    EXPECT_EQ(log.writes[1].value, 50.0f);
    const std::vector<std::pair<std::uint32_t, bool>> gesture = {{kPitchPort, true},
                                                                 {kPitchPort, false}};
    EXPECT_EQ(log.touches, gesture);
    EXPECT_EQ(ui->idle(), 0);
}

// --- the module's UI entry in a real X11 window ---------------------------------------------

// DISPLAY's server, or an Xvfb of the test's own.
struct XServer {
    pid_t xvfb = -1;
    std::string reason;

    bool start() {
        if (const char* name = std::getenv("DISPLAY"); name != nullptr && name[0] != 0) {
            if (Display* d = XOpenDisplay(nullptr)) {
                XCloseDisplay(d);
                return true;
            }
        }
        int fds[2];
        if (pipe(fds) != 0) {
            reason = "no pipe";
            return false;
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
        char c = 0;
        while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            reason = "no X display: DISPLAY is not set and Xvfb did not start";
            return false;
        }
        setenv("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }
    ~XServer() {
        if (xvfb > 0) {
            kill(xvfb, SIGTERM);
            waitpid(xvfb, nullptr, 0);
        }
    }
};

std::vector<Window> childrenOf(Display* d, Window w) {
    XSync(d, False);
    Window root = 0, up = 0;
    Window* list = nullptr;
    unsigned count = 0;
    std::vector<Window> out;
    if (XQueryTree(d, w, &root, &up, &list, &count) != 0 && list != nullptr) {
        out.assign(list, list + count);
        XFree(list);
    }
    return out;
}

TEST(Lv2UiEntry, OpensInsideTheHostsWindowOrWithoutOneAndClosesCleanly) {
    // Kept loaded, so that the leak checker can name the caches its libraries keep.
    void* module = dlopen(HALVO_LV2_BINARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(module, nullptr) << dlerror();
    using Entry = const LV2UI_Descriptor* (*)(std::uint32_t);
    auto entry = reinterpret_cast<Entry>(dlsym(module, "lv2ui_descriptor"));
    ASSERT_NE(entry, nullptr);
    const LV2UI_Descriptor* d = entry(0);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->URI, lv2::kUiUri);
    EXPECT_EQ(entry(1), nullptr);
    const auto* idle =
        static_cast<const LV2UI_Idle_Interface*>(d->extension_data(LV2_UI__idleInterface));
    ASSERT_NE(idle, nullptr);

    HostLog log;
    LV2UI_Widget widget = nullptr;
    const LV2_Feature* none[] = {nullptr};
    EXPECT_EQ(d->instantiate(d, "urn:someone:else", "", HostLog::write, &log, &widget, none),
              nullptr);
    // No parent window: the UI still opens, takes port events and idles.
    LV2UI_Handle offscreen =
        d->instantiate(d, lv2::kPluginUri, "", HostLog::write, &log, &widget, none);
    ASSERT_NE(offscreen, nullptr);
    const float pitch = -4.0f;
    d->port_event(offscreen, kPitchPort, sizeof pitch, 0, &pitch);
    EXPECT_EQ(idle->idle(offscreen), 0);
    d->cleanup(offscreen);

    XServer server;
    if (!server.start()) {
        dlclose(module);
        GTEST_SKIP() << server.reason;
    }
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window parent =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 400, 120, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);
    LV2UI_Resize resize{&log, HostLog::resize};
    const LV2_Feature parentFeature{LV2_UI__parent,
                                    reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent))};
    const LV2_Feature resizeFeature{LV2_UI__resize, &resize};
    const LV2_Feature* features[] = {&parentFeature, &resizeFeature, nullptr};
    LV2UI_Handle ui =
        d->instantiate(d, lv2::kPluginUri, "", HostLog::write, &log, &widget, features);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(log.width, 375);
    EXPECT_EQ(log.height, 104);
    const std::vector<Window> inside = childrenOf(display, parent);
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(widget), inside[0]); // the embedded window
    for (int i = 0; i < 10; ++i) {
        d->port_event(ui, kPitchPort, sizeof pitch, 0, &pitch);
        EXPECT_EQ(idle->idle(ui), 0);
    }
    d->cleanup(ui);
    EXPECT_TRUE(childrenOf(display, parent).empty());
    XDestroyWindow(display, parent);
    XCloseDisplay(display);
    dlclose(module);
}

} // namespace
