// The slice loop and event queue: slice lengths, the control clock and when events act.
#include "core/ProcessorImpl.h"
#include "formats/vst2/Halvo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace halvo;

namespace {

VstIntPtr VSTCALLBACK countingHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float);
int timeRequests = 0;

VstIntPtr VSTCALLBACK countingHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr value, void*,
                                   float) {
    if (opcode == audioMasterGetTime) {
        ++timeRequests;
        EXPECT_EQ(value, 1536);
    }
    return opcode == audioMasterVersion ? 2400 : 0;
}

// Records every slice with the key gate as the modules see it at the slice's start.
class ProbeModule final : public Module {
public:
    ProbeModule(SynthCore& core) : core(core) { core.core().impl().moduleChain.addModule(this); }
    void setSampleRate(std::int32_t) override {}
    void paramChanged(std::int32_t, float) override {}
    void process(std::int32_t frames, std::int32_t tick) override {
        slices.push_back({frames, tick, read(&core.core().impl().keyAllocator.gate[0]),
                          core.core().impl().sampleCount});
    }
    void clear() override {}

    struct Slice {
        std::int32_t frames;
        std::int32_t tick;
        float gate;
        std::int32_t sampleCountBefore;
    };
    SynthCore& core;
    std::vector<Slice> slices;
};

VstMidiEvent midi(unsigned char status, unsigned char d1, unsigned char d2, VstInt32 delta) {
    VstMidiEvent e{};
    e.type = kVstMidiType;
    e.byteSize = sizeof e;
    e.deltaFrames = delta;
    e.midiData[0] = static_cast<char>(status);
    e.midiData[1] = static_cast<char>(d1);
    e.midiData[2] = static_cast<char>(d2);
    return e;
}

struct EventList {
    explicit EventList(std::vector<VstMidiEvent> list) : events(std::move(list)) {
        storage.resize(sizeof(VstEvents) + events.size() * sizeof(VstEvent*));
        header = reinterpret_cast<VstEvents*>(storage.data());
        header->numEvents = static_cast<VstInt32>(events.size());
        VstEvent** slots = header->events;
        for (size_t i = 0; i < events.size(); ++i) {
            slots[i] = reinterpret_cast<VstEvent*>(&events[i]);
        }
    }
    std::vector<VstMidiEvent> events;
    std::vector<char> storage;
    VstEvents* header = nullptr;
};

struct SliceTest : ::testing::Test {
    std::unique_ptr<Halvo> plugin = std::make_unique<Halvo>(countingHost);
    ProbeModule probe{*plugin};
    std::vector<float> in0 = std::vector<float>(200000, 0.0f);
    std::vector<float> in1 = in0, out0 = in0, out1 = in0;

    void process(VstInt32 frames) {
        float* inputs[] = {in0.data(), in1.data()};
        float* outputs[] = {out0.data(), out1.data()};
        plugin->processReplacing(inputs, outputs, frames);
    }
    std::vector<std::int32_t> sliceLengths() const {
        std::vector<std::int32_t> lengths;
        for (const auto& s : probe.slices) {
            lengths.push_back(s.frames);
        }
        return lengths;
    }
};

TEST_F(SliceTest, TimingFieldsFollowTheRate) {
    struct Case {
        float rate;
        std::int32_t period, slice;
    };
    const Case cases[] = {{44100, 22579, 88},
                          {48000, 24576, 96},
                          {96000, 49152, 192},
                          {192000, 98304, 256},
                          {500, 256, 1}};
    for (const Case& c : cases) {
        plugin->setSampleRate(c.rate);
        EXPECT_EQ(plugin->core().impl().tickPeriod, c.period);
        EXPECT_EQ(plugin->core().impl().tickCountdown, c.period);
        EXPECT_EQ(plugin->core().impl().maxSlice, c.slice);
    }
}

TEST_F(SliceTest, BlocksAreCutIntoControlPeriodSlices) {
    timeRequests = 0;
    process(512);
    EXPECT_EQ(sliceLengths(), (std::vector<std::int32_t>{88, 88, 88, 88, 88, 72}));
    EXPECT_EQ(timeRequests, 6);
    process(0);
    EXPECT_EQ(probe.slices.size(), 6u);
    EXPECT_EQ(timeRequests, 6);
    process(-5);
    EXPECT_EQ(probe.slices.size(), 6u);
}

TEST_F(SliceTest, ControlTicksAverage500PerSecondAndRestartAfterARateChange) {
    process(44100);
    int ticks = 0;
    for (const auto& s : probe.slices) {
        ticks += s.tick;
    }
    EXPECT_NEAR(ticks, 500, 1);
    plugin->setSampleRate(192000.0f);
    probe.slices.clear();
    process(192000);
    ticks = 0;
    for (const auto& s : probe.slices) {
        ticks += s.tick;
    }
    EXPECT_NEAR(ticks, 500, 1);
    // The first tick after a change falls one full period (88.2 samples) later: it is due
    // during the second slice and so runs with the third.
    plugin->setSampleRate(44100.0f);
    probe.slices.clear();
    process(88 * 3);
    EXPECT_EQ(probe.slices[0].tick, 0);
    EXPECT_EQ(probe.slices[1].tick, 0);
    EXPECT_EQ(probe.slices[2].tick, 1);
}

