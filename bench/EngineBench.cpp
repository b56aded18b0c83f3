// The voice engine's cost: the detector's per-sample feed (vector and scalar), its block feed
// (with either kernel) and estimate, the shifter's frame and blocks (in runs and in slices, with
// either kernel), the voice changer's 256-frame slice and the whole instance's processReplacing
// at 44,100 Hz stereo in 512-frame blocks, with its real-time factor.
#include "core/Param.h"
#include "core/Processor.h"
#include "engine/GrainShifter.h"
#include "engine/MoPreciseVoice.h"
#include "engine/MoVoiceChanger.h"
#include "engine/PitchDetector.h"
#include "formats/vst2/Halvo.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace {

constexpr int kRate = 44100;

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

const std::vector<float>& signal() {
    static const std::vector<float> s = voice(kRate);
    return s;
}

std::unique_ptr<halvo::PitchDetector> detector() {
    auto d = std::make_unique<halvo::PitchDetector>();
    d->setSampleRate(kRate);
    d->responsiveness = 0.5f;
    d->setTimeConstant(0.13f);
    return d;
}

void perSample(benchmark::State& state, std::int64_t samples) {
    state.SetItemsProcessed(samples);
    // Seconds of processing per sample, printed with its prefix (e.g. "70n" is 70 ns).
    state.counters["per_sample"] = benchmark::Counter(
        static_cast<double>(samples), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PushSample(benchmark::State& state) {
    auto d = detector();
    const auto& x = signal();
    std::size_t i = 0;
    for (auto _ : state) {
        d->pushSample(x[i]);
        i = i + 1 == x.size() ? 0 : i + 1;
    }
    benchmark::DoNotOptimize(d->accumulators.data());
    perSample(state, state.iterations());
}
BENCHMARK(BM_PushSample);

void BM_PushSampleReference(benchmark::State& state) {
    auto d = detector();
    const auto& x = signal();
    std::size_t i = 0;
    for (auto _ : state) {
        d->pushSampleReference(x[i]);
        i = i + 1 == x.size() ? 0 : i + 1;
    }
    benchmark::DoNotOptimize(d->accumulators.data());
    perSample(state, state.iterations());
}
BENCHMARK(BM_PushSampleReference);

// The block path as the voice changer feeds it: runs up to each estimate, 44 or 45 samples,
// with the kernel the processor runs (eight-wide where it has AVX) or the four-wide one.
void pushBlocks(benchmark::State& state, bool eightWide) {
    auto d = detector();
    d->eightWide = d->eightWide && eightWide;
    const auto& x = signal();
    constexpr std::size_t kRun = 44;
    std::size_t i = 0;
    std::int64_t samples = 0;
    for (auto _ : state) {
        const std::size_t n = kRun + (samples % 10 == 0 ? 1 : 0);
        if (i + n > x.size()) {
            i = 0;
        }
        d->pushBlock(x.data() + i, static_cast<std::int32_t>(n));
        i += n;
        samples += static_cast<std::int64_t>(n);
    }
    benchmark::DoNotOptimize(d->accumulators.data());
    perSample(state, samples);
}

void BM_PushBlock(benchmark::State& state) {
    pushBlocks(state, true);
}
BENCHMARK(BM_PushBlock);

void BM_PushBlockFourWide(benchmark::State& state) {
    pushBlocks(state, false);
}
BENCHMARK(BM_PushBlockFourWide);

void BM_Estimate(benchmark::State& state) {
    auto d = detector();
    for (const float x : signal()) {
        d->pushSample(x);
    }
    std::int32_t voiced = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(d->estimate(voiced));
    }
}
BENCHMARK(BM_Estimate);

void BM_ShifterProcessFrame(benchmark::State& state) {
    auto s = std::make_unique<halvo::GrainShifter>();
    s->delayLength = 1800;
    s->sourceNote = 48.0f;
    s->targetNote = 60.0f;
    const auto& x = signal();
    std::size_t i = 0;
    for (auto _ : state) {
        float left = x[i];
        float right = x[i];
        s->processFrame(left, right);
        benchmark::DoNotOptimize(left);
        i = i + 1 == x.size() ? 0 : i + 1;
    }
    perSample(state, state.iterations());
}
BENCHMARK(BM_ShifterProcessFrame);

// The block path as the voice changer feeds it: runs of 44 or 45 frames.
void BM_ShifterProcessBlock(benchmark::State& state) {
    auto s = std::make_unique<halvo::GrainShifter>();
    s->delayLength = 1800;
    s->sourceNote = 48.0f;
    s->targetNote = 60.0f;
    s->formantRatio = 1.414f;
    const auto& x = signal();
    std::vector<float> left(64), right(64);
    std::size_t i = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        const std::size_t n = 44 + (frames % 10 == 0 ? 1 : 0);
        if (i + n > x.size()) {
            i = 0;
        }
        std::copy_n(x.data() + i, n, left.data());
        std::copy_n(x.data() + i, n, right.data());
        s->processBlock(left.data(), right.data(), left.data(), right.data(),
                        static_cast<std::int32_t>(n));
        benchmark::DoNotOptimize(left.data());
        i += n;
        frames += static_cast<std::int64_t>(n);
    }
    perSample(state, frames);
}
BENCHMARK(BM_ShifterProcessBlock);

