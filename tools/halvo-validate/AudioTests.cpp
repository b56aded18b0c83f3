// Audio: the matrix of sample rates, block sizes and signals; in-place against out-of-place;
// rate changes every 10 blocks; rates no host should set; non-finite input; the cost of
// subnormal input.
#include "ChildProcess.h"
#include "Harness.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

namespace halvo::validate {

namespace {

const double kMatrixRates[] = {8000,   11025,  16000,  22050,     32000,    44100,
                               48000,  88200,  96000,  176400,    192000,   352800,
                               384000, 705600, 768000, 1234.5678, 12345.678};
const int kMatrixBlocks[] = {0, 1, 2, 7, 64, 87, 88, 89, 255, 256, 257, 511, 512, 4096, 65536};
const Signal kMatrixSignals[] = {Signal::Speech, Signal::Noise, Signal::Silence};

OutputRules rulesFor(const Context& ctx) {
    return outputRules(ctx, false);
}

// Frames to run per block size: at least two blocks and about a tenth of a second.
int blocksFor(int block, double rate) {
    if (block == 0) {
        return 3;
    }
    const int wanted = static_cast<int>(rate / 10.0) / block;
    return std::max(2, std::min(wanted, 4096));
}

void matrix(Context& ctx) {
    Plugin plugin(ctx);
    const OutputRules rules = rulesFor(ctx);
    std::vector<double> rates;
    for (size_t i = 0; i < sizeof kMatrixRates / sizeof kMatrixRates[0]; ++i) {
        // Below strictness 7 every other standard rate; the odd ones always.
        if (ctx.strictness() >= 7 || i % 2 == 0 || kMatrixRates[i] < 8000 ||
            kMatrixRates[i] != std::floor(kMatrixRates[i])) {
            rates.push_back(kMatrixRates[i]);
        }
    }
    long long combinations = 0;
    for (double rate : rates) {
        for (Signal signal : kMatrixSignals) {
            auto instance = plugin.create();
            startInstance(*instance, rate, 512);
            SignalSource source(signal, rate, ctx.testSeed);
            for (int block : kMatrixBlocks) {
                ctx.where("rate %g, block %d, %s: changing the block size", rate, block,
                          signalName(signal));
                instance->stop();
                instance->dispatch(effSetBlockSize, 0, std::max(block, 1));
                instance->dispatch(effMainsChanged, 0, 1);
                const int n = blocksFor(block, rate);
                // Sized to the block, so the marks around it show every stray write.
                AudioBuffers buffers(ctx.info.numInputs, ctx.info.numOutputs, std::max(block, 1));
                for (int b = 0; b < n; ++b) {
                    ctx.where("rate %g, block %d, %s: block %d", rate, block, signalName(signal),
                              b);
                    source.fill(buffers.inputPointers(), ctx.info.numInputs, block);
                    buffers.markOutputs();
                    processBlock(*instance, buffers.inputPointers(), buffers.outputPointers(),
                                 block);
                    const std::string problem = buffers.checkOutputs(block, rules);
                    if (!problem.empty()) {
                        fail("rate %g, block size %d, %s input, block %d: %s", rate, block,
                             signalName(signal), b, problem.c_str());
                    }
                }
                ++combinations;
            }
            instance->stop();
        }
    }
    ctx.detail("%lld combinations", combinations);
}

// Runs `blocks` blocks of `signal` through a fresh instance out of place and answers the
// outputs, channel after channel, block after block.
std::vector<float> referenceRun(Context& ctx, const Plugin& plugin, double rate, int block,
                                int blocks, Signal signal) {
    auto instance = plugin.create();
    startInstance(*instance, rate, block);
    AudioBuffers buffers(ctx.info.numInputs, ctx.info.numOutputs, block);
    SignalSource source(signal, rate, ctx.testSeed);
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b) {
        source.fill(buffers.inputPointers(), ctx.info.numInputs, block);
        buffers.markOutputs();
        processBlock(*instance, buffers.inputPointers(), buffers.outputPointers(), block);
        for (int ch = 0; ch < ctx.info.numOutputs; ++ch) {
            out.insert(out.end(), buffers.output(ch), buffers.output(ch) + block);
        }
    }
    return out;
}

// The same run with the outputs in the input buffers.
std::vector<float> inPlaceRun(Context& ctx, const Plugin& plugin, double rate, int block,
                              int blocks, Signal signal) {
    auto instance = plugin.create();
    startInstance(*instance, rate, block);
    const int nIn = ctx.info.numInputs, nOut = ctx.info.numOutputs;
    AudioBuffers buffers(nIn, nOut, block);
    std::vector<float*> outs(static_cast<size_t>(std::max(nOut, 1)), nullptr);
    for (int ch = 0; ch < nOut; ++ch) {
        outs[static_cast<size_t>(ch)] = ch < nIn ? buffers.input(ch) : buffers.output(ch);
    }
    SignalSource source(signal, rate, ctx.testSeed);
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b) {
        source.fill(buffers.inputPointers(), nIn, block);
        processBlock(*instance, buffers.inputPointers(), outs.data(), block);
        for (int ch = 0; ch < nOut; ++ch) {
            out.insert(out.end(), outs[static_cast<size_t>(ch)],
                       outs[static_cast<size_t>(ch)] + block);
        }
    }
    return out;
}

