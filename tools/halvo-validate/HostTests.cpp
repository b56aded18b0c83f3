// Host behaviour: an automation callback that calls back into the instance, a host that
// answers no time information, and a host that answers 0 to everything but its version.
#include "Harness.h"

namespace halvo::validate {

namespace {

constexpr int kBlock = 256;

// Processes blocks with a controller, a note and a pitch bend in each.
void driveWithMidi(Context& ctx, Instance& instance, int blocks) {
    AudioBuffers buffers(ctx.info.numInputs, ctx.info.numOutputs, kBlock);
    SignalSource source(Signal::Speech, 44100.0, ctx.testSeed);
    const OutputRules rules = outputRules(ctx, true);
    for (int b = 0; b < blocks; ++b) {
        EventList list(3);
        list.addMidi(0, 0xB0, static_cast<unsigned char>(b % 128),
                     static_cast<unsigned char>(ctx.rng.below(128)));
        list.addMidi(kBlock / 3, b % 2 == 0 ? 0x90 : 0x80, 64, 100);
        list.addMidi(kBlock / 2, 0xE0, 0, static_cast<unsigned char>(ctx.rng.below(128)));
        ctx.where("block %d", b);
        processEventsCall(instance, list.vstEvents());
        source.fill(buffers.inputPointers(), ctx.info.numInputs, kBlock);
        buffers.markOutputs();
        processBlock(instance, buffers.inputPointers(), buffers.outputPointers(), kBlock);
        const std::string problem = buffers.checkOutputs(kBlock, rules);
        if (!problem.empty()) {
            fail("block %d: %s", b, problem.c_str());
        }
        if (b % 16 == 0) {
            // A host thread's automation too.
            for (int i = 0; i < ctx.info.numParams; ++i) {
                instance.dispatch(effBeginSetProgram);
                instance.setParameter(i, static_cast<float>(ctx.rng.uniform()));
                instance.dispatch(effEndSetProgram);
            }
        }
    }
}

void automateReentry(Context& ctx) {
    Plugin plugin(ctx);
    auto host = std::make_shared<ValidatorHost>();
    host->reentrantAutomate = true;
    auto instance = plugin.create(host);
    startInstance(*instance, 44100.0, kBlock);
    driveWithMidi(ctx, *instance, ctx.scaled(1000, 100));
    instance->stop();
    ctx.detail("%lld automation callbacks answered with setParameter and getParameter",
               static_cast<long long>(host->reentries.load()));
}

void noTime(Context& ctx) {
    Plugin plugin(ctx);
    auto host = std::make_shared<ValidatorHost>();
    host->answerTime = false;
    auto instance = plugin.create(host);
    startInstance(*instance, 44100.0, kBlock);
    driveWithMidi(ctx, *instance, ctx.scaled(500, 50));
    instance->stop();
    ctx.detail("%lld time requests answered with nothing",
               static_cast<long long>(host->countOf(audioMasterGetTime)));
}

void silentHost(Context& ctx) {
    Plugin plugin(ctx);
    auto host = std::make_shared<ValidatorHost>();
    host->silent = true;
    auto instance = plugin.create(host);
    startInstance(*instance, 44100.0, kBlock);
    driveWithMidi(ctx, *instance, ctx.scaled(300, 30));
    instance->stop();
    ctx.detail("%lld callbacks answered 0", static_cast<long long>(host->callCount()));
}

} // namespace

void addHostTests(Registry& r) {
    r.add({"host.automate-reentry",
           "a host whose audioMasterAutomate calls setParameter and getParameter",
           1,
           0,
           {},
           automateReentry});
    r.add({"host.no-time", "a host whose audioMasterGetTime answers nothing", 1, 0, {}, noTime});
    r.add({"host.silent",
           "a host that answers 0 to every callback but audioMasterVersion",
           1,
           0,
           {},
           silentHost});
}

} // namespace halvo::validate