// The shifter as the voice changer now feeds it: 256-frame slices with new notes every 44 or
// 45 frames, with the eight-wide kernel where the processor runs it (1) or four-wide (0).
void BM_ShifterProcessSlice(benchmark::State& state) {
    auto s = std::make_unique<halvo::GrainShifter>();
    s->eightWide = s->eightWide && state.range(0) != 0;
    s->delayLength = 1800;
    s->sourceNote = 48.0f;
    s->targetNote = 60.0f;
    s->formantRatio = 1.414f;
    const auto& x = signal();
    constexpr int kSlice = 256;
    std::vector<float> left(kSlice), right(kSlice);
    std::vector<halvo::GrainShifter::NoteChange> changes;
    for (int k = 43; k < kSlice; k += 44) {
        changes.push_back({k, 48.0f + 0.01f * static_cast<float>(k % 7), 60.0f});
    }
    std::size_t i = 0;
    for (auto _ : state) {
        if (i + kSlice > x.size()) {
            i = 0;
        }
        std::copy_n(x.data() + i, kSlice, left.data());
        std::copy_n(x.data() + i, kSlice, right.data());
        s->processBlock(left.data(), right.data(), left.data(), right.data(), kSlice,
                        changes.data(), static_cast<std::int32_t>(changes.size()));
        benchmark::DoNotOptimize(left.data());
        i += kSlice;
    }
    perSample(state, state.iterations() * kSlice);
}
BENCHMARK(BM_ShifterProcessSlice)->Arg(1)->Arg(0);

// One 256-frame slice (the input copy included) of the voice changer, octave up with the formants
// up, fully wet.
void BM_VoiceChangerSlice(benchmark::State& state) {
    halvo::ModuleChain chain(nullptr);
    auto vc = std::make_unique<halvo::MoVoiceChanger>(chain);
    halvo::StereoBuffer input;
    const halvo::Value one{1.0f}, formant{0.75f};
    vc->inputSource = &input;
    vc->mixSource = &one;
    vc->pitchSource = &one;
    vc->formantSource = &formant;
    vc->robotSource = &halvo::kConstantZero;
    vc->paramChanged(0, 0.0f);
    const auto& x = signal();
    std::size_t at = 0;
    for (auto _ : state) {
        for (int k = 0; k < halvo::kMaxSliceFrames; ++k) {
            input.data[2 * k] = input.data[2 * k + 1] =
                x[(at + static_cast<std::size_t>(k)) % x.size()];
        }
        at += halvo::kMaxSliceFrames;
        vc->process(halvo::kMaxSliceFrames, 1);
        benchmark::DoNotOptimize(vc->outputBuffer.data);
    }
    const auto samples = state.iterations() * halvo::kMaxSliceFrames;
    perSample(state, samples);
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(samples) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VoiceChangerSlice);

