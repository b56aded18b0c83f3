// Threads: host threads setting parameters, loading chunks and choosing programs while the
// audio thread processes with a controller in every block; instances built while another one
// processes, whose output must stay what it is alone. Races show under ThreadSanitizer.
#include "ThreadTests.h"
#include "Harness.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace halvo::validate {

void SharedProblem::report(const std::string& text) {
    bool expected = false;
    if (failed.compare_exchange_strong(expected, true)) {
        std::snprintf(message, sizeof message, "%s", text.c_str());
    }
}

AudioThread::AudioThread(Context& ctx, Instance& instance, SharedProblem& problem,
                         std::uint64_t seed)
    : ctx(ctx), instance(instance), problem(problem), seed(seed) {}

void AudioThread::run(const std::atomic<bool>& stop) {
    constexpr int kBlock = 256;
    AudioBuffers buffers(ctx.info.numInputs, ctx.info.numOutputs, kBlock);
    SignalSource source(Signal::Speech, 44100.0, seed);
    Rng rng(seed);
    const OutputRules rules = outputRules(ctx, true);
    while (!stop.load() && !problem.failed.load()) {
        EventList list(2);
        list.addMidi(0, 0xB0, static_cast<unsigned char>(rng.below(128)),
                     static_cast<unsigned char>(rng.below(128)));
        if (rng.chance(0.1)) {
            list.addMidi(kBlock / 2, rng.chance(0.5) ? 0x90 : 0x80, 60, 90);
        }
        processEventsCall(instance, list.vstEvents());
        source.fill(buffers.inputPointers(), ctx.info.numInputs, kBlock);
        buffers.markOutputs();
        processBlock(instance, buffers.inputPointers(), buffers.outputPointers(), kBlock);
        const std::string bad = buffers.checkOutputs(kBlock, rules);
        if (!bad.empty()) {
            problem.report(format("audio thread, block %lld: %s", blocks.load(), bad.c_str()));
        }
        blocks.fetch_add(1);
    }
}

double threadSecondsFor(const Context& ctx) {
    return 0.2 * ctx.strictness();
}

