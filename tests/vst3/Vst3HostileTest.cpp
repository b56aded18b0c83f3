// Black-box: Halvo.vst3 under a host that gets things wrong: unknown parameter ids, values
// outside 0..1 or NaN, state that is empty, cut short or not ours, bus arrangements it cannot
// take, null buffers and empty blocks, calls out of order. No crash, a refusal where the
// interface has one, nothing lost; and the process call allocates and locks nothing.
#include "../host/AllocationWatch.h"
#include "../unit/EngineSignals.h"
#include "Vst3Fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

using namespace halvo::host;
using namespace halvo::test;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST_F(Vst3Halvo, RefusesUnknownIdsAndValuesOutside0To1) {
    IEditController* c = plugin->controller();
    const ParamValue pitch = c->getParamNormalized(5);
    struct Case {
        ParamID id;
        ParamValue value;
    };
    for (const Case& k : {Case{777, 0.5}, Case{5, 1.5}, Case{5, -0.25}, Case{5, kNaN},
                          Case{1026, kNaN}, Case{0xFFFFFFFFu, 0.5}}) {
        EXPECT_EQ(c->setParamNormalized(k.id, k.value), kInvalidArgument) << k.id << " " << k.value;
    }
    EXPECT_EQ(c->getParamNormalized(5), pitch);
    EXPECT_EQ(c->getParamNormalized(777), 0.0);
    String128 text{};
    EXPECT_EQ(c->getParamStringByValue(777, 0.5, text), kInvalidArgument);
    EXPECT_EQ(c->getParamStringByValue(5, kNaN, text), kInvalidArgument);
    EXPECT_EQ(c->getParamStringByValue(5, 0.5, nullptr), kInvalidArgument);
    halvo::vst3::ParameterInfo info{};
    EXPECT_EQ(c->getParameterInfo(-1, info), kInvalidArgument);
    EXPECT_EQ(c->getParameterInfo(c->getParameterCount(), info), kInvalidArgument);
    EXPECT_TRUE(std::isfinite(c->plainParamToNormalized(5, kNaN)));
}

// Changes for unknown ids, values outside 0..1 and NaN in a block change nothing: the output
// is the one without them.
TEST_F(Vst3Halvo, IgnoresBadParameterChangesInABlock) {
    std::string error;
    auto clean = Vst3Plugin::open(HALVO_VST3_BUNDLE, error);
    ASSERT_TRUE(clean) << error;
    ASSERT_TRUE(clean->start(kVst3Rate, kVst3Block, error)) << error;
    start();
    const std::vector<float> voice = voiceLike(160.0, 8 * 512);
    for (std::size_t at = 0; at < voice.size(); at += 512) {
        plugin->queueChange(777, 10, 0.5);
        plugin->queueChange(5, 20, 3.0);
        plugin->queueChange(6, 30, kNaN);
        plugin->queueChange(1026, 40, -1.0);
        plugin->queueChange(10, 50, kNaN);
        plugin->queueChange(8, 60, 2.0);
        std::vector<float> a0(512), a1(512), b0(512), b1(512);
        const float* in[] = {voice.data() + at, voice.data() + at};
        float* outA[] = {a0.data(), a1.data()};
        float* outB[] = {b0.data(), b1.data()};
        plugin->process(in, outA, 512, nullptr, 0);
        clean->process(in, outB, 512, nullptr, 0);
        ASSERT_EQ(a0, b0) << at;
        ASSERT_EQ(a1, b1) << at;
    }
}

TEST_F(Vst3Halvo, RefusesStateThatIsNotItsOwnAndKeepsWhatItHad) {
    plugin->setParameter(plugin->findParameter("Pitch"), 0.75f);
    const std::vector<unsigned char> before = plugin->saveState();
    ASSERT_FALSE(before.empty());
    std::vector<unsigned char> cut(before.begin(), before.begin() + before.size() / 2);
    std::vector<unsigned char> garbage(before.size(), 0xA5);
    const std::string foreign = "<?xml version=\"1.0\"?><preset name=\"other\"/>";
    for (const auto& state : {std::vector<unsigned char>{}, cut, garbage,
                              std::vector<unsigned char>(foreign.begin(), foreign.end())}) {
        EXPECT_FALSE(plugin->loadState(state)) << state.size();
        EXPECT_EQ(plugin->saveState(), before) << state.size();
    }
    EXPECT_EQ(plugin->component()->setState(nullptr), kInvalidArgument);
    EXPECT_EQ(plugin->component()->getState(nullptr), kInvalidArgument);
}

