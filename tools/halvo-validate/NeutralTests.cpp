// The families that hold for a plug-in of any format, driven through host::Plugin as a
// workstation drives it: lifecycle, audio, parameters, state, threads and real-time safety.
// They run for the formats whose records the VST 2.4 families cannot reach (VST 3 bundles,
// CLAP modules).
#include "ChildProcess.h"
#include "Harness.h"
#include "Realtime.h"

#include "host/FormatLoaders.h"
#include "host/Plugin.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string_view>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace halvo::validate {

namespace {

std::unique_ptr<host::Plugin> open(const Context& ctx) {
    std::string error;
    auto plugin = host::openPlugin(ctx.pluginPath(), error);
    if (!plugin) {
        fail("%s", error.c_str());
    }
    return plugin;
}

void start(host::Plugin& plugin, double rate, int block) {
    std::string error;
    if (!plugin.start(rate, block, error)) {
        fail("start at %.0f Hz, blocks of %d: %s", rate, block, error.c_str());
    }
}

// One block of the signal, in the real-time scope, its outputs checked.
void block(host::Plugin& plugin, AudioBuffers& buffers, SignalSource& source, int frames,
           const OutputRules& rules, const host::MidiMessage* midi = nullptr, int midiCount = 0) {
    source.fill(buffers.inputPointers(), 2, frames);
    buffers.markOutputs();
    rt::enter("process");
    plugin.process(buffers.inputPointers(), buffers.outputPointers(), frames, midi, midiCount);
    rt::leave();
    const std::string problem = buffers.checkOutputs(frames, rules);
    if (!problem.empty()) {
        fail("%d frames: %s", frames, problem.c_str());
    }
}

// --- lifecycle ----------------------------------------------------------------------------

void cycles(Context& ctx) {
    const int n = ctx.scaled(200, 10);
    for (int i = 0; i < n; ++i) {
        ctx.where("cycle %d of %d", i + 1, n);
        auto plugin = open(ctx);
        const double rate = kCommonRates[i % 3];
        start(*plugin, rate, 256);
        AudioBuffers buffers(2, 2, 256);
        SignalSource speech(Signal::Speech, rate, ctx.testSeed + i);
        block(*plugin, buffers, speech, 256, OutputRules{false, false});
        plugin->stop();
    }
    ctx.detail("%d cycles", n);
}

// Stopped and started again at other rates and block sizes, an instance goes on processing;
// stopping twice, or before any start, is harmless.
void restarts(Context& ctx) {
    auto plugin = open(ctx);
    plugin->stop();
    const int blocks[] = {64, 512, 4096, 1};
    for (int i = 0; i < ctx.scaled(12, 4); ++i) {
        const double rate = kCommonRates[i % 3];
        const int size = blocks[i % 4];
        ctx.where("start %d at %.0f Hz, blocks of %d", i + 1, rate, size);
        start(*plugin, rate, size);
        AudioBuffers buffers(2, 2, size);
        SignalSource speech(Signal::Speech, rate, ctx.testSeed + i);
        for (int b = 0; b < 4; ++b) {
            block(*plugin, buffers, speech, size, OutputRules{false, false});
        }
        plugin->stop();
        plugin->stop();
    }
}

// --- audio ----------------------------------------------------------------------------------

void matrix(Context& ctx) {
    const int sizes[] = {1, 2, 17, 64, 511, 512, 1024, 4096};
    const double rates[] = {44100.0, 48000.0, 96000.0, 22050.0};
    for (double rate : rates) {
        auto plugin = open(ctx);
        start(*plugin, rate, 4096);
        AudioBuffers buffers(2, 2, 4096);
        SignalSource speech(Signal::Speech, rate, ctx.testSeed);
        for (int size : sizes) {
            ctx.where("%.0f Hz, blocks of %d", rate, size);
            for (int b = 0; b < ctx.scaled(8, 2); ++b) {
                block(*plugin, buffers, speech, size, outputRules(ctx, false));
            }
        }
    }
}

// After NaN, infinite and huge input the output is finite again once the input is.
void nonfiniteInput(Context& ctx) {
    auto plugin = open(ctx);
    start(*plugin, 44100.0, 512);
    AudioBuffers buffers(2, 2, 512);
    const float poison[] = {std::nanf(""), INFINITY, -INFINITY, 3.4e38f};
    for (float p : poison) {
        for (int c = 0; c < 2; ++c) {
            for (int k = 0; k < 512; ++k) {
                buffers.input(c)[k] = k % 7 == 0 ? p : 0.1f;
            }
        }
        plugin->process(buffers.inputPointers(), buffers.outputPointers(), 512, nullptr, 0);
    }
    SignalSource speech(Signal::Speech, 44100.0, ctx.testSeed);
    for (int b = 0; b < 200; ++b) {
        ctx.where("block %d after the poison", b);
        speech.fill(buffers.inputPointers(), 2, 512);
        plugin->process(buffers.inputPointers(), buffers.outputPointers(), 512, nullptr, 0);
    }
    const std::string problem = buffers.checkFinite(512);
    if (!problem.empty()) {
        fail("still not finite 200 blocks after the poison: %s", problem.c_str());
    }
}

// --- parameters -----------------------------------------------------------------------------

void parameterInfo(Context& ctx) {
    auto plugin = open(ctx);
    const int n = plugin->parameterCount();
    for (int i = 0; i < n; ++i) {
        const host::ParameterInfo info = plugin->parameterInfo(i);
        if (info.name.empty()) {
            fail("parameter %d has no name", i);
        }
        if (!(info.defaultValue >= 0.0f && info.defaultValue <= 1.0f) || info.steps < 0) {
            fail("parameter %d (%s): default %g, %d steps", i, info.name.c_str(), info.defaultValue,
                 info.steps);
        }
        if (plugin->findParameter(info.name) != i) {
            fail("parameter %d (%s) is not found by its name", i, info.name.c_str());
        }
        const float value = plugin->getParameter(i);
        if (!(value >= 0.0f && value <= 1.0f)) {
            fail("parameter %d (%s) reads %s", i, info.name.c_str(), describeFloat(value).c_str());
        }
    }
    ctx.detail("%d parameters", n);
}

// Random values reach the plug-in and read back (to the nearest step), blocks in between.
void randomParameters(Context& ctx) {
    auto plugin = open(ctx);
    start(*plugin, 48000.0, 256);
    AudioBuffers buffers(2, 2, 256);
    SignalSource speech(Signal::Speech, 48000.0, ctx.testSeed);
    const int n = plugin->parameterCount();
    if (n == 0) {
        skip("no parameters");
    }
    for (int round = 0; round < ctx.scaled(300, 20); ++round) {
        const int index = static_cast<int>(ctx.rng.below(static_cast<std::uint32_t>(n)));
        const host::ParameterInfo info = plugin->parameterInfo(index);
        const float value = static_cast<float>(ctx.rng.uniform());
        ctx.where("round %d: %s = %g", round, info.name.c_str(), value);
        plugin->setParameter(index, value);
        block(*plugin, buffers, speech, 256, outputRules(ctx, true));
        const float back = plugin->getParameter(index);
        const float tolerance = info.steps > 1 ? 0.5f / static_cast<float>(info.steps - 1) : 1e-4f;
        if (!(std::fabs(back - value) <= tolerance + 1e-6f)) {
            fail("%s set to %g reads %g", info.name.c_str(), value, back);
        }
    }
}

// --- state ----------------------------------------------------------------------------------

void randomise(Context& ctx, host::Plugin& plugin) {
    for (int i = 0; i < plugin.parameterCount(); ++i) {
        plugin.setParameter(i, static_cast<float>(ctx.rng.uniform()));
    }
}

// A state saved, loaded into a fresh instance and saved again gives the same bytes and the
// same values.
void stateRoundTrip(Context& ctx) {
    for (int round = 0; round < ctx.scaled(20, 3); ++round) {
        ctx.where("round %d", round);
        auto a = open(ctx);
        randomise(ctx, *a);
        // Formats that queue parameter changes hand them over with the next block.
        start(*a, 44100.0, 64);
        AudioBuffers buffers(2, 2, 64);
        SignalSource silence(Signal::Silence, 44100.0, ctx.testSeed);
        block(*a, buffers, silence, 64, OutputRules{false, false});
        const std::vector<unsigned char> saved = a->saveState();
        if (saved.empty()) {
            fail("no state");
        }
        auto b = open(ctx);
        if (!b->loadState(saved)) {
            fail("its own state (%zu bytes) is refused", saved.size());
        }
        if (b->saveState() != saved) {
            fail("its own state comes back changed");
        }
        for (int i = 0; i < a->parameterCount(); ++i) {
            if (a->getParameter(i) != b->getParameter(i)) {
                fail("%s: %g saved, %g loaded", a->parameterInfo(i).name.c_str(),
                     a->getParameter(i), b->getParameter(i));
            }
        }
    }
}

// Cut, flipped and foreign states: no crash, and a refused one changes nothing.
void stateFuzz(Context& ctx) {
    auto plugin = open(ctx);
    start(*plugin, 44100.0, 256);
    randomise(ctx, *plugin);
    const std::vector<unsigned char> good = plugin->saveState();
    AudioBuffers buffers(2, 2, 256);
    SignalSource speech(Signal::Speech, 44100.0, ctx.testSeed);
    int refused = 0;
    const int n = ctx.scaled(400, 40);
    for (int round = 0; round < n; ++round) {
        std::vector<unsigned char> bad = good;
        switch (round % 4) {
        case 0:
            bad.resize(ctx.rng.below(static_cast<std::uint32_t>(good.size() + 1)));
            break;
        case 1:
            for (int k = 0; k < 8 && !bad.empty(); ++k) {
                bad[ctx.rng.below(static_cast<std::uint32_t>(bad.size()))] ^=
                    static_cast<unsigned char>(1 + ctx.rng.below(255));
            }
            break;
        case 2:
            for (auto& byte : bad) {
                byte = static_cast<unsigned char>(ctx.rng.below(256));
            }
            break;
        default:
            bad.assign(ctx.rng.below(64), 0);
            break;
        }
        ctx.where("round %d: %zu bytes", round, bad.size());
        const std::vector<unsigned char> before = plugin->saveState();
        if (!plugin->loadState(bad)) {
            ++refused;
            if (plugin->saveState() != before) {
                fail("a refused state (%zu bytes, round %d) changed the state", bad.size(), round);
            }
        }
        block(*plugin, buffers, speech, 256, outputRules(ctx, true));
    }
    ctx.detail("%d of %d refused", refused, n);
}

void programs(Context& ctx) {
    auto plugin = open(ctx);
    const int n = plugin->programCount();
    if (n == 0) {
        skip("no programs");
    }
    for (int p = 0; p < n; ++p) {
        if (plugin->programName(p).empty()) {
            fail("program %d has no name", p);
        }
        if (!plugin->setProgram(p)) {
            fail("program %d cannot be chosen", p);
        }
    }
    if (plugin->setProgram(-1) || plugin->setProgram(n)) {
        fail("a program outside 0..%d is taken", n - 1);
    }
    ctx.detail("%d programs", n);
}

// --- threads --------------------------------------------------------------------------------

// While one thread processes, another moves parameters, chooses programs and saves and loads
// the state, as a host's user-interface thread does.
void threads(Context& ctx) {
    auto plugin = open(ctx);
    start(*plugin, 48000.0, 128);
    std::atomic<bool> done{false};
    std::atomic<long> blocks{0};
    std::string audioProblem;
    std::thread audio([&] {
        AudioBuffers buffers(2, 2, 128);
        SignalSource speech(Signal::Speech, 48000.0, ctx.testSeed);
        while (!done.load()) {
            speech.fill(buffers.inputPointers(), 2, 128);
            plugin->process(buffers.inputPointers(), buffers.outputPointers(), 128, nullptr, 0);
            if (audioProblem.empty()) {
                audioProblem = buffers.checkFinite(128);
            }
            ++blocks;
        }
    });
    const std::vector<unsigned char> state = plugin->saveState();
    const int n = ctx.scaled(3000, 200);
    const int params = plugin->parameterCount();
    for (int i = 0; i < n; ++i) {
        if (params > 0) {
            plugin->setParameter(i % params, static_cast<float>(ctx.rng.uniform()));
            (void)plugin->getParameter((i * 7) % params);
        }
        if (i % 50 == 0 && plugin->programCount() > 0) {
            plugin->setProgram(i % plugin->programCount());
        }
        if (i % 100 == 0) {
            (void)plugin->saveState();
            plugin->loadState(state);
        }
    }
    while (blocks.load() < 20) {
        std::this_thread::yield();
    }
    done = true;
    audio.join();
    if (!audioProblem.empty()) {
        fail("%s", audioProblem.c_str());
    }
    ctx.detail("%d changes over %ld blocks", n, blocks.load());
}

// --- real time ------------------------------------------------------------------------------

void realtime(Context& ctx) {
    if (!rt::hooksAvailable()) {
        skip("the counting hooks are not built (a sanitizer build)");
    }
    rt::reset();
    void* (*volatile allocate)(size_t) = malloc;
    void (*volatile release)(void*) = free;
    rt::enter();
    release(allocate(16));
    rt::leave();
    if (rt::counts().allocations != 2) {
        fail("the allocation hook does not count (a fault of the validator's build)");
    }
    std::string reason;
    const bool trapped = rt::trapSystemCalls(reason);
    const double rates[] = {44100.0, 96000.0, 8000.0};
    const int sizes[] = {1, 89, 512, 4096};
    for (double rate : rates) {
        auto plugin = open(ctx);
        start(*plugin, rate, 4096);
        AudioBuffers buffers(2, 2, 4096);
        SignalSource speech(Signal::Speech, rate, ctx.testSeed);
        const int params = plugin->parameterCount();
        rt::reset();
        for (int size : sizes) {
            for (int b = 0; b < ctx.scaled(60, 6); ++b) {
                std::vector<host::MidiMessage> midi;
                for (int e = 0; e < 12; ++e) {
                    const unsigned char kinds[] = {0x90, 0x80, 0xB0, 0xE0};
                    midi.push_back(
                        {static_cast<std::int32_t>(ctx.rng.below(static_cast<std::uint32_t>(size))),
                         {kinds[e % 4], static_cast<unsigned char>(ctx.rng.below(128)),
                          static_cast<unsigned char>(ctx.rng.below(128))}});
                }
                std::sort(midi.begin(), midi.end(),
                          [](const auto& x, const auto& y) { return x.frame < y.frame; });
                if (params > 0) {
                    plugin->setParameter(static_cast<int>(ctx.rng.below(params)),
                                         static_cast<float>(ctx.rng.uniform()));
                }
                ctx.where("%.0f Hz, blocks of %d", rate, size);
                block(*plugin, buffers, speech, size, OutputRules{false, false}, midi.data(),
                      static_cast<int>(midi.size()));
            }
        }
        const rt::Counts& c = rt::counts();
        if (c.allocations > 0) {
            fail("%lld allocations in %s, the first %s of %zu bytes at %s",
                 static_cast<long long>(c.allocations), c.firstAllocationIn, c.firstAllocation,
                 c.firstAllocationSize,
                 rt::describeStack(c.allocationStack, c.allocationDepth).c_str());
        }
        if (c.locks > 0) {
            fail("%lld locks in %s, the first %s at %s", static_cast<long long>(c.locks),
                 c.firstLockIn, c.firstLock, rt::describeStack(c.lockStack, c.lockDepth).c_str());
        }
        if (c.syscalls > 0) {
            fail("%lld system calls in %s, the first %s", static_cast<long long>(c.syscalls),
                 c.firstSyscallIn, rt::syscallName(c.firstSyscall).c_str());
        }
    }
    ctx.detail(trapped ? "no allocation, lock or system call"
                       : "no allocation or lock (system calls unchecked: %s)",
               reason.c_str());
}

} // namespace