namespace {

void parameterThread(const Context& ctx, Instance& instance, SharedProblem& problem,
                     const std::atomic<bool>& stop, std::uint64_t seed,
                     std::atomic<long long>& calls) {
    Rng rng(seed);
    const int numParams = ctx.info.numParams;
    while (!stop.load() && !problem.failed.load()) {
        const int index = rng.range(0, std::max(numParams - 1, 0));
        const float value = rng.chance(0.05) ? 2.0f : static_cast<float>(rng.uniform());
        instance.setParameter(index, value);
        const float now = instance.getParameter(index);
        if (numParams > 0 && !(now >= 0.0f && now <= 1.0f)) {
            problem.report(format("getParameter(%d) answered %s on a host thread", index,
                                  describeFloat(now).c_str()));
        }
        calls.fetch_add(1);
    }
}

void chunkThread(const Context& ctx, Instance& instance, SharedProblem& problem,
                 const std::atomic<bool>& stop, const std::vector<unsigned char>& preset,
                 const std::vector<unsigned char>& bank, std::uint64_t seed,
                 std::atomic<long long>& calls) {
    Rng rng(seed);
    while (!stop.load() && !problem.failed.load()) {
        if (!bank.empty() && rng.chance(0.5)) {
            setChunk(instance, bank.data(), bank.size(), false);
        } else if (!preset.empty()) {
            setChunk(instance, preset.data(), preset.size(), true);
        }
        if (ctx.info.hasChunks()) {
            getChunk(instance, rng.chance(0.5));
        }
        if (ctx.info.numPrograms > 0) {
            instance.dispatch(effSetProgram, 0,
                              rng.below(static_cast<std::uint32_t>(ctx.info.numPrograms)));
        }
        calls.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void runThreads(Context& ctx, bool withChunks) {
    Plugin plugin(ctx);
    auto instance = plugin.create();
    startInstance(*instance, 44100.0, 256);
    const std::vector<unsigned char> preset = withChunks && ctx.info.hasChunks()
                                                  ? getChunk(*instance, true)
                                                  : std::vector<unsigned char>{};
    const std::vector<unsigned char> bank = withChunks && ctx.info.hasChunks()
                                                ? getChunk(*instance, false)
                                                : std::vector<unsigned char>{};
    SharedProblem problem;
    std::atomic<bool> stop{false};
    std::atomic<long long> paramCalls{0}, chunkCalls{0};
    AudioThread audio(ctx, *instance, problem, ctx.testSeed);
    ctx.where("audio thread with %s",
              withChunks ? "parameter and chunk threads" : "two parameter threads");
    std::thread audioThread([&] { audio.run(stop); });
    std::thread a(
        [&] { parameterThread(ctx, *instance, problem, stop, ctx.testSeed + 1, paramCalls); });
    std::thread b(
        [&] { parameterThread(ctx, *instance, problem, stop, ctx.testSeed + 2, paramCalls); });
    std::thread c;
    if (withChunks) {
        c = std::thread([&] {
            chunkThread(ctx, *instance, problem, stop, preset, bank, ctx.testSeed + 3, chunkCalls);
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(threadSecondsFor(ctx)));
    stop = true;
    audioThread.join();
    a.join();
    b.join();
    if (c.joinable()) {
        c.join();
    }
    if (problem.failed) {
        fail("%s", problem.message);
    }
    const std::string after = checkParameters(*instance, ctx.info.numParams);
    if (!after.empty()) {
        fail("after the threads: %s", after.c_str());
    }
    instance->stop();
    ctx.detail("%lld blocks, %lld parameter calls%s", audio.blocks.load(), paramCalls.load(),
               withChunks ? format(", %lld chunk and program rounds", chunkCalls.load()).c_str()
                          : "");
}

void parameters(Context& ctx) {
    runThreads(ctx, false);
}
void chunks(Context& ctx) {
    runThreads(ctx, true);
}

// One run of `blocks` blocks of speech; with `pause`, a short sleep between blocks (outside
// the process calls) so the run overlaps the instances built meanwhile.
std::vector<float> soloRun(const Context& ctx, const Plugin& plugin, int blocks, bool pause) {
    constexpr int kBlock = 256;
    auto instance = plugin.create();
    startInstance(*instance, 44100.0, kBlock);
    AudioBuffers buffers(ctx.info.numInputs, ctx.info.numOutputs, kBlock);
    SignalSource source(Signal::Speech, 44100.0, ctx.testSeed);
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b) {
        source.fill(buffers.inputPointers(), ctx.info.numInputs, kBlock);
        processBlock(*instance, buffers.inputPointers(), buffers.outputPointers(), kBlock);
        for (int ch = 0; ch < ctx.info.numOutputs; ++ch) {
            out.insert(out.end(), buffers.output(ch), buffers.output(ch) + kBlock);
        }
        if (pause) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    instance->stop();
    return out;
}

void instancesWhileProcessing(Context& ctx) {
    Plugin plugin(ctx);
    const int blocks = ctx.scaled(400, 100);
    ctx.where("solo runs");
    const auto solo = soloRun(ctx, plugin, blocks, false);
    if (solo != soloRun(ctx, plugin, blocks, false)) {
        skip("two identical instances give different output (the plug-in is not "
             "deterministic)");
    }
    std::atomic<bool> done{false};
    std::vector<float> concurrent;
    ctx.where("processing while instances are built every 50 ms");
    SharedProblem problem;
    std::thread audio([&] {
        try {
            concurrent = soloRun(ctx, plugin, blocks, true);
        } catch (const std::exception& e) {
            problem.report(e.what());
        }
        done = true;
    });
    int built = 0;
    while (!done.load()) {
        auto other = plugin.create();
        startInstance(*other, 48000.0, 512);
        other->stop();
        other->close();
        ++built;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    audio.join();
    if (problem.failed) {
        fail("on the processing thread: %s", problem.message);
    }
    for (size_t i = 0; i < solo.size(); ++i) {
        if (bitsOf(solo[i]) != bitsOf(concurrent[i])) {
            fail("with instances built meanwhile the output differs from the solo run at sample "
                 "%zu: %s against %s",
                 i, describeFloat(concurrent[i]).c_str(), describeFloat(solo[i]).c_str());
        }
    }
    ctx.detail("%d instances built during %d blocks", built, blocks);
}

} // namespace

void addThreadTests(Registry& r) {
    r.add({"threads.params",
           "two host threads set parameters while the audio thread processes with a controller "
           "every block",
           1,
           0,
           {},
           parameters});
    r.add({"threads.chunks",
           "as threads.params, with a third thread doing setChunk, getChunk and "
           "setProgram every 10 ms",
           1,
           0,
           {},
           chunks});
    r.add({"threads.instances",
           "a new instance every 50 ms while another processes, whose output stays bit-identical",
           1,
           0,
           {},
           instancesWhileProcessing});
}

} // namespace halvo::validate