TEST_F(Vst3Halvo, RefusesBusArrangementsItCannotTake) {
    IAudioProcessor* proc = plugin->processor();
    constexpr SpeakerArrangement k51 = 0x3F;
    struct Case {
        std::vector<SpeakerArrangement> ins, outs;
    };
    const Case cases[] = {{{k51}, {kArrStereo}},
                          {{kArrStereo}, {kArrMono}},
                          {{kArrStereo, kArrStereo}, {kArrStereo}},
                          {{}, {kArrStereo}},
                          {{kArrEmpty}, {kArrStereo}}};
    for (const Case& k : cases) {
        auto ins = k.ins;
        auto outs = k.outs;
        EXPECT_EQ(proc->setBusArrangements(ins.data(), static_cast<int32>(ins.size()), outs.data(),
                                           static_cast<int32>(outs.size())),
                  kResultFalse);
        SpeakerArrangement now = 0;
        ASSERT_EQ(proc->getBusArrangement(kInput, 0, now), kResultOk);
        EXPECT_EQ(now, kArrStereo);
    }
    EXPECT_EQ(proc->setBusArrangements(nullptr, 1, nullptr, 1), kResultFalse);
    SpeakerArrangement now = 0;
    EXPECT_EQ(proc->getBusArrangement(kInput, 1, now), kInvalidArgument);
    BusInfo bus{};
    EXPECT_EQ(plugin->component()->getBusInfo(kAudio, kInput, 1, bus), kInvalidArgument);
    EXPECT_EQ(plugin->component()->getBusInfo(kEvent, kOutput, 0, bus), kInvalidArgument);
    EXPECT_EQ(proc->canProcessSampleSize(kSample64), kResultFalse);
    ProcessSetup setup{kRealtime, kSample32, 512, std::nan("")};
    EXPECT_EQ(proc->setupProcessing(setup), kResultFalse);
    setup = {kRealtime, kSample64, 512, 44100.0};
    EXPECT_EQ(proc->setupProcessing(setup), kResultFalse);
}

TEST_F(Vst3Halvo, SurvivesNullBuffersAndEmptyBlocks) {
    start();
    IAudioProcessor* proc = plugin->processor();
    std::vector<float> a(256, 0.1f), b(256, 0.1f), o0(256), o1(256);
    float* outs[2] = {o0.data(), o1.data()};
    float* halfNull[2] = {o0.data(), nullptr};
    AudioBusBuffers out{};
    out.numChannels = 2;
    ProcessData data{};
    data.symbolicSampleSize = kSample32;
    data.numSamples = 256;
    // No buses, no buffers, null channel arrays and channels, 0 frames, negative frames.
    EXPECT_EQ(proc->process(data), kInvalidArgument);
    data.numOutputs = 1;
    data.outputs = &out;
    EXPECT_EQ(proc->process(data), kInvalidArgument);
    out.channelBuffers32 = halfNull;
    EXPECT_EQ(proc->process(data), kInvalidArgument);
    out.channelBuffers32 = outs;
    data.numSamples = 0;
    EXPECT_EQ(proc->process(data), kResultOk);
    data.numSamples = -5;
    EXPECT_EQ(proc->process(data), kResultOk);
    // No input bus: silence goes in; a parameter flush with no audio still applies.
    data.numSamples = 256;
    EXPECT_EQ(proc->process(data), kResultOk);
    vst3::ParameterChangeList changes;
    changes.add(5, 0, 1.0);
    data.inputParameterChanges = &changes;
    data.numOutputs = 0;
    EXPECT_EQ(proc->process(data), kInvalidArgument);
    EXPECT_EQ(plugin->getParameter(plugin->findParameter("Pitch")), 1.0f);
    // Then an ordinary block still plays.
    std::vector<float> in0 = a, in1 = b;
    EXPECT_EQ(rawBlock(in0, &in1, o0, o1), kResultOk);
}

TEST_F(Vst3Halvo, CallsOutOfOrderAreRefusedOrHarmless) {
    IComponent* comp = plugin->component();
    IAudioProcessor* proc = plugin->processor();
    // Processing before activation plays silence and says so.
    std::vector<float> in0(128, 0.5f), in1(128, 0.5f), o0(128, 1.0f), o1(128, 1.0f);
    EXPECT_EQ(proc->setProcessing(1), kNotInitialized);
    EXPECT_EQ(rawBlock(in0, &in1, o0, o1), kNotInitialized);
    EXPECT_EQ(o0, std::vector<float>(128, 0.0f));
    // Bus changes while active are refused; deactivating twice is harmless.
    ASSERT_EQ(comp->setActive(1), kResultOk);
    SpeakerArrangement mono = kArrMono, stereo = kArrStereo;
    EXPECT_EQ(proc->setBusArrangements(&mono, 1, &stereo, 1), kResultFalse);
    ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
    EXPECT_EQ(proc->setupProcessing(setup), kResultFalse);
    EXPECT_EQ(comp->setActive(0), kResultOk);
    EXPECT_EQ(comp->setActive(0), kResultOk);
    // Initialising again is refused; terminating twice is harmless, and so is what follows.
    EXPECT_EQ(comp->initialize(nullptr), kResultFalse);
    EXPECT_EQ(comp->terminate(), kResultOk);
    EXPECT_EQ(comp->terminate(), kResultOk);
    EXPECT_EQ(plugin->controller()->terminate(), kResultOk);
    EXPECT_EQ(rawBlock(in0, &in1, o0, o1), kNotInitialized);
    EXPECT_EQ(plugin->controller()->createView("no such view"), nullptr);
}

