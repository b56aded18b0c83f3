// Black-box: Halvo.vst3 as a workstation sees it: its parameters, programs and state, the same
// bits as the VST 2.4 binary for the same session, changes at their offsets, MIDI controllers
// and bend through the MIDI mapping, latency, tail, bypass and a mono input.
#include "../TempDir.h"
#include "../unit/EngineSignals.h"
#include "Vst3Fixture.h"
#include "core/Processor.h"
#include "platform/vst3/Vst3Strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace halvo::host;
using namespace halvo::test;

namespace {

struct Shown {
    const char* title;
    ParamID id;
    std::int32_t stepCount;
    std::int32_t flags;
};

TEST_F(Vst3Halvo, ShowsTheProcessorsParametersThenModeBypassAndProgram) {
    using P = halvo::vst3::ParameterInfo;
    const Shown expected[] = {
        {"Vol", 0, 0, P::kCanAutomate},
        {"Bal", 1, 0, P::kCanAutomate},
        {"Mod", 2, 4, P::kCanAutomate},
        {"BndRng", 3, 12, P::kCanAutomate},
        {"Mix", 4, 0, P::kCanAutomate},
        {"Pitch", 5, 24, P::kCanAutomate},
        {"Formant", 6, 0, P::kCanAutomate},
        {"Robot", 7, 1, P::kCanAutomate},
        {"Mode", 8, 1, P::kCanAutomate | P::kIsList},
        {"Bypass", 9, 1, P::kCanAutomate | P::kIsBypass},
        {"Program", 10, 15, P::kIsList | P::kIsProgramChange},
    };
    ASSERT_EQ(plugin->parameterCount(), static_cast<std::int32_t>(std::size(expected)));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& p = plugin->allParameters()[i];
        EXPECT_EQ(p.title, expected[i].title);
        EXPECT_EQ(p.id, expected[i].id) << p.title;
        EXPECT_EQ(p.stepCount, expected[i].stepCount) << p.title;
        EXPECT_EQ(p.flags, expected[i].flags) << p.title;
    }
    // The hidden rest: one per MIDI controller and the bend, which the mapping names.
    EXPECT_EQ(plugin->allParameters().size(), std::size(expected) + 129);
    EXPECT_EQ(plugin->midiMapping(26), 1026);
    EXPECT_EQ(plugin->midiMapping(129), 1128);
    EXPECT_EQ(plugin->midiMapping(128), -1); // aftertouch moves nothing
}

TEST_F(Vst3Halvo, DisplayStringsAndParsingFollowTheProcessor) {
    struct Case {
        ParamID id;
        double value;
        const char* text;
    };
    const Case cases[] = {{5, 0.0, "-12"}, {6, 0.5, "0"},       {4, 1.0, "100"},
                          {7, 1.0, "on"},  {8, 0.0, "Classic"}, {8, 1.0, "Precise"},
                          {9, 1.0, "on"},  {1026, 1.0, "127"},  {1128, 0.0, "0"}};
    IEditController* c = plugin->controller();
    for (const Case& k : cases) {
        String128 text{};
        ASSERT_EQ(c->getParamStringByValue(k.id, k.value, text), kResultOk) << k.id;
        char utf8[128];
        toUtf8(text, 128, utf8, sizeof utf8);
        EXPECT_STREQ(utf8, k.text) << k.id;
        ParamValue back = -1.0;
        ASSERT_EQ(c->getParamValueByString(k.id, text, back), kResultOk) << k.id;
        EXPECT_NEAR(back, k.value, 1e-6) << k.id;
    }
    EXPECT_DOUBLE_EQ(c->normalizedParamToPlain(5, 0.75), 18.0);
    EXPECT_DOUBLE_EQ(c->plainParamToNormalized(10, 3.0), 0.2);
}

