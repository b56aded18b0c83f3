// The editor: idle with no window, open/close cycles, unpaired and doubled calls, effClose
// with the window open, two editors at once, and open/close while the audio thread takes
// controllers. The host's parent window is an X11 window on the display of DISPLAY (run under
// xvfb-run where there is none); without a display the tests are skipped.
#include "Harness.h"
#include "ThreadTests.h"

#include <chrono>
#include <thread>

#if defined(HALVO_VALIDATE_X11)
#include <X11/Xlib.h>
#endif

namespace halvo::validate {

namespace {

#if defined(HALVO_VALIDATE_X11)

std::atomic<int> xErrors{0};
char firstXError[256];

int onXError(Display* display, XErrorEvent* e) {
    if (xErrors.fetch_add(1) == 0) {
        char text[128] = {};
        XGetErrorText(display, e->error_code, text, sizeof text);
        std::snprintf(firstXError, sizeof firstXError, "%s (request %d.%d, resource 0x%lx)", text,
                      e->request_code, e->minor_code, e->resourceid);
    }
    return 0;
}

// A top-level window of the host, to be the editor's parent.
class HostWindow {
public:
    explicit HostWindow(Display* display) : display(display) {
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 800, 600, 0, 0, 0);
        XSelectInput(display, window, StructureNotifyMask);
        XMapWindow(display, window);
        XSync(display, False);
    }
    ~HostWindow() {
        XDestroyWindow(display, window);
        XSync(display, False);
    }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;
    void* handle() const { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(window)); }

private:
    Display* display;
    Window window;
};

class Screen {
public:
    Screen() {
        // A server that has just lost a crashed child's connections may refuse for a moment.
        for (int attempt = 0; attempt < 40 && display == nullptr; ++attempt) {
            display = XOpenDisplay(nullptr);
            if (display == nullptr && std::getenv("DISPLAY") != nullptr) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        if (display == nullptr) {
            const char* name = std::getenv("DISPLAY");
            skip("no X display to open editors on (DISPLAY %s; run under xvfb-run)",
                 name != nullptr ? name : "not set");
        }
        XSetErrorHandler(onXError);
    }
    ~Screen() { XCloseDisplay(display); }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
    Display* get() const { return display; }

    // Handles the host's own events and waits for the server.
    void pump() {
        XSync(display, False);
        while (XPending(display) > 0) {
            XEvent e;
            XNextEvent(display, &e);
        }
    }

    void checkErrors(const Context& ctx) const {
        if (xErrors.load() > 0 && ctx.strictness() >= 5) {
            fail("%d X errors; the first: %s", xErrors.load(), firstXError);
        }
    }

private:
    Display* display = nullptr;
};

void checkRect(Instance& instance, const char* when) {
    ERect* rect = nullptr;
    instance.dispatch(effEditGetRect, 0, 0, &rect);
    if (rect == nullptr) {
        return;
    }
    const int width = rect->right - rect->left;
    const int height = rect->bottom - rect->top;
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        fail("effEditGetRect %s answers a rectangle of %d x %d (top %d, left %d)", when, width,
             height, rect->top, rect->left);
    }
}

void openEditor(Context& ctx, Instance& instance, const HostWindow& parent, const char* when) {
    ctx.where("effEditOpen %s", when);
    if (instance.dispatch(effEditOpen, 0, 0, parent.handle()) == 0 && ctx.strictness() >= 5) {
        fail("effEditOpen %s answered 0: the editor did not open", when);
    }
}

void idle(Context& ctx, Instance& instance, Screen& screen, int times, const char* when) {
    for (int i = 0; i < times; ++i) {
        ctx.where("effEditIdle %s", when);
        instance.dispatch(effEditIdle);
        screen.pump();
    }
}

void idleWithoutWindow(Context& ctx) {
    Screen screen;
    Plugin plugin(ctx);
    auto instance = plugin.create();
    startInstance(*instance, 44100.0, 512);
    idle(ctx, *instance, screen, 20, "before any open");
    checkRect(*instance, "before any open");
    ctx.where("effEditClose before any open");
    instance->dispatch(effEditClose);
    idle(ctx, *instance, screen, 5, "after an unpaired close");
    HostWindow parent(screen.get());
    openEditor(ctx, *instance, parent, "once");
    checkRect(*instance, "while open");
    idle(ctx, *instance, screen, 5, "while open");
    ctx.where("effEditClose");
    instance->dispatch(effEditClose);
    idle(ctx, *instance, screen, 20, "after close");
    ctx.where("effEditClose a second time");
    instance->dispatch(effEditClose);
    idle(ctx, *instance, screen, 5, "after closing twice");
    checkRect(*instance, "after close");
    screen.pump();
    screen.checkErrors(ctx);
}

void cycles(Context& ctx) {
    Screen screen;
    Plugin plugin(ctx);
    auto instance = plugin.create();
    startInstance(*instance, 44100.0, 512);
    HostWindow parent(screen.get());
    const int n = ctx.scaled(1000, 50);
    for (int i = 0; i < n; ++i) {
        openEditor(ctx, *instance, parent, format("in cycle %d", i).c_str());
        idle(ctx, *instance, screen, 2, "in a cycle");
        if (i % 100 == 0) {
            checkRect(*instance, "while open");
        }
        ctx.where("effEditClose in cycle %d", i);
        instance->dispatch(effEditClose);
        if (i % 10 == 0) {
            screen.pump();
        }
    }
    screen.pump();
    screen.checkErrors(ctx);
    ctx.detail("%d open/close cycles", n);
}