std::string firstDifference(const std::vector<float>& a, const std::vector<float>& b, int block,
                            int channels) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (bitsOf(a[i]) != bitsOf(b[i])) {
            const size_t perBlock = static_cast<size_t>(block) * static_cast<size_t>(channels);
            const size_t inBlock = i % perBlock;
            return format("block %zu, output %zu, frame %zu: %s against %s", i / perBlock,
                          inBlock / static_cast<size_t>(block),
                          inBlock % static_cast<size_t>(block), describeFloat(b[i]).c_str(),
                          describeFloat(a[i]).c_str());
        }
    }
    return {};
}

void inPlace(Context& ctx) {
    if (ctx.info.numInputs == 0 || ctx.info.numOutputs == 0) {
        skip("the plug-in has no inputs or no outputs");
    }
    Plugin plugin(ctx);
    const int blocks[] = {1, 7, 64, 89, 512, 4096};
    int compared = 0;
    for (double rate : kCommonRates) {
        for (int block : blocks) {
            for (Signal signal : {Signal::Speech, Signal::Noise}) {
                const int n = std::max(2, 16384 / block);
                ctx.where("rate %g, block %d, %s", rate, block, signalName(signal));
                const auto a = referenceRun(ctx, plugin, rate, block, n, signal);
                if (compared == 0) {
                    const auto again = referenceRun(ctx, plugin, rate, block, n, signal);
                    if (!firstDifference(a, again, block, ctx.info.numOutputs).empty()) {
                        skip("two identical instances give different output (the plug-in is "
                             "not deterministic), so in place cannot be compared");
                    }
                }
                const auto b = inPlaceRun(ctx, plugin, rate, block, n, signal);
                const std::string diff = firstDifference(a, b, block, ctx.info.numOutputs);
                if (!diff.empty()) {
                    fail("rate %g, block %d, %s: in place differs from out of place at %s", rate,
                         block, signalName(signal), diff.c_str());
                }
                ++compared;
            }
        }
    }
    ctx.detail("%d runs bit-identical", compared);
}

void rateChanges(Context& ctx) {
    Plugin plugin(ctx);
    const OutputRules rules = rulesFor(ctx);
    const int changes = ctx.scaled(60, 8);
    for (bool suspend : {true, false}) {
        auto instance = plugin.create();
        startInstance(*instance, 44100.0, 256);
        AudioBuffers buffers(ctx.info.numInputs, ctx.info.numOutputs, 256);
        SignalSource source(Signal::Speech, 44100.0, ctx.testSeed);
        double rate = 44100.0;
        for (int c = 0; c < changes; ++c) {
            for (int b = 0; b < 10; ++b) {
                ctx.where("%s suspend: change %d to %g Hz, block %d", suspend ? "with" : "without",
                          c, rate, b);
                source.fill(buffers.inputPointers(), ctx.info.numInputs, 256);
                buffers.markOutputs();
                processBlock(*instance, buffers.inputPointers(), buffers.outputPointers(), 256);
                const std::string problem = buffers.checkOutputs(256, rules);
                if (!problem.empty()) {
                    fail("%s suspend, %d blocks after the change to %g Hz: %s",
                         suspend ? "with" : "without", b, rate, problem.c_str());
                }
            }
            rate = kMatrixRates[ctx.rng.below(sizeof kMatrixRates / sizeof kMatrixRates[0])];
            if (suspend) {
                instance->stop();
            }
            instance->dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
            if (suspend) {
                instance->dispatch(effMainsChanged, 0, 1);
            }
        }
        instance->stop();
    }
    ctx.detail("%d changes each with and without suspend", changes);
}