bool isNeutralFormat(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) {
        p.pop_back();
    }
    const auto endsWith = [&p](std::string_view e) {
        return p.size() > e.size() &&
               std::equal(e.rbegin(), e.rend(), p.rbegin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) ==
                          std::tolower(static_cast<unsigned char>(b));
               });
    };
#if HALVO_HAVE_LV2
    if (host::isLv2Path(path)) {
        return true;
    }
#endif
    return endsWith(".vst3") || endsWith(".clap");
}

void neutralProbe(const Options& options, PluginInfo& info) {
    std::string error;
    auto plugin = host::openPlugin(options.pluginPath, error);
    if (!plugin) {
        fail("%s", error.c_str());
    }
    info.numInputs = 2;
    info.numOutputs = 2;
    info.numParams = plugin->parameterCount();
    info.numPrograms = plugin->programCount();
    std::snprintf(info.effectName, sizeof info.effectName, "%s", plugin->pluginName().c_str());
    std::snprintf(info.vendor, sizeof info.vendor, "%s", plugin->vendorName().c_str());
    std::snprintf(info.pluginId, sizeof info.pluginId, "%s", plugin->pluginId().c_str());
    std::snprintf(info.product, sizeof info.product, "%s (%s)", plugin->pluginName().c_str(),
                  plugin->formatName().c_str());
    if (!plugin->start(44100.0, 512, error)) {
        fail("%s", error.c_str());
    }
    info.initialDelay = plugin->latency();
    info.receivesMidi = true;
    plugin->stop();
}

