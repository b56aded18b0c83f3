// The whole instance as a host drives it, built against this tree or an older one by
// bench/compare.sh: one instance with the best kernels, one with the four-wide kernels that
// 32-bit Windows runs, 64 instances spread over one thread per core, and one instance a thread
// (how far the machine scales at all). 44,100 Hz stereo, 512-frame blocks, program 0 with
// Mix 1, Pitch +12 and the formants up.
// The plug-in's class has moved over time; the harness builds against either place.
#if __has_include("formats/vst2/Halvo.h")
#include "core/ProcessorImpl.h"
#include "formats/vst2/Halvo.h"
#else
#include "plugin/Halvo.h"
#endif

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <malloc.h>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 512;
constexpr int kInstances = 64;

// A voiced test signal: a 130 Hz pulse-like tone with a slow vibrato and a resonance.
std::vector<float> voice(int frames) {
    std::vector<float> out(static_cast<std::size_t>(frames));
    double phase = 0.0, y1 = 0.0, y2 = 0.0;
    const double r = 0.99, w = 2.0 * std::numbers::pi * 700.0 / kRate;
    for (int i = 0; i < frames; ++i) {
        phase +=
            130.0 * std::exp2(0.02 * std::sin(2.0 * std::numbers::pi * 5.0 * i / kRate)) / kRate;
        const double pulse = std::pow(0.5 + 0.5 * std::cos(2.0 * std::numbers::pi * phase), 20.0);
        const double y = (1.0 - r) * pulse + 2.0 * r * std::cos(w) * y1 - r * r * y2;
        y2 = y1;
        y1 = y;
        out[static_cast<std::size_t>(i)] = static_cast<float>(20.0 * y);
    }
    return out;
}

// One second of the voice, followed by its first block again, so that a block starting
// anywhere in the second is one copy.
const std::vector<float>& signal() {
    static const std::vector<float> s = [] {
        std::vector<float> x = voice(kRate);
        x.insert(x.end(), x.begin(), x.begin() + kBlock);
        return x;
    }();
    return s;
}

VstIntPtr VSTCALLBACK quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

// The four-wide kernels of every part that has a choice; a tree without a part's choice keeps
// that part as it is.
template <typename Instance> auto& voiceChangerOf(Instance& plugin) {
    if constexpr (requires { plugin.voiceChanger; }) {
        return plugin.voiceChanger;
    } else {
        return plugin.core().impl().voiceChanger;
    }
}

template <typename Instance> void forceFourWide(Instance& plugin) {
    auto& vc = voiceChangerOf(plugin);
    if constexpr (requires { vc.detector.eightWide; }) {
        vc.detector.eightWide = false;
    }
    if constexpr (requires { vc.shifter.eightWide; }) {
        vc.shifter.eightWide = false;
    }
}

// One instance with its input, fed block after block from its own place in the signal.
struct Player {
    std::unique_ptr<Halvo> plugin;
    std::vector<float> left, right, outLeft, outRight;
    std::size_t at;

    Player(bool fourWide, std::size_t start)
        : plugin(std::make_unique<Halvo>(quietHost)), left(kBlock), right(kBlock), outLeft(kBlock),
          outRight(kBlock), at(start) {
        plugin->setSampleRate(static_cast<float>(kRate));
        plugin->resume();
        plugin->setParameter(4, 1.0f);
        plugin->setParameter(5, 1.0f);
        plugin->setParameter(6, 0.75f);
        plugin->setParameter(7, 0.0f);
        if (fourWide) {
            forceFourWide(*plugin);
        }
    }

    void block() {
        const float* x = signal().data() + at;
        std::copy_n(x, kBlock, left.data());
        std::copy_n(x, kBlock, right.data());
        at = (at + kBlock) % kRate;
        float* inputs[] = {left.data(), right.data()};
        float* outputs[] = {outLeft.data(), outRight.data()};
        plugin->processReplacing(inputs, outputs, kBlock);
        benchmark::DoNotOptimize(outLeft.data());
    }
};

