// MIDI: event lists of every awkward length with deltaFrames far outside the block,
// system-exclusive events of 0 bytes and 1 MB, every controller, pitch-bend extremes, and
// processEvents calls without processReplacing between them.
#include "Harness.h"

namespace halvo::validate {

namespace {

constexpr int kBlock = 512;

void randomMessage(Rng& rng, EventList& list, int delta) {
    const unsigned char channel = static_cast<unsigned char>(rng.below(16));
    const unsigned char a = static_cast<unsigned char>(rng.below(128));
    const unsigned char b = static_cast<unsigned char>(rng.below(128));
    switch (rng.below(10)) {
    case 0:
    case 1:
        list.addMidi(delta, 0x90 | channel, a, b); // note on, velocity 0 too
        break;
    case 2:
        list.addMidi(delta, 0x80 | channel, a, b);
        break;
    case 3:
    case 4:
        list.addMidi(delta, 0xB0 | channel, a, b);
        break;
    case 5: {
        const unsigned char extremes[][2] = {{0, 0}, {127, 127}, {0, 64}, {a, b}};
        const auto& e = extremes[rng.below(4)];
        list.addMidi(delta, 0xE0 | channel, e[0], e[1]);
        break;
    }
    case 6:
        list.addMidi(delta, 0xC0 | channel, a, 0);
        break;
    case 7:
        list.addMidi(delta, 0xD0 | channel, a, 0);
        break;
    case 8:
        list.addMidi(delta, 0xA0 | channel, a, b);
        break;
    default: // system bytes and data bytes where a status belongs
        list.addMidi(
            delta,
            static_cast<unsigned char>(rng.chance(0.5) ? 0xF0 + rng.below(16) : rng.below(128)),
            static_cast<unsigned char>(rng.below(256)), static_cast<unsigned char>(rng.below(256)));
        break;
    }
}

int randomDelta(Rng& rng) {
    switch (rng.below(6)) {
    case 0:
        return 0;
    case 1:
        return kBlock - 1;
    case 2:
        return rng.range(-1000000, 1000000);
    case 3:
        return rng.chance(0.5) ? -1000000 : 1000000;
    default:
        return rng.range(0, kBlock - 1);
    }
}

struct Runner {
    Context& ctx;
    Instance& instance;
    AudioBuffers buffers;
    SignalSource source;
    OutputRules rules;

    Runner(Context& c, Instance& i)
        : ctx(c), instance(i), buffers(c.info.numInputs, c.info.numOutputs, kBlock),
          source(Signal::Speech, 44100.0, c.testSeed), rules(outputRules(c, true)) {}

    void block(const char* after, int frames = kBlock) {
        source.fill(buffers.inputPointers(), ctx.info.numInputs, frames);
        buffers.markOutputs();
        processBlock(instance, buffers.inputPointers(), buffers.outputPointers(), frames);
        const std::string problem = buffers.checkOutputs(frames, rules);
        if (!problem.empty()) {
            fail("after %s: %s", after, problem.c_str());
        }
    }
};

void eventCounts(Context& ctx) {
    Plugin plugin(ctx);
    auto instance = plugin.create();
    startInstance(*instance, 44100.0, kBlock);
    Runner run(ctx, *instance);
    const int counts[] = {0, 1, 599, 600, 601, 1024, 10000};
    const int rounds = ctx.scaled(10, 2);
    int lists = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int count : counts) {
            EventList list(count + 2);
            const bool sorted = round % 2 == 0;
            for (int i = 0; i < count; ++i) {
                const int delta =
                    sorted
                        ? static_cast<int>(static_cast<long long>(i) * kBlock / std::max(count, 1))
                        : randomDelta(ctx.rng);
                randomMessage(ctx.rng, list, delta);
            }
            if (round == 1) {
                list.addSysex(0, 0);
                list.addSysex(randomDelta(ctx.rng), 1 << 20);
            }
            const std::string after = format("a list of %d events (%s deltaFrames%s)", list.size(),
                                             sorted ? "ordered" : "random",
                                             round == 1 ? ", system-exclusive of 0 and 1 MB" : "");
            ctx.where("processEvents with %s", after.c_str());
            processEventsCall(*instance, list.vstEvents());
            ctx.where("processReplacing after %s", after.c_str());
            run.block(after.c_str());
            run.block(after.c_str());
            ++lists;
        }
    }
    ctx.detail("%d lists", lists);
}