TEST_F(SliceTest, EventsActBetweenSlicesWhenTheirTimeIsReached) {
    // Note on at 0 acts after slice 1; note off at 100 after slice 2 (sampleCount 176).
    EventList list({midi(0x90, 60, 100, 0), midi(0x80, 60, 0, 100)});
    plugin->processEvents(list.header);
    process(512);
    ASSERT_GE(probe.slices.size(), 3u);
    EXPECT_EQ(probe.slices[0].gate, 0.0f);
    EXPECT_GT(probe.slices[1].gate, 0.0f);
    EXPECT_EQ(probe.slices[2].gate, 0.0f);
}

TEST_F(SliceTest, NegativeAndFarFutureDeltasAndLeftoversAtTheNextCall) {
    EventList first({midi(0x90, 60, 127, -50), midi(0x80, 60, 0, 1000000)});
    plugin->processEvents(first.header);
    process(512);
    EXPECT_EQ(probe.slices[0].gate, 0.0f);
    EXPECT_EQ(probe.slices[1].gate, 1.0f); // the negative delta acted after the first slice
    EXPECT_EQ(read(&plugin->core().impl().keyAllocator.gate[0]),
              1.0f); // the far one is still queued
    // The next processEvents dispatches the leftover before storing its own events.
    EventList second({midi(0x90, 64, 127, 0)});
    plugin->processEvents(second.header);
    EXPECT_EQ(read(&plugin->core().impl().keyAllocator.gate[0]), 0.0f);
    EXPECT_EQ(plugin->core().impl().keyAllocator.keys[0], 0);
    process(100);
    EXPECT_EQ(plugin->core().impl().keyAllocator.keys[0], 64);
}

TEST_F(SliceTest, OnlyMidiEventsAreQueuedAndTheQueueNeverOverflows) {
    std::vector<VstMidiEvent> many;
    VstMidiEvent sysex = midi(0xF0, 1, 2, 0);
    sysex.type = kVstSysExType;
    many.push_back(sysex);
    for (int i = 0; i < 1000; ++i) {
        many.push_back(midi(0x90, static_cast<unsigned char>(1 + i % 100), 100, 5));
    }
    EventList list(std::move(many));
    EXPECT_EQ(plugin->processEvents(list.header), 1);
    EXPECT_EQ(plugin->core().impl().writePosition, kEventQueueSize);
    EXPECT_EQ(plugin->core().impl().readPosition, 0);
    EXPECT_EQ(plugin->core().impl().eventQueue[0].bytes[1], 1); // the sysex took no slot
    EXPECT_EQ(plugin->core().impl().maxSlice, 88);
    process(88);
    EXPECT_EQ(plugin->core().impl().readPosition, kEventQueueSize);
}

TEST_F(SliceTest, SampleCountSaturatesInsteadOfWrapping) {
    EventList list({midi(0x90, 60, 127, 0x7fffffff)});
    plugin->processEvents(list.header);
    plugin->core().impl().sampleCount = 0x7fffffff - 100;
    process(512);
    EXPECT_EQ(plugin->core().impl().sampleCount, 0x7fffffff);
    EXPECT_EQ(plugin->core().impl().keyAllocator.keys[0], 60);
}

TEST_F(SliceTest, ControllersReachTheKeyAllocator) {
    EventList list({midi(0x90, 60, 127, 0), midi(0xB0, 64, 127, 0), midi(0x80, 60, 0, 0)});
    plugin->processEvents(list.header);
    process(88);
    EXPECT_EQ(plugin->core().impl().keyAllocator.sustain, 64);
    EXPECT_EQ(read(&plugin->core().impl().keyAllocator.gate[0]), 1.0f); // held over by the pedal
    EventList up({midi(0xB3, 64, 63, 0)});                              // any channel; 63 releases
    plugin->processEvents(up.header);
    process(88);
    EXPECT_EQ(read(&plugin->core().impl().keyAllocator.gate[0]), 0.0f);
    EventList reset({midi(0xB0, 64, 64, 0), midi(0x90, 62, 64, 0), midi(0xB0, 123, 0, 0)});
    plugin->processEvents(reset.header);
    process(88);
    EXPECT_EQ(read(&plugin->core().impl().keyAllocator.gate[0]), 0.0f);
    EXPECT_EQ(plugin->core().impl().keyAllocator.sustain, 64);
    EventList bend({midi(0x90, 60, 100, 0), midi(0xE0, 0, 0, 0)});
    plugin->processEvents(bend.header);
    process(88 * 3);
    EXPECT_FLOAT_EQ(read(&plugin->core().impl().keyAllocator.outPitch[0]),
                    KeyAllocator::pitchOfKey(48));
}

} // namespace