TEST_F(Vst3Halvo, ProcessAllocatesAndLocksNothing) {
    if (!allocationWatchAvailable()) {
        GTEST_SKIP() << "this build brings its own allocator";
    }
    start();
    const std::vector<float> voice = voiceLike(150.0, 32 * 512);
    std::vector<float> out0(512), out1(512);
    std::vector<MidiMessage> midi;
    for (int i = 0; i < 40; ++i) {
        const unsigned char kinds[] = {0x90, 0x80, 0xB0, 0xE0};
        midi.push_back({i * 12, {kinds[i % 4], static_cast<unsigned char>(40 + i), 100}});
    }
    const std::int32_t pitch = plugin->findParameter("Pitch");
    const std::int32_t bypass = plugin->findParameter("Bypass");
    const std::int32_t program = plugin->findParameter("Program");
    // Warm up (the first calls may settle lazily bound symbols).
    for (int k = 0; k < 2; ++k) {
        const float* in[] = {voice.data(), voice.data()};
        float* out[] = {out0.data(), out1.data()};
        plugin->process(in, out, 512, midi.data(), static_cast<std::int32_t>(midi.size()));
    }
    for (std::size_t at = 0; at < voice.size(); at += 512) {
        plugin->setParameter(pitch, static_cast<float>(at % 7) / 6.0f);
        plugin->setParameter(bypass, (at / 512) % 5 == 0 ? 1.0f : 0.0f);
        plugin->setParameter(program, static_cast<float>((at / 512) % 16) / 15.0f);
        plugin->queueChange(6, 100, 0.3);
        plugin->queueChange(6, 300, 0.7);
        plugin->queueChange(1001, 200, 0.5);
        const float* in[] = {voice.data() + at, voice.data() + at};
        float* out[] = {out0.data(), out1.data()};
        startWatch();
        plugin->process(in, out, 512, midi.data(), static_cast<std::int32_t>(midi.size()));
        const WatchCounts counts = stopWatch();
        ASSERT_EQ(counts.allocations, 0) << at;
        ASSERT_EQ(counts.frees, 0) << at;
        ASSERT_EQ(counts.locks, 0) << at;
    }
}

} // namespace

namespace {

// The host's user-interface thread moves parameters, programs, the Mode and the bypass, saves
// and loads state while its audio thread processes: no race (ThreadSanitizer runs this), and
// the output stays finite.
TEST_F(Vst3Halvo, TheUserInterfaceAndAudioThreadsShareNothingUnguarded) {
    start();
    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    bool finite = true;
    std::thread audio([&] {
        const std::vector<float> voice = voiceLike(150.0, 512);
        std::vector<float> out0(512), out1(512);
        const MidiMessage midi[] = {
            {3, {0x90, 60, 100}}, {90, {0xB0, 26, 64}}, {200, {0xE0, 0, 70}}, {400, {0x80, 60, 0}}};
        while (!done.load()) {
            const float* in[] = {voice.data(), voice.data()};
            float* out[] = {out0.data(), out1.data()};
            plugin->process(in, out, 512, midi, 4);
            for (float x : out0) {
                finite = finite && std::isfinite(x);
            }
            ++blocks;
        }
    });
    const std::vector<unsigned char> state = plugin->saveState();
    IEditController* c = plugin->controller();
    for (int i = 0; i < 400; ++i) {
        c->setParamNormalized(static_cast<ParamID>(i % 8), (i % 10) / 9.0);
        c->setParamNormalized(9, i % 2);
        (void)c->getParamNormalized(static_cast<ParamID>(i % 11));
        if (i % 40 == 0) {
            c->setParamNormalized(10, (i / 40 % 16) / 15.0);
            c->setParamNormalized(8, i / 40 % 2);
            (void)plugin->saveState();
            plugin->loadState(state);
            String128 text{};
            c->getParamStringByValue(5, 0.5, text);
        }
    }
    while (blocks.load() < 10) {
        std::this_thread::yield();
    }
    done = true;
    audio.join();
    EXPECT_TRUE(finite);
}

} // namespace