TEST_F(Vst3Halvo, ProgramsAreAListAndAProgramChangeParameter) {
    ASSERT_EQ(plugin->programCount(), 16);
    start();
    const std::int32_t pitch = param("Pitch");
    std::vector<float> pitchOf(16);
    for (std::int32_t p = 0; p < 16; ++p) {
        EXPECT_FALSE(plugin->programName(p).empty());
        ASSERT_TRUE(plugin->setProgram(p));
        std::vector<float> in(64, 0.0f), out0(64), out1(64);
        const float* inputs[] = {in.data(), in.data()};
        float* outputs[] = {out0.data(), out1.data()};
        plugin->process(inputs, outputs, 64, nullptr, 0);
        EXPECT_EQ(plugin->currentProgram(), p);
        pitchOf[static_cast<std::size_t>(p)] = plugin->getParameter(pitch);
    }
    // The program change reached the processor, which told the host the program's values.
    EXPECT_NE(pitchOf[0], pitchOf[4]);
    bool reported = false;
    auto& out = plugin->lastOutputChanges();
    for (int32 q = 0; q < out.getParameterCount(); ++q) {
        reported = reported || out.getParameterData(q)->getParameterId() == 5;
    }
    EXPECT_TRUE(reported);
}

// The VST 2.4 binary and the bundle, one session each: same program, Mode Classic, Mix 100 %,
// MIDI notes, controllers and bend at offsets, a parameter changed between blocks.
std::vector<float> session(Plugin& p, bool classic) {
    std::string error;
    EXPECT_TRUE(p.start(kRate, 512, error)) << error;
    EXPECT_TRUE(p.setProgram(2));
    if (classic) {
        p.setParameter(p.findParameter("Mode"), 0.0f);
    }
    p.setParameter(p.findParameter("Mix"), 1.0f);
    const std::vector<float> voice = voiceLike(150.0, 2 * kRate, 20.0);
    std::vector<float> out0(voice.size()), out1(voice.size());
    for (std::size_t at = 0, block = 0; at < voice.size(); at += 512, ++block) {
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(512, voice.size() - at));
        std::vector<MidiMessage> midi;
        if (block == 10) {
            midi = {{17, {0x90, 60, 90}}, {200, {0xE0, 0x00, 0x50}}, {300, {0xB0, 26, 100}}};
        } else if (block == 60) {
            midi = {{5, {0xE0, 0x7F, 0x1F}}, {400, {0x80, 60, 0}}, {450, {0xB0, 29, 10}}};
        }
        if (block == 90) {
            p.setParameter(p.findParameter("Formant"), 0.8f);
        }
        const float* inputs[] = {voice.data() + at, voice.data() + at};
        float* outputs[] = {out0.data() + at, out1.data() + at};
        p.process(inputs, outputs, n, midi.data(), static_cast<std::int32_t>(midi.size()));
    }
    out0.insert(out0.end(), out1.begin(), out1.end());
    return out0;
}

TEST_F(Vst3Halvo, GivesTheBitsOfTheVst2BinaryForTheSameSession) {
    std::string error;
    auto vst2 = openPlugin(HALVO_PLUGIN_PATH, error);
    ASSERT_TRUE(vst2) << error;
    const std::vector<float> reference = session(*vst2, false);
    const std::vector<float> ours = session(*plugin, true);
    ASSERT_EQ(reference.size(), ours.size());
    EXPECT_EQ(std::memcmp(reference.data(), ours.data(), ours.size() * sizeof(float)), 0);
}