void addNeutralTests(Registry& r) {
    r.add({"lifecycle.cycles",
           "open, start, process, stop and close, over and over",
           1,
           0,
           {},
           cycles});
    r.add({"lifecycle.restarts",
           "stopped and started again at other rates and block sizes",
           1,
           0,
           {},
           restarts});
    r.add({"audio.matrix",
           "rates and block sizes: every sample written, finite, in bounds",
           1,
           0,
           {},
           matrix});
    r.add({"audio.nonfinite-input",
           "NaN and infinite input: finite output once it is gone",
           1,
           0,
           {},
           nonfiniteInput});
    r.add({"params.info",
           "names, defaults, steps, found by name, values within 0..1",
           1,
           0,
           {},
           parameterInfo});
    r.add({"params.random",
           "random values reach the plug-in and read back",
           1,
           0,
           {},
           randomParameters});
    r.add({"state.roundtrip",
           "a saved state loads into a new instance and saves the same",
           1,
           0,
           {},
           stateRoundTrip});
    r.add({"state.fuzz",
           "cut, flipped and foreign states: no crash, a refusal changes nothing",
           1,
           0,
           {},
           stateFuzz});
    r.add({"state.programs",
           "every program named and chosen, none outside the list",
           1,
           0,
           {},
           programs});
    r.add({"threads.ui-and-audio",
           "parameters, programs and state from one thread while another processes",
           1,
           0,
           {},
           threads});
    r.add({"realtime.safety",
           "process allocates nothing, locks nothing, makes no system call",
           1,
           0,
           {},
           realtime});
}

} // namespace halvo::validate
