// Lifecycle: load and first instance time, create/resume/process/suspend/destroy cycles,
// loading and unloading the library, a host that answers 0 to audioMasterVersion, and the
// call orders hosts use that are legal but unusual.
#include "ChildProcess.h"
#include "Harness.h"

#include <chrono>

namespace halvo::validate {

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void processOnce(Context& ctx, Instance& instance, int frames) {
    AudioBuffers buffers(ctx.info.numInputs, ctx.info.numOutputs, frames);
    SignalSource speech(Signal::Speech, 44100.0, ctx.testSeed);
    speech.fill(buffers.inputPointers(), ctx.info.numInputs, frames);
    processBlock(instance, buffers.inputPointers(), buffers.outputPointers(), frames);
    const std::string problem = buffers.checkOutputs(frames, OutputRules{false, false});
    if (!problem.empty()) {
        fail("%s", problem.c_str());
    }
}

void loadTime(Context& ctx) {
    const auto start = std::chrono::steady_clock::now();
    Plugin plugin(ctx);
    auto instance = plugin.create();
    const double seconds = secondsSince(start);
    // 100 ms is what scanners allow; the allowance grows below strictness 8 and under a
    // sanitizer, which slows every load.
    double limit = ctx.strictness() >= 8 ? 0.1 : 0.3;
    if (underSanitizer()) {
        limit *= 10;
    }
    if (seconds > limit) {
        fail("loading the library and creating the first instance took %.0f ms (limit %.0f ms)",
             seconds * 1000, limit * 1000);
    }
    ctx.detail("%.1f ms", seconds * 1000);
}

void cycles(Context& ctx) {
    Plugin plugin(ctx);
    const int n = ctx.scaled(1000, 20);
    for (int i = 0; i < n; ++i) {
        ctx.where("cycle %d of %d", i + 1, n);
        auto instance = plugin.create();
        startInstance(*instance, kCommonRates[i % 3], 256);
        processOnce(ctx, *instance, 256);
        instance->stop();
        instance->close();
    }
    ctx.detail("%d cycles", n);
}

void reload(Context& ctx) {
    const int n = ctx.scaled(100, 5);
    for (int i = 0; i < n; ++i) {
        ctx.where("load %d of %d", i + 1, n);
        Plugin plugin(ctx);
        auto instance = plugin.create();
        startInstance(*instance, 48000.0, 128);
        processOnce(ctx, *instance, 128);
        instance->stop();
        instance->close();
    }
    ctx.detail("%d loads", n);
}

void versionZero(Context& ctx) {
    Plugin plugin(ctx);
    auto host = std::make_shared<ValidatorHost>();
    host->versionAnswer = 0;
    std::string error;
    ctx.where("creating with a host that answers 0 to audioMasterVersion");
    auto instance = plugin.tryCreate(host, error);
    if (!instance) {
        ctx.detail("no instance, as a plug-in that needs a 2.4 host should answer");
        return;
    }
    ctx.where("using the instance created for a version-0 host");
    startInstance(*instance, 44100.0, 256);
    processOnce(ctx, *instance, 256);
    instance->stop();
    ctx.detail("the plug-in made an instance anyway; it works");
}

void unusualOrders(Context& ctx) {
    Plugin plugin(ctx);
    {
        ctx.where("effClose right after creation, without effOpen");
        auto instance = plugin.create();
        instance->close();
    }
    {
        ctx.where("effClose while resumed");
        auto instance = plugin.create();
        startInstance(*instance, 44100.0, 512);
        processOnce(ctx, *instance, 512);
        instance->close();
    }
    {
        ctx.where("resume twice, suspend twice");
        auto instance = plugin.create();
        startInstance(*instance, 44100.0, 512);
        instance->dispatch(effMainsChanged, 0, 1);
        processOnce(ctx, *instance, 512);
        instance->stop();
        instance->stop();
        instance->dispatch(effMainsChanged, 0, 1);
        processOnce(ctx, *instance, 512);
        instance->stop();
    }
    {
        ctx.where("sample rate and block size changed while resumed");
        auto instance = plugin.create();
        startInstance(*instance, 44100.0, 512);
        processOnce(ctx, *instance, 512);
        instance->dispatch(effSetSampleRate, 0, 0, nullptr, 96000.0f);
        instance->dispatch(effSetBlockSize, 0, 64);
        processOnce(ctx, *instance, 64);
        instance->dispatch(effSetBlockSizeAndSampleRate, 0, 1024, nullptr, 22050.0f);
        processOnce(ctx, *instance, 1024);
        instance->stop();
    }
    {
        ctx.where("a block longer than the announced block size");
        auto instance = plugin.create();
        startInstance(*instance, 44100.0, 64);
        processOnce(ctx, *instance, 4096);
        instance->stop();
    }
}

} // namespace

void addLifecycleTests(Registry& r) {
    r.add({"lifecycle.load-time",
           "load the library and create the first instance quickly",
           1,
           0,
           {},
           loadTime});
    r.add({"lifecycle.cycles",
           "1,000 create/resume/process/suspend/destroy cycles",
           1,
           0,
           {},
           cycles});
    r.add({"lifecycle.reload", "load and unload the library 100 times", 1, 0, {}, reload});
    r.add({"lifecycle.version-zero",
           "a host that answers 0 to audioMasterVersion",
           1,
           0,
           {},
           versionZero});
    r.add({"lifecycle.unusual-order",
           "close without open, close while resumed, double resume and suspend, changes while "
           "resumed, a block above the block size",
           1,
           0,
           {},
           unusualOrders});
}

} // namespace halvo::validate