void badRates(Context& ctx) {
    const float inf = std::numeric_limits<float>::infinity();
    const float rates[] = {0.0f, 100.0f, 499.0f, std::numeric_limits<float>::quiet_NaN(),
                           inf,  -inf,   1e9f,   -44100.0f};
    const double limit = underSanitizer() ? 15.0 : 4.0;
    std::string problems;
    for (float rate : rates) {
        ctx.where("sample rate %g (each in a process of its own)", static_cast<double>(rate));
        SharedBlock note(512);
        const ChildResult r = runInChild(
            [&] {
                try {
                    Plugin plugin(ctx);
                    auto instance = plugin.create();
                    instance->dispatch(effOpen);
                    instance->dispatch(effSetSampleRate, 0, 0, nullptr, rate);
                    instance->dispatch(effSetBlockSize, 0, 512);
                    instance->dispatch(effMainsChanged, 0, 1);
                    AudioBuffers buffers(ctx.info.numInputs, ctx.info.numOutputs, 512);
                    SignalSource source(Signal::Speech, 44100.0, ctx.testSeed);
                    for (int b = 0; b < 10; ++b) {
                        source.fill(buffers.inputPointers(), ctx.info.numInputs, 512);
                        processBlock(*instance, buffers.inputPointers(), buffers.outputPointers(),
                                     512);
                    }
                    // Back to a sound rate, the instance must work again.
                    instance->stop();
                    instance->dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
                    instance->dispatch(effMainsChanged, 0, 1);
                    const std::string after = checkStillProcesses(*instance, ctx.info, 44100.0);
                    std::snprintf(note.as<char>(), note.size(), "%s", after.c_str());
                    instance->stop();
                } catch (const std::exception& e) {
                    std::snprintf(note.as<char>(), note.size(), "%s", e.what());
                }
                return 0;
            },
            limit);
        std::string problem;
        if (r.kind == ChildResult::Kind::TimedOut) {
            problem = format("hangs (no return within %.0f s)", limit);
        } else if (!r.exitedCleanly()) {
            problem = r.describe();
        } else if (note.as<char>()[0] != 0 && ctx.strictness() >= 5) {
            problem = format("does not recover at 44100 Hz: %s", note.as<char>());
        }
        if (!problem.empty()) {
            problems += format("%srate %g %s", problems.empty() ? "" : "; ",
                               static_cast<double>(rate), problem.c_str());
        }
    }
    ctx.where("%s", "");
    if (!problems.empty()) {
        fail("%s", problems.c_str());
    }
    ctx.detail("0, 100, 499, NaN, +-inf, 1e9, -44100 Hz");
}