void perFrame(benchmark::State& state, std::int64_t frames) {
    state.SetItemsProcessed(frames);
    state.counters["per_frame"] = benchmark::Counter(
        static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void oneInstance(benchmark::State& state, bool fourWide) {
    // The heap an instance takes, its own object included: the blocks in the arenas and those
    // large enough to be mapped on their own.
    const auto inUse = [] {
        const struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    const std::size_t before = inUse();
    Player p(fourWide, 0);
    state.counters["instance_bytes"] =
        static_cast<double>(inUse() - before) - 4.0 * kBlock * sizeof(float);
    for (auto _ : state) {
        p.block();
    }
    perFrame(state, state.iterations() * kBlock);
}

void BM_Instance(benchmark::State& state) {
    oneInstance(state, false);
}
BENCHMARK(BM_Instance);

void BM_InstanceFourWide(benchmark::State& state) {
    oneInstance(state, true);
}
BENCHMARK(BM_InstanceFourWide);

// 64 instances over one thread per core: a thread takes the next instance that no other thread
// is playing and plays one block of it, so that every core stays busy. Items are the frames of
// all instances together, per second of wall-clock time.
struct Shared {
    std::vector<std::unique_ptr<Player>> players;
    std::unique_ptr<std::atomic<bool>[]> busy;
    std::atomic<std::size_t> next{0};
};
Shared shared;

// The 64 instances afresh, each from its own place in the signal; thread 0 makes them.
void makePlayers() {
    shared.players.clear();
    for (int i = 0; i < kInstances; ++i) {
        shared.players.push_back(
            std::make_unique<Player>(false, 997u * static_cast<std::size_t>(i)));
    }
}

// On every core, and on four (which shows the scaling on a machine that others share too).
void onEveryCoreAndFour(benchmark::internal::Benchmark* b) {
    b->Threads(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
        ->Threads(4)
        ->UseRealTime();
}

void BM_Instances64(benchmark::State& state) {
    if (state.thread_index() == 0) {
        makePlayers();
        shared.busy = std::make_unique<std::atomic<bool>[]>(kInstances);
    }
    // The benchmark's threads meet at the loop, once the instances exist.
    std::int64_t frames = 0;
    for (auto _ : state) {
        for (;;) {
            const std::size_t i = shared.next.fetch_add(1, std::memory_order_relaxed) % kInstances;
            if (!shared.busy[i].exchange(true, std::memory_order_acquire)) {
                shared.players[i]->block();
                shared.busy[i].store(false, std::memory_order_release);
                break;
            }
        }
        frames += kBlock;
    }
    state.SetItemsProcessed(frames);
}
BENCHMARK(BM_Instances64)->Apply(onEveryCoreAndFour);

// The same 64 instances, each thread playing a share of its own in turn (thread j the
// instances j, j + threads, ...), as a host that keeps each track on one worker does: an
// instance's state then stays in the caches of the core that plays it.
void BM_Instances64Own(benchmark::State& state) {
    if (state.thread_index() == 0) {
        makePlayers();
    }
    const auto threads = static_cast<std::size_t>(state.threads());
    std::size_t i = static_cast<std::size_t>(state.thread_index());
    std::int64_t frames = 0;
    for (auto _ : state) {
        shared.players[i]->block();
        i += threads;
        if (i >= kInstances) {
            i = static_cast<std::size_t>(state.thread_index());
        }
        frames += kBlock;
    }
    state.SetItemsProcessed(frames);
}
BENCHMARK(BM_Instances64Own)->Apply(onEveryCoreAndFour);

// What the machine itself allows: one instance a thread, each its own and nothing shared, so
// that the caches hold every instance whole: the 64 instances can hardly scale better.
void BM_OneEach(benchmark::State& state) {
    Player p(false, 997u * static_cast<std::size_t>(state.thread_index()));
    std::int64_t frames = 0;
    for (auto _ : state) {
        p.block();
        frames += kBlock;
    }
    state.SetItemsProcessed(frames);
}
BENCHMARK(BM_OneEach)->Apply(onEveryCoreAndFour);

} // namespace