// A change at offset k of a block acts as if the block had been cut at k and the parameter set
// in between, as the VST 2.4 binary shows when its host does just that.
TEST_F(Vst3Halvo, AParameterChangeActsAtItsOffset) {
    std::string error;
    auto vst2 = openPlugin(HALVO_PLUGIN_PATH, error);
    ASSERT_TRUE(vst2) << error;
    ASSERT_TRUE(vst2->start(kRate, 512, error)) << error;
    start();
    plugin->setParameter(param("Mode"), 0.0f);
    const std::vector<float> voice = voiceLike(130.0, 40 * 512);
    std::vector<float> a0(voice.size()), a1(voice.size()), b0(voice.size()), b1(voice.size());
    const std::int32_t offsets[] = {300, 1, 511, 64};
    for (std::size_t block = 0; block < 40; ++block) {
        const std::size_t at = block * 512;
        const std::int32_t k = offsets[block % 4];
        const float value = static_cast<float>(block % 5) / 4.0f;
        // The bundle: one block with the change inside.
        plugin->queueChange(5, k, value);
        const float* in[] = {voice.data() + at, voice.data() + at};
        float* outB[] = {b0.data() + at, b1.data() + at};
        plugin->process(in, outB, 512, nullptr, 0);
        // The binary: the block cut at k.
        float* outA[] = {a0.data() + at, a1.data() + at};
        vst2->process(in, outA, k, nullptr, 0);
        vst2->setParameter(5, value);
        const float* in2[] = {voice.data() + at + k, voice.data() + at + k};
        float* outA2[] = {a0.data() + at + k, a1.data() + at + k};
        vst2->process(in2, outA2, 512 - k, nullptr, 0);
    }
    EXPECT_EQ(std::memcmp(a0.data(), b0.data(), a0.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(a1.data(), b1.data(), a1.size() * sizeof(float)), 0);
}

TEST_F(Vst3Halvo, StateIsTheTextChunkBothFormatsRead) {
    std::string error;
    auto vst2 = openPlugin(HALVO_PLUGIN_PATH, error);
    ASSERT_TRUE(vst2) << error;
    plugin->setParameter(param("Pitch"), 0.25f);
    plugin->setParameter(param("Robot"), 1.0f);
    const std::vector<unsigned char> state = plugin->saveState();
    ASSERT_GT(state.size(), 1000u);
    // The bundle's state loads into the binary and back, values and all.
    ASSERT_TRUE(vst2->loadState(state));
    EXPECT_FLOAT_EQ(vst2->getParameter(vst2->findParameter("Pitch")), 0.25f);
    EXPECT_FLOAT_EQ(vst2->getParameter(vst2->findParameter("Robot")), 1.0f);
    vst2->setParameter(vst2->findParameter("Formant"), 0.75f);
    auto fresh = Vst3Plugin::open(HALVO_VST3_BUNDLE, error);
    ASSERT_TRUE(fresh) << error;
    ASSERT_TRUE(fresh->loadState(vst2->saveState()));
    EXPECT_FLOAT_EQ(fresh->getParameter(fresh->findParameter("Formant")), 0.75f);
    EXPECT_FLOAT_EQ(fresh->getParameter(fresh->findParameter("Pitch")), 0.25f);
    // The current program travels in the bundle's state, as hosts keep nothing beside it.
    ASSERT_TRUE(fresh->setProgram(3));
    ASSERT_TRUE(plugin->loadState(fresh->saveState()));
    EXPECT_EQ(plugin->currentProgram(), 3);
    // So do the bypass, after the chunk where the binary does not look, and the Mode.
    fresh->setParameter(fresh->findParameter("Bypass"), 1.0f);
    ASSERT_TRUE(vst2->loadState(fresh->saveState()));
    ASSERT_TRUE(plugin->loadState(fresh->saveState()));
    EXPECT_EQ(plugin->getParameter(param("Bypass")), 1.0f);
    ASSERT_TRUE(plugin->loadState(vst2->saveState()));
    EXPECT_EQ(plugin->getParameter(param("Bypass")), 0.0f);
    fresh->setParameter(fresh->findParameter("Mode"), 1.0f);
    ASSERT_TRUE(plugin->loadState(fresh->saveState()));
    EXPECT_EQ(plugin->getParameter(param("Mode")), 1.0f);
}

TEST_F(Vst3Halvo, ReportsTheProcessorsLatencyAndATailThatCoversIt) {
    start();
    // The aligned processor's figure for the Mode in force, not the VST 2.4 plug-in's 675.
    for (const halvo::Mode mode : {halvo::Mode::Precise, halvo::Mode::Classic}) {
        halvo::Processor reference;
        reference.setMode(mode);
        reference.setSampleRate(kVst3Rate);
        plugin->setParameter(param("Mode"), mode == halvo::Mode::Precise ? 1.0f : 0.0f);
        std::vector<float> silence(512), out0(512), out1(512);
        const float* in[] = {silence.data(), silence.data()};
        float* out[] = {out0.data(), out1.data()};
        plugin->process(in, out, 512, nullptr, 0); // the Mode takes effect with a block
        EXPECT_EQ(plugin->latency(), reference.latency());
        EXPECT_GT(plugin->processor()->getTailSamples(),
                  static_cast<std::uint32_t>(reference.latency()));
    }
}

// Bypassed, the output is the input delayed by the latency, so that a compensating host keeps
// its alignment; the latency stays what it was.
TEST_F(Vst3Halvo, BypassKeepsTheLatency) {
    start();
    const std::int32_t latency = plugin->latency();
    plugin->setParameter(param("Bypass"), 1.0f);
    const std::vector<float> left = harmonicTone(220.0, 8 * 512, 3);
    std::vector<float> right(left.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        right[i] = -0.5f * left[i];
    }
    std::vector<float> out0(left.size()), out1(left.size());
    for (std::size_t at = 0; at < left.size(); at += 512) {
        const float* in[] = {left.data() + at, right.data() + at};
        float* out[] = {out0.data() + at, out1.data() + at};
        plugin->process(in, out, 512, nullptr, 0);
    }
    EXPECT_EQ(plugin->latency(), latency);
    for (std::size_t i = 0; i < left.size(); ++i) {
        const float wantL = i < static_cast<std::size_t>(latency) ? 0.0f : left[i - latency];
        const float wantR = i < static_cast<std::size_t>(latency) ? 0.0f : right[i - latency];
        ASSERT_EQ(out0[i], wantL) << i;
        ASSERT_EQ(out1[i], wantR) << i;
    }
}

// Switching the bypass on and off mid-play crossfades: no step at the switch is much larger
// than the steps of steady play, processed or dry.
TEST_F(Vst3Halvo, BypassSwitchesWithoutAClick) {
    start();
    plugin->setParameter(param("Pitch"), 1.0f); // an octave up: processed and dry differ
    constexpr std::size_t kBlocks = 40, kOn = 20, kOff = 30;
    const std::vector<float> tone = harmonicTone(220.0, kBlocks * kVst3Block, 3);
    std::vector<float> out0(tone.size()), out1(tone.size());
    for (std::size_t b = 0; b < kBlocks; ++b) {
        if (b == kOn || b == kOff) {
            plugin->setParameter(param("Bypass"), b == kOn ? 1.0f : 0.0f);
        }
        const std::size_t at = b * kVst3Block;
        const float* in[] = {tone.data() + at, tone.data() + at};
        float* out[] = {out0.data() + at, out1.data() + at};
        plugin->process(in, out, kVst3Block, nullptr, 0);
    }
    const auto maxStep = [&](std::size_t from, std::size_t to) {
        float most = 0.0f;
        for (std::size_t i = from; i < to; ++i) {
            most = std::max(most, std::fabs(out0[i] - out0[i - 1]));
        }
        return most;
    };
    const float steady = std::max(maxStep(10 * kVst3Block, kOn * kVst3Block),
                                  maxStep((kOn + 2) * kVst3Block, kOff * kVst3Block));
    ASSERT_GT(steady, 0.0f);
    for (const std::size_t b : {kOn, kOff}) {
        EXPECT_LE(maxStep(b * kVst3Block, (b + 1) * kVst3Block), 1.5f * steady) << "block " << b;
    }
}

// A mono input is heard on both sides: the same output as the stereo input with both sides
// equal.
TEST_F(Vst3Halvo, AMonoInputIsDuplicated) {
    IAudioProcessor* proc = plugin->processor();
    SpeakerArrangement mono = kArrMono;
    SpeakerArrangement stereo = kArrStereo;
    ASSERT_EQ(proc->setBusArrangements(&mono, 1, &stereo, 1), kResultOk);
    SpeakerArrangement now = 0;
    ASSERT_EQ(proc->getBusArrangement(kInput, 0, now), kResultOk);
    EXPECT_EQ(now, kArrMono);
    BusInfo bus{};
    ASSERT_EQ(plugin->component()->getBusInfo(kAudio, kInput, 0, bus), kResultOk);
    EXPECT_EQ(bus.channelCount, 1);

    std::string error;
    auto stereoOne = Vst3Plugin::open(HALVO_VST3_BUNDLE, error);
    ASSERT_TRUE(stereoOne) << error;
    ASSERT_TRUE(stereoOne->start(kVst3Rate, kVst3Block, error)) << error;
    ProcessSetup setup{kRealtime, kSample32, kVst3Block, kVst3Rate};
    ASSERT_EQ(proc->setupProcessing(setup), kResultOk);
    ASSERT_EQ(plugin->component()->setActive(1), kResultOk);
    ASSERT_EQ(proc->setProcessing(1), kResultOk);

    const std::vector<float> voice = voiceLike(140.0, 16 * 512);
    for (std::size_t at = 0; at < voice.size(); at += 512) {
        std::vector<float> in(voice.begin() + at, voice.begin() + at + 512);
        std::vector<float> m0(512), m1(512), s0(512), s1(512);
        ASSERT_EQ(rawBlock(in, nullptr, m0, m1), kResultOk);
        const float* inputs[] = {in.data(), in.data()};
        float* outputs[] = {s0.data(), s1.data()};
        stereoOne->process(inputs, outputs, 512, nullptr, 0);
        ASSERT_EQ(m0, s0) << at;
        ASSERT_EQ(m1, s1) << at;
    }
    proc->setProcessing(0);
    plugin->component()->setActive(0);
}

// The module information hosts read without loading the module says what the factory says.
TEST_F(Vst3Halvo, ModuleInformationAgreesWithTheFactory) {
    const std::string info = TempDir::read(std::filesystem::path(HALVO_VST3_BUNDLE) / "Contents" /
                                           "Resources" / "moduleinfo.json");
    // The class identifier in its published form (its four words), whose bytes the factory
    // gives in this system's order.
    char hex[33];
    uidToHex(Uid::fromWords(0x6A1C93F2, 0x4E0B47D8, 0x9B35C1A7, 0x2D84F60E).bytes, hex);
    EXPECT_EQ(plugin->classId(), hex);
    for (const char* field :
         {"\"CID\": \"6A1C93F24E0B47D89B35C1A72D84F60E\"", "\"Name\": \"Halvo\"",
          "\"Vendor\": \"mernok\"", "\"Category\": \"Audio Module Class\"", "\"Fx\"",
          "\"Pitch Shift\"", "\"Cardinality\": 2147483647"}) {
        EXPECT_NE(info.find(field), std::string::npos) << field;
    }
    EXPECT_EQ(plugin->pluginName(), "Halvo");
}

// The controller map of the settings file beside the module applies to controllers that
// come through the host's MIDI mapping.
TEST(Vst3Settings, TheSettingsFilesControllerMapApplies) {
    TempDir dir;
    const std::filesystem::path bundle = dir.path("Halvo.vst3");
    std::filesystem::copy(HALVO_VST3_BUNDLE, bundle, std::filesystem::copy_options::recursive);
    const std::filesystem::path binary(vst3BinaryPath(bundle.string()));
    ASSERT_FALSE(binary.empty());
    {
        std::ofstream ini(binary.parent_path() / "Halvo.ini");
        ini << "[midicc]\nPitch=1\n";
    }
    std::string error;
    auto plugin = Vst3Plugin::open(bundle.string(), error);
    ASSERT_TRUE(plugin) << error;
    ASSERT_TRUE(plugin->start(kVst3Rate, kVst3Block, error)) << error;
    const std::int32_t pitch = plugin->findParameter("Pitch");
    plugin->setParameter(pitch, 0.5f);
    std::vector<float> in(512, 0.0f), out0(512), out1(512);
    const float* inputs[] = {in.data(), in.data()};
    float* outputs[] = {out0.data(), out1.data()};
    const MidiMessage wheel[] = {{100, {0xB0, 1, 127}}};
    plugin->process(inputs, outputs, 512, wheel, 1);
    EXPECT_EQ(plugin->getParameter(pitch), 1.0f);
    // The host hears of the change from the block's output.
    auto& out = plugin->lastOutputChanges();
    ASSERT_EQ(out.getParameterCount(), 1);
    EXPECT_EQ(out.getParameterData(0)->getParameterId(), 5u);
    // The default assignment of Pitch (controller 26) no longer moves it.
    const MidiMessage old[] = {{0, {0xB0, 26, 0}}};
    plugin->process(inputs, outputs, 512, old, 1);
    EXPECT_EQ(plugin->getParameter(pitch), 1.0f);
}

} // namespace