void nonFiniteInput(Context& ctx) {
    if (ctx.info.numInputs == 0) {
        skip("the plug-in has no inputs");
    }
    Plugin plugin(ctx);
    const float inf = std::numeric_limits<float>::infinity();
    struct Poison {
        const char* name;
        float value;
        bool wholeBlock;
    };
    const Poison poisons[] = {{"a NaN block", std::numeric_limits<float>::quiet_NaN(), true},
                              {"an infinite block", inf, true},
                              {"a block of -inf", -inf, true},
                              {"one NaN sample", std::numeric_limits<float>::quiet_NaN(), false},
                              {"one infinite sample", inf, false},
                              {"one sample of 1e30", 1e30f, false}};
    constexpr int kBlock = 256;
    std::string slowest;
    double slowestSeconds = 0;
    for (double rate : kCommonRates) {
        for (const Poison& p : poisons) {
            auto instance = plugin.create();
            startInstance(*instance, rate, kBlock);
            AudioBuffers buffers(ctx.info.numInputs, ctx.info.numOutputs, kBlock);
            SignalSource source(Signal::Speech, rate, ctx.testSeed);
            const int before = static_cast<int>(rate / kBlock / 4);
            const int after = static_cast<int>(rate * 5.0 / kBlock); // five seconds to recover
            const int tail = static_cast<int>(rate * 0.5 / kBlock);  // the last half second clean
            int lastBad = -1;
            for (int b = 0; b < before + 1 + after; ++b) {
                ctx.where("%s at %g Hz, block %d", p.name, rate, b);
                source.fill(buffers.inputPointers(), ctx.info.numInputs, kBlock);
                if (b == before) {
                    for (int ch = 0; ch < ctx.info.numInputs; ++ch) {
                        for (int i = 0; i < kBlock; ++i) {
                            if (p.wholeBlock || i == kBlock / 2) {
                                buffers.input(ch)[i] = p.value;
                            }
                        }
                    }
                }
                processBlock(*instance, buffers.inputPointers(), buffers.outputPointers(), kBlock);
                if (!buffers.checkFinite(kBlock).empty()) {
                    lastBad = b;
                    if (b < before) {
                        fail("%g Hz: the output is not finite before any bad input: %s", rate,
                             buffers.checkFinite(kBlock).c_str());
                    }
                }
            }
            if (lastBad >= before + 1 + after - tail) {
                fail("%g Hz, after %s: the output is still not finite %.1f s later", rate, p.name,
                     (lastBad - before) * kBlock / rate);
            }
            const double recovery = lastBad < 0 ? 0.0 : (lastBad - before + 1) * kBlock / rate;
            if (recovery > slowestSeconds) {
                slowestSeconds = recovery;
                slowest = format("%s at %g Hz", p.name, rate);
            }
            instance->stop();
        }
    }
    ctx.detail(
        "%s",
        slowest.empty()
            ? "the output stayed finite throughout"
            : format("slowest recovery %.3f s (%s)", slowestSeconds, slowest.c_str()).c_str());
}

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double costOf(Context& ctx, const Plugin& plugin, Signal signal) {
    constexpr int kBlock = 512;
    auto instance = plugin.create();
    startInstance(*instance, 44100.0, kBlock);
    AudioBuffers buffers(ctx.info.numInputs, ctx.info.numOutputs, kBlock);
    SignalSource source(signal, 44100.0, ctx.testSeed);
    // A warm-up, then two seconds of audio.
    for (int b = 0; b < 20; ++b) {
        source.fill(buffers.inputPointers(), ctx.info.numInputs, kBlock);
        processBlock(*instance, buffers.inputPointers(), buffers.outputPointers(), kBlock);
    }
    double spent = 0;
    for (int b = 0; b < 172; ++b) {
        source.fill(buffers.inputPointers(), ctx.info.numInputs, kBlock);
        const double start = threadSeconds();
        processBlock(*instance, buffers.inputPointers(), buffers.outputPointers(), kBlock);
        spent += threadSeconds() - start;
    }
    instance->stop();
    return spent;
}

void subnormalCost(Context& ctx) {
    if (ctx.info.numInputs == 0) {
        skip("the plug-in has no inputs");
    }
    Plugin plugin(ctx);
    // The least of five runs of each, interleaved, to keep other load out of the figure.
    double noise = 1e9, subnormal = 1e9;
    for (int i = 0; i < 5; ++i) {
        ctx.where("timing run %d", i);
        noise = std::min(noise, costOf(ctx, plugin, Signal::Noise));
        subnormal = std::min(subnormal, costOf(ctx, plugin, Signal::Subnormal));
    }
    const double limit = ctx.strictness() >= 9 ? 2.0 : 3.0;
    if (noise > 0 && subnormal > limit * noise) {
        fail("subnormal input costs %.1f times as much as noise (%.2f ms against %.2f ms for two "
             "seconds of audio; limit %.0fx)",
             subnormal / noise, subnormal * 1000, noise * 1000, limit);
    }
    ctx.detail("subnormal %.2f ms, noise %.2f ms per 2 s of audio (%.2fx)", subnormal * 1000,
               noise * 1000, noise > 0 ? subnormal / noise : 0.0);
}

} // namespace

void addAudioTests(Registry& r) {
    r.add({"audio.matrix",
           "rates 1,234.5678 to 768,000 Hz x block sizes 0 to 65,536 x speech, noise and "
           "silence: output finite, within -1 to 1, no subnormals, written exactly",
           1,
           0,
           {},
           matrix});
    r.add({"audio.in-place", "in place equals out of place bit for bit", 3, 0, {}, inPlace});
    r.add({"audio.rate-changes",
           "the sample rate changes every 10 blocks, with and without "
           "suspend",
           1,
           0,
           {},
           rateChanges});
    r.add({"audio.bad-rates",
           "rates 0, 100, 499, NaN, infinite and 1e9 neither hang nor crash",
           1,
           0,
           {},
           badRates});
    r.add({"audio.nonfinite-input",
           "after NaN and infinite input the output becomes finite "
           "again",
           1,
           0,
           {},
           nonFiniteInput});
    r.add({"audio.subnormal-cost",
           "subnormal input costs at most twice the time of noise",
           7,
           0,
           {},
           subnormalCost});
}

} // namespace halvo::validate