void controllers(Context& ctx) {
    Plugin plugin(ctx);
    auto instance = plugin.create();
    startInstance(*instance, 44100.0, kBlock);
    Runner run(ctx, *instance);
    int events = 0;
    for (unsigned char channel : {0, 9, 15}) {
        for (int cc = 0; cc < 128; ++cc) {
            for (unsigned char v : {0, 1, 63, 64, 126, 127}) {
                EventList list(2);
                list.addMidi(0, static_cast<unsigned char>(0xB0 | channel),
                             static_cast<unsigned char>(cc), v);
                list.addMidi(kBlock / 2, static_cast<unsigned char>(0x90 | channel), 60, 100);
                const std::string after =
                    format("controller %d = %d on channel %d", cc, v, channel + 1);
                ctx.where("%s", after.c_str());
                processEventsCall(*instance, list.vstEvents());
                run.block(after.c_str(), 64);
                events += 2;
            }
        }
        for (auto bend : {std::pair<int, int>{0, 0}, {127, 127}, {0, 64}, {127, 0}, {0, 127}}) {
            EventList list(1);
            list.addMidi(0, static_cast<unsigned char>(0xE0 | channel),
                         static_cast<unsigned char>(bend.first),
                         static_cast<unsigned char>(bend.second));
            const std::string after =
                format("pitch bend %d/%d on channel %d", bend.first, bend.second, channel + 1);
            ctx.where("%s", after.c_str());
            processEventsCall(*instance, list.vstEvents());
            for (int b = 0; b < 20; ++b) {
                run.block(after.c_str());
            }
            ++events;
        }
    }
    ctx.detail("%d events", events);
}

void ordering(Context& ctx) {
    Plugin plugin(ctx);
    auto instance = plugin.create();
    startInstance(*instance, 44100.0, kBlock);
    Runner run(ctx, *instance);
    const int rounds = ctx.scaled(200, 20);
    for (int round = 0; round < rounds; ++round) {
        const int calls = ctx.rng.range(1, 4);
        for (int c = 0; c < calls; ++c) {
            EventList list(700);
            const int count = ctx.rng.range(0, 600);
            for (int i = 0; i < count; ++i) {
                randomMessage(ctx.rng, list, randomDelta(ctx.rng));
            }
            ctx.where("round %d: processEvents %d of %d in a row (%d events)", round, c + 1, calls,
                      count);
            processEventsCall(*instance, list.vstEvents());
            if (ctx.rng.chance(0.3)) {
                run.block("a zero-frame block", 0);
            }
        }
        const int frames = ctx.rng.chance(0.2) ? 0 : ctx.rng.range(1, kBlock);
        ctx.where("round %d: processReplacing of %d frames", round, frames);
        run.block(format("%d processEvents calls in a row", calls).c_str(), frames);
    }
    ctx.detail("%d rounds", rounds);
}

} // namespace

void addMidiTests(Registry& r) {
    r.add({"midi.event-counts",
           "lists of 0 to 10,000 events, deltaFrames -10^6 to 10^6, system-exclusive of 0 and 1 "
           "MB",
           1,
           0,
           {},
           eventCounts});
    r.add(
        {"midi.controllers", "all 128 controllers and pitch-bend extremes", 1, 0, {}, controllers});
    r.add({"midi.ordering",
           "processEvents calls without processReplacing, zero-frame blocks",
           1,
           0,
           {},
           ordering});
}

} // namespace halvo::validate
