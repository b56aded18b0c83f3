// Parameters: random setParameter calls with indices around the valid range and values that
// no control would send, between short blocks.
#include "Harness.h"

#include <cmath>
#include <limits>

namespace halvo::validate {

namespace {

float randomValue(Rng& rng) {
    const float inf = std::numeric_limits<float>::infinity();
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                         -std::numeric_limits<float>::quiet_NaN(),
                         inf,
                         -inf,
                         1e-40f,
                         -1e-40f,
                         -0.0f,
                         1.00000012f,
                         -1e-7f,
                         2.0f,
                         -1.0f,
                         1e30f,
                         std::numeric_limits<float>::max(),
                         0.0f,
                         1.0f};
    if (rng.chance(0.6)) {
        return static_cast<float>(rng.uniform());
    }
    return odd[rng.below(sizeof odd / sizeof odd[0])];
}

void randomCalls(Context& ctx) {
    Plugin plugin(ctx);
    auto instance = plugin.create();
    startInstance(*instance, 44100.0, 32);
    constexpr int kBlock = 32;
    AudioBuffers buffers(ctx.info.numInputs, ctx.info.numOutputs, kBlock);
    SignalSource source(Signal::Speech, 44100.0, ctx.testSeed);
    const OutputRules rules = outputRules(ctx, true);
    const int numParams = ctx.info.numParams;
    const bool refusedUnchanged = ctx.strictness() >= 9;
    const bool programsHold = ctx.strictness() >= 9 && ctx.info.numPrograms >= 2;
    const int calls = ctx.scaled(10000, 500);
    int refused = 0;
    for (int n = 0; n < calls; ++n) {
        const int index = ctx.rng.range(-2, numParams + 4);
        const float value = randomValue(ctx.rng);
        const bool valid = index >= 0 && index < numParams;
        const float before = valid ? instance->getParameter(index) : 0.0f;
        ctx.where("call %d: setParameter(%d, %s)", n, index, describeFloat(value).c_str());
        instance->setParameter(index, value);
        if (valid) {
            const float now = instance->getParameter(index);
            if (!(now >= 0.0f && now <= 1.0f)) {
                fail("after setParameter(%d, %s) getParameter answers %s", index,
                     describeFloat(value).c_str(), describeFloat(now).c_str());
            }
            const bool inRange = value >= 0.0f && value <= 1.0f;
            if (!inRange) {
                ++refused;
                if (refusedUnchanged && bitsOf(now) != bitsOf(before)) {
                    fail("setParameter(%d, %s) is outside 0 to 1 but changed the parameter from "
                         "%s to %s",
                         index, describeFloat(value).c_str(), describeFloat(before).c_str(),
                         describeFloat(now).c_str());
                }
            }
        } else if (ctx.strictness() >= 8) {
            const float other = instance->getParameter(index);
            if (!std::isfinite(other)) {
                fail("getParameter(%d), outside the parameters, answers %s", index,
                     describeFloat(other).c_str());
            }
        }
        source.fill(buffers.inputPointers(), ctx.info.numInputs, kBlock);
        buffers.markOutputs();
        processBlock(*instance, buffers.inputPointers(), buffers.outputPointers(), kBlock);
        const std::string problem = buffers.checkOutputs(kBlock, rules);
        if (!problem.empty()) {
            fail("after setParameter(%d, %s): %s", index, describeFloat(value).c_str(),
                 problem.c_str());
        }
        if (programsHold && n % 100 == 99) {
            // The current program holds what was set: leaving it and coming back restores it.
            std::vector<float> values;
            for (int i = 0; i < numParams; ++i) {
                values.push_back(instance->getParameter(i));
            }
            const VstIntPtr program = instance->dispatch(effGetProgram);
            const VstIntPtr other = (program + 1) % ctx.info.numPrograms;
            ctx.where("call %d: program %lld and back to %lld", n, static_cast<long long>(other),
                      static_cast<long long>(program));
            instance->dispatch(effSetProgram, 0, other);
            instance->dispatch(effSetProgram, 0, program);
            for (int i = 0; i < numParams; ++i) {
                if (bitsOf(instance->getParameter(i)) != bitsOf(values[static_cast<size_t>(i)])) {
                    fail("after %d calls, leaving program %lld and coming back changed parameter "
                         "%d from %s to %s: the program does not hold its parameters",
                         n + 1, static_cast<long long>(program), i,
                         describeFloat(values[static_cast<size_t>(i)]).c_str(),
                         describeFloat(instance->getParameter(i)).c_str());
                }
            }
        }
    }
    const std::string all = checkParameters(*instance, numParams);
    if (!all.empty()) {
        fail("at the end: %s", all.c_str());
    }
    instance->stop();
    ctx.detail("%d calls, %d with values outside 0 to 1", calls, refused);
}

} // namespace

void addParameterTests(Registry& r) {
    r.add({"params.random",
           "10,000 random setParameter calls with odd indices and values between 32-frame blocks",
           1, 0, needsParams, randomCalls});
}

} // namespace halvo::validate