// The same slice through the Precise engine.
void BM_PreciseVoiceSlice(benchmark::State& state) {
    auto vc = std::make_unique<halvo::MoPreciseVoice>();
    halvo::StereoBuffer input;
    const halvo::Value one{1.0f}, formant{0.75f};
    vc->inputSource = &input;
    vc->mixSource = &one;
    vc->pitchSource = &one;
    vc->formantSource = &formant;
    vc->robotSource = &halvo::kConstantZero;
    vc->paramChanged(0, 0.0f);
    const auto& x = signal();
    std::size_t at = 0;
    for (auto _ : state) {
        for (int k = 0; k < halvo::kMaxSliceFrames; ++k) {
            input.data[2 * k] = input.data[2 * k + 1] =
                x[(at + static_cast<std::size_t>(k)) % x.size()];
        }
        at += halvo::kMaxSliceFrames;
        vc->process(halvo::kMaxSliceFrames, 1);
        benchmark::DoNotOptimize(vc->outputBuffer.data);
    }
    const auto samples = state.iterations() * halvo::kMaxSliceFrames;
    perSample(state, samples);
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(samples) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PreciseVoiceSlice);

// The Precise tracker's per-sample feed, its vector loop (argument 1) or the scalar one (0).
void BM_PreciseTrackerPush(benchmark::State& state) {
    auto t = std::make_unique<halvo::PreciseTracker>();
    t->useVector = state.range(0) != 0;
    const auto& x = signal();
    std::size_t i = 0;
    for (auto _ : state) {
        t->push(x[i]);
        i = i + 1 == x.size() ? 0 : i + 1;
    }
    benchmark::DoNotOptimize(t->frames());
    perSample(state, state.iterations());
}
BENCHMARK(BM_PreciseTrackerPush)->Arg(1)->Arg(0);

// The format-neutral processor in either Mode (0 Classic, 1 Precise): 512-frame stereo blocks
// at 44,100 Hz, Mix 1, an octave up with Formant up (second argument 0) or an octave down with
// Formant down (1). Precise may cost at most twice Classic.
void BM_ProcessorMode(benchmark::State& state) {
    constexpr int kBlock = 512;
    halvo::Processor p;
    p.setMode(state.range(0) != 0 ? halvo::Mode::Precise : halvo::Mode::Classic);
    p.setParameter(halvo::kMix, 1.0f);
    const bool down = state.range(1) != 0;
    p.setParameter(halvo::kPitch, down ? 0.0f : 1.0f);
    p.setParameter(halvo::kFormant, down ? 0.25f : 0.75f);
    p.setParameter(halvo::kRobot, 0.0f);
    const auto& x = signal();
    std::vector<float> left(kBlock), outLeft(kBlock), outRight(kBlock);
    std::size_t at = 0;
    for (auto _ : state) {
        for (int k = 0; k < kBlock; ++k) {
            left[static_cast<std::size_t>(k)] = x[(at + static_cast<std::size_t>(k)) % x.size()];
        }
        at += kBlock;
        const float* inputs[] = {left.data(), left.data()};
        float* outputs[] = {outLeft.data(), outRight.data()};
        p.process(inputs, outputs, kBlock);
        benchmark::DoNotOptimize(outLeft.data());
    }
    const auto samples = state.iterations() * kBlock;
    perSample(state, samples);
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(samples) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProcessorMode)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});

VstIntPtr VSTCALLBACK quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

// The whole instance: 512-frame stereo blocks at 44,100 Hz with program 0's settings.
void BM_ProcessReplacing(benchmark::State& state) {
    constexpr int kBlock = 512;
    auto plugin = std::make_unique<Halvo>(quietHost);
    plugin->setSampleRate(static_cast<float>(kRate));
    plugin->resume();
    // Mix 1, Pitch +12, Formant up, Robot off, whatever the factory bank holds.
    plugin->setParameter(4, 1.0f);
    plugin->setParameter(5, 1.0f);
    plugin->setParameter(6, 0.75f);
    plugin->setParameter(7, 0.0f);
    const auto& x = signal();
    std::vector<float> left(kBlock), right(kBlock), outLeft(kBlock), outRight(kBlock);
    std::size_t at = 0;
    for (auto _ : state) {
        for (int k = 0; k < kBlock; ++k) {
            left[static_cast<std::size_t>(k)] = right[static_cast<std::size_t>(k)] =
                x[(at + static_cast<std::size_t>(k)) % x.size()];
        }
        at += kBlock;
        float* inputs[] = {left.data(), right.data()};
        float* outputs[] = {outLeft.data(), outRight.data()};
        plugin->processReplacing(inputs, outputs, kBlock);
        benchmark::DoNotOptimize(outLeft.data());
    }
    const auto samples = state.iterations() * kBlock;
    perSample(state, samples);
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(samples) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProcessReplacing);

} // namespace
