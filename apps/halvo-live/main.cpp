// halvo-live: the voice changer between the microphone and a call, a stream or a recording,
// as a JACK client. The main thread reads the command line and the state, joins the server,
// waits for a signal, the window's close or the server's end, and saves the state; the window
// has a thread of its own.
#include "LiveClient.h"
#include "LiveOptions.h"
#include "StateFile.h"

#include "core/ParamSpec.h"
#include "core/Processor.h"
#include "editor/GUIEditor.h"
#include "platform/toolkit/TopLevelWindow.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace halvo;

constexpr int kExitNoServer = 1;
constexpr int kExitUsage = 2;
constexpr int kExitServerGone = 3;
constexpr long kWaitNanoseconds = 50'000'000; // the main thread looks round every 50 ms
constexpr long kIdleNanoseconds = 30'000'000; // the window is idled every 30 ms

void say(const std::string& line) {
    std::fprintf(stderr, "halvo-live: %s\n", line.c_str());
}

// The window on its own thread: opened over the processor, idled until the program ends or
// the user closes it (which ends the program).
void runWindow(Processor& processor, std::atomic<bool>& quit, std::atomic<bool>& closed) {
    GUIEditor editor(processor);
    auto window = toolkit::createTopLevelWindow("Halvo", editor.width(), editor.height());
    if (window == nullptr) {
        say("no display to show the window on: running without it (--no-gui says so)");
        return;
    }
    editor.open(window->parent());
    while (!quit.load()) {
        editor.idle();
        if (!window->pump()) {
            closed.store(true);
            break;
        }
        timespec pause{0, kIdleNanoseconds};
        nanosleep(&pause, nullptr);
    }
    editor.close();
}

bool applyOptions(Processor& processor, const live::LiveOptions& o, std::string& error) {
    if (!o.program.empty()) {
        int program = -1;
        char* end = nullptr;
        const long n = std::strtol(o.program.c_str(), &end, 10);
        if (end != o.program.c_str() && *end == 0) {
            program = n >= 0 && n < Processor::kProgramCount ? static_cast<int>(n) : -1;
        } else {
            for (int p = 0; p < Processor::kProgramCount && program < 0; ++p) {
                if (o.program == processor.programName(p)) {
                    program = p;
                }
            }
        }
        if (program < 0) {
            error = "--program " + o.program + ": no such program (0..15, or a name such as " +
                    processor.programName(0) + ")";
            return false;
        }
        processor.setProgram(program);
    }
    for (const live::ParamSetting& p : o.params) {
        const std::int32_t index = processor.paramIndex(p.name.c_str());
        if (index < 0 || index >= Processor::kParamCount) {
            error = "--set " + p.name +
                    ": no such parameter (Vol, Bal, Mod, BndRng, Mix, Pitch, "
                    "Formant, Robot)";
            return false;
        }
        processor.setParameter(index, p.value);
    }
    if (!o.mode.empty()) {
        processor.setMode(o.mode == "precise" ? Mode::Precise : Mode::Classic);
    }
    return true;
}

bool saveState(Processor& processor, const std::string& path) {
    const unsigned char* bytes = nullptr;
    const std::int32_t size = processor.getState(&bytes, false, true);
    std::string error;
    if (size <= 0 || !live::writeStateFile(path, bytes, static_cast<std::size_t>(size), error)) {
        say(error.empty() ? "cannot save the state to " + path : error);
        return false;
    }
    return true;
}

int run(const std::vector<std::string>& args) {
    live::LiveOptions options;
    std::string error;
    if (!live::parseOptions(args, options, error)) {
        say(error);
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(live::usageText(), stdout);
        return 0;
    }
    const std::string statePath =
        options.stateFile.empty() ? live::defaultStatePath() : options.stateFile;
    if (statePath.empty()) {
        say("no configuration folder for the state (set HOME or XDG_CONFIG_HOME, or --state)");
        return kExitUsage;
    }

    // Signals are taken by the main thread alone: block them before any thread starts.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    const std::string settingsPath = live::settingsPathFor(statePath);
    ProcessorSetup setup;
    setup.alignment = Alignment::Aligned;
    setup.settingsPath = settingsPath.c_str();
    Processor processor(setup);

    std::vector<unsigned char> state;
    bool absent = false;
    if (!live::readStateFile(statePath, state, absent, error)) {
        say(error);
        return kExitNoServer;
    }
    if (!absent &&
        !processor.setState(state.data(), static_cast<std::int32_t>(state.size()), false, true)) {
        say("the state " + statePath + " is not one: starting from the factory programs");
    }
    if (!applyOptions(processor, options, error)) {
        say(error);
        return kExitUsage;
    }

    live::LiveClient client(processor);
    if (!client.open(options.clientName, options.server, error)) {
        say(error);
        return kExitNoServer;
    }
    bool wired = true;
    if (options.connectSystem && !client.connectSystem(error)) {
        say(error);
    }
    for (std::size_t c = 0; c < options.inputs.size(); ++c) {
        wired =
            client.connect(options.inputs[c], client.portName(c == 0 ? "in_1" : "in_2"), error) &&
            wired;
        if (!wired) {
            say(error);
        }
    }
    for (std::size_t c = 0; c < options.outputs.size() && wired; ++c) {
        wired =
            client.connect(client.portName(c == 0 ? "out_1" : "out_2"), options.outputs[c], error);
        if (!wired) {
            say(error);
        }
    }
    for (std::size_t m = 0; m < options.midiInputs.size() && wired; ++m) {
        wired = client.connect(options.midiInputs[m], client.portName("midi_in"), error);
        if (!wired) {
            say(error);
        }
    }
    if (!wired) {
        client.close();
        return kExitUsage;
    }
    std::printf("halvo-live: client %s at %u Hz, blocks of %u, latency %d frames (%.1f ms)\n",
                client.clientName().c_str(), client.sampleRate(), client.blockSize(),
                client.latency(), 1000.0 * client.latency() / client.sampleRate());
    std::fflush(stdout);

    std::atomic<bool> quit{false};
    std::atomic<bool> windowClosed{false};
    std::thread window;
    if (options.gui) {
        window =
            std::thread(runWindow, std::ref(processor), std::ref(quit), std::ref(windowClosed));
    }

    int status = 0;
    for (;;) {
        const timespec wait{0, kWaitNanoseconds};
        if (sigtimedwait(&stops, nullptr, &wait) > 0 || windowClosed.load()) {
            break;
        }
        if (client.serverGone()) {
            say(std::string("the JACK server went away") +
                (client.goneReason()[0] != 0 ? std::string(" (") + client.goneReason() + ")" : ""));
            status = kExitServerGone;
            break;
        }
        client.service();
    }
    quit.store(true);
    if (window.joinable()) {
        window.join();
    }
    client.close();
    if (!saveState(processor, statePath) && status == 0) {
        status = kExitNoServer;
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    return run(std::vector<std::string>(argv + 1, argv + argc));
}