void openTwice(Context& ctx) {
    Screen screen;
    Plugin plugin(ctx);
    auto instance = plugin.create();
    startInstance(*instance, 44100.0, 512);
    HostWindow parent(screen.get());
    HostWindow other(screen.get());
    openEditor(ctx, *instance, parent, "the first time");
    idle(ctx, *instance, screen, 3, "after the first open");
    ctx.where("effEditOpen again without a close");
    instance->dispatch(effEditOpen, 0, 0, other.handle());
    idle(ctx, *instance, screen, 3, "after the second open");
    ctx.where("effEditClose after opening twice");
    instance->dispatch(effEditClose);
    idle(ctx, *instance, screen, 3, "after the close");
    ctx.where("effEditClose again");
    instance->dispatch(effEditClose);
    openEditor(ctx, *instance, parent, "after all that");
    idle(ctx, *instance, screen, 3, "after reopening");
    instance->dispatch(effEditClose);
    screen.pump();
    screen.checkErrors(ctx);
}

void closeInstanceOpen(Context& ctx) {
    Screen screen;
    Plugin plugin(ctx);
    HostWindow parent(screen.get());
    const int n = ctx.scaled(20, 3);
    for (int i = 0; i < n; ++i) {
        auto instance = plugin.create();
        startInstance(*instance, 44100.0, 512);
        openEditor(ctx, *instance, parent, "before effClose");
        idle(ctx, *instance, screen, 3, "before effClose");
        ctx.where("effClose with the editor open (round %d)", i);
        instance->close();
        screen.pump();
    }
    screen.checkErrors(ctx);
}

void twoInstances(Context& ctx) {
    Screen screen;
    Plugin plugin(ctx);
    auto a = plugin.create();
    auto b = plugin.create();
    startInstance(*a, 44100.0, 512);
    startInstance(*b, 48000.0, 512);
    HostWindow pa(screen.get());
    HostWindow pb(screen.get());
    const int rounds = ctx.scaled(50, 5);
    for (int i = 0; i < rounds; ++i) {
        openEditor(ctx, *a, pa, "of the first instance");
        openEditor(ctx, *b, pb, "of the second instance");
        for (int k = 0; k < 3; ++k) {
            idle(ctx, *a, screen, 1, "of the first of two open editors");
            idle(ctx, *b, screen, 1, "of the second of two open editors");
            a->setParameter(0, static_cast<float>(ctx.rng.uniform()));
            b->setParameter(0, static_cast<float>(ctx.rng.uniform()));
        }
        ctx.where("closing both editors, %s first", i % 2 == 0 ? "the first" : "the second");
        (i % 2 == 0 ? a : b)->dispatch(effEditClose);
        idle(ctx, *(i % 2 == 0 ? b : a), screen, 2, "of the editor left open");
        (i % 2 == 0 ? b : a)->dispatch(effEditClose);
    }
    screen.pump();
    screen.checkErrors(ctx);
    ctx.detail("%d rounds", rounds);
}

void withAudio(Context& ctx) {
    Screen screen;
    Plugin plugin(ctx);
    auto instance = plugin.create();
    startInstance(*instance, 44100.0, 256);
    HostWindow parent(screen.get());
    SharedProblem problem;
    std::atomic<bool> stop{false};
    AudioThread audio(ctx, *instance, problem, ctx.testSeed);
    std::thread audioThread([&] { audio.run(stop); });
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(threadSecondsFor(ctx));
    int cycles = 0;
    while (std::chrono::steady_clock::now() < end && !problem.failed.load()) {
        openEditor(ctx, *instance, parent, "while the audio thread runs");
        for (int k = 0; k < 3; ++k) {
            idle(ctx, *instance, screen, 1, "while the audio thread runs");
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ctx.where("effEditClose while the audio thread runs");
        instance->dispatch(effEditClose);
        ++cycles;
    }
    stop = true;
    audioThread.join();
    if (problem.failed) {
        fail("%s", problem.message);
    }
    screen.pump();
    screen.checkErrors(ctx);
    instance->stop();
    ctx.detail("%d open/close cycles over %lld blocks", cycles, audio.blocks.load());
}

#else

void noX11(Context&) {
    skip("this build of halvo-validate has no X11");
}
void idleWithoutWindow(Context& ctx) {
    noX11(ctx);
}
void cycles(Context& ctx) {
    noX11(ctx);
}
void openTwice(Context& ctx) {
    noX11(ctx);
}
void closeInstanceOpen(Context& ctx) {
    noX11(ctx);
}
void twoInstances(Context& ctx) {
    noX11(ctx);
}
void withAudio(Context& ctx) {
    noX11(ctx);
}

#endif

} // namespace

void addEditorTests(Registry& r) {
    r.add({"editor.idle", "idle, get-rect and close before open and after close; close twice", 1, 0,
           needsEditor, idleWithoutWindow});
    r.add({"editor.cycles", "1,000 open/close cycles", 1, 0, needsEditor, cycles});
    r.add(
        {"editor.open-twice", "open twice without a close between", 1, 0, needsEditor, openTwice});
    r.add({"editor.close-instance", "effClose with the editor window still open", 1, 0, needsEditor,
           closeInstanceOpen});
    r.add({"editor.two-instances", "two instances' editors open at once", 1, 0, needsEditor,
           twoInstances});
    r.add({"threads.editor",
           "the editor opened and closed in a loop while controllers arrive on the audio thread", 1,
           0, needsEditor, withAudio});
}

} // namespace halvo::validate
