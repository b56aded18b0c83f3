// Black-box: Halvo.clap loaded by the CLAP test host as a workstation loads it. Its sound
// equals the VST 2.4 build's, its parameters act at their frames, its bypass keeps the
// latency, its state and texts go both ways, it refuses what a host should not do, and no call
// of either side is made on the wrong thread.
#include "../host/AllocationWatch.h"
#include "../unit/EngineSignals.h"
#include "core/Processor.h"
#include "host/ClapHost.h"
#include "host/VstHost.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace halvo;
using namespace halvo::host;

namespace {

constexpr clap::Id kMixId = 4, kPitchId = 5, kFormantId = 6, kRobotId = 7, kModeParam = 8,
                   kBypassParam = 9, kProgramParam = 10;

std::unique_ptr<ClapPlugin> openHalvo(const ClapHostOptions& options = {}) {
    std::string error;
    auto module = ClapModule::load(HALVO_CLAP_PATH, error);
    EXPECT_TRUE(module) << error;
    if (!module) {
        return nullptr;
    }
    auto plugin = ClapPlugin::create(module, options, error);
    EXPECT_TRUE(plugin) << error;
    return plugin;
}

clap::EventParamValue paramAt(clap::Id id, double value, std::uint32_t time = 0) {
    clap::EventParamValue e{};
    e.header = {sizeof e, time, clap::kCoreEventSpace, clap::kEventParamValue, 0};
    e.paramId = id;
    e.noteId = -1;
    e.portIndex = e.channel = e.key = -1;
    e.value = value;
    return e;
}

clap::EventMidi midiAt(std::uint32_t time, unsigned char a, unsigned char b, unsigned char c) {
    clap::EventMidi e{};
    e.header = {sizeof e, time, clap::kCoreEventSpace, clap::kEventMidi, 0};
    e.data[0] = a;
    e.data[1] = b;
    e.data[2] = c;
    return e;
}

clap::EventNote noteAt(std::uint32_t time, bool on, std::int16_t key, double velocity,
                       std::int16_t channel = 0) {
    clap::EventNote e{};
    e.header = {sizeof e, time, clap::kCoreEventSpace,
                on ? clap::kEventNoteOn : clap::kEventNoteOff, 0};
    e.noteId = -1;
    e.portIndex = 0;
    e.channel = channel;
    e.key = key;
    e.velocity = velocity;
    return e;
}

// A block's audio: the input is a voice, the output separate or the input itself.
struct Block {
    explicit Block(const std::vector<float>& voice, size_t at, int frames) {
        l.assign(voice.begin() + at, voice.begin() + at + frames);
        r = l;
        o0.resize(frames);
        o1.resize(frames);
        in[0] = l.data();
        in[1] = r.data();
        out[0] = o0.data();
        out[1] = o1.data();
    }
    std::vector<float> l, r, o0, o1;
    const float* in[2] = {};
    float* out[2] = {};
};

struct Session {
    int block;
    std::vector<std::pair<int, float>> params; // set before the block
    std::vector<MidiMessage> midi;
};

// A session that moves everything MIDI and the parameters can move.
std::vector<Session> scriptedSession() {
    std::vector<Session> s;
    s.push_back({0, {{4, 1.0f}, {5, 0.75f}}, {}});
    s.push_back({5, {}, {{37, {0x90, 57, 100}}}});
    s.push_back({12, {}, {{3, {0xE0, 0x10, 0x50}}, {200, {0xB0, 64, 127}}}});
    s.push_back({20, {{6, 0.3f}}, {{0, {0x80, 57, 0}}, {90, {0x90, 62, 80}}}});
    s.push_back({27, {{7, 1.0f}}, {{300, {0xB0, 64, 0}}, {301, {0x80, 62, 64}}}});
    s.push_back({33, {{7, 0.0f}, {5, 0.2f}}, {{11, {0xB0, 26, 90}}}}); // Pitch's controller
    s.push_back({40, {}, {{0, {0x90, 45, 1}}, {500, {0x80, 45, 0}}}});
    return s;
}

constexpr int kBlock = 512;
constexpr int kBlocks = 48;

std::vector<float> renderVst(const std::vector<float>& voice) {
    std::string error;
    auto library = PluginLibrary::load(HALVO_VST2_PATH, error);
    EXPECT_TRUE(library) << error;
    auto plugin = PluginInstance::create(*library, std::make_shared<HostState>(), error);
    EXPECT_TRUE(plugin) << error;
    plugin->start(44100.0f, kBlock);
    std::vector<float> out;
    const auto session = scriptedSession();
    for (int b = 0; b < kBlocks; ++b) {
        for (const Session& s : session) {
            if (s.block != b) {
                continue;
            }
            for (auto [index, value] : s.params) {
                plugin->setParameter(index, value);
            }
            std::vector<std::array<unsigned char, 3>> bytes;
            std::vector<VstInt32> frames;
            for (const MidiMessage& m : s.midi) {
                bytes.push_back({m.bytes[0], m.bytes[1], m.bytes[2]});
                frames.push_back(m.frame);
            }
            plugin->sendMidi(bytes, frames);
        }
        Block io(voice, static_cast<size_t>(b) * kBlock, kBlock);
        float* in[2] = {io.l.data(), io.r.data()};
        plugin->processReplacing(in, io.out, kBlock);
        EXPECT_EQ(io.o0, io.o1);
        out.insert(out.end(), io.o0.begin(), io.o0.end());
    }
    return out;
}

std::vector<float> renderClap(const std::vector<float>& voice, std::uint32_t dialect, bool inPlace,
                              bool hostExtras) {
    ClapHostOptions options;
    options.dialect = dialect;
    options.offerThreadCheck = hostExtras;
    options.offerGui = hostExtras;
    auto plugin = openHalvo(options);
    std::string error;
    EXPECT_TRUE(plugin->start(44100.0, kBlock, error)) << error;
    plugin->setParameter(plugin->findParameter("Mode"), 0.0f); // Classic, the VST 2.4 engine
    std::vector<float> out;
    const auto session = scriptedSession();
    for (int b = 0; b < kBlocks; ++b) {
        std::vector<MidiMessage> midi;
        for (const Session& s : session) {
            if (s.block == b) {
                for (auto [index, value] : s.params) {
                    plugin->setParameter(
                        plugin->findParameter(std::array{"Vol", "Bal", "Mod", "BndRng", "Mix",
                                                         "Pitch", "Formant", "Robot"}[index]),
                        value);
                }
                midi = s.midi;
            }
        }
        Block io(voice, static_cast<size_t>(b) * kBlock, kBlock);
        float* same[2] = {io.l.data(), io.r.data()};
        plugin->process(io.in, inPlace ? same : io.out, kBlock, midi.data(),
                        static_cast<std::int32_t>(midi.size()));
        const std::vector<float>& left = inPlace ? io.l : io.o0;
        out.insert(out.end(), left.begin(), left.end());
    }
    EXPECT_TRUE(plugin->violations().empty()) << plugin->violations().front();
    return out;
}

} // namespace

// Mode Classic at Mix 100 %: the CLAP build gives the VST 2.4 build's bits, with MIDI sent
// as MIDI or as CLAP notes, into separate buffers or in place.
TEST(HalvoClap, GivesTheVst2BuildsBitsOverAScriptedSession) {
    const std::vector<float> voice = test::voiceLike(110.0, kBlocks * kBlock, 20.0);
    const std::vector<float> vst = renderVst(voice);
    struct Case {
        std::uint32_t dialect;
        bool inPlace;
        bool hostExtras; // thread-check and the editor's extensions offered
    };
    for (const Case c :
         {Case{clap::kNoteDialectMidi, false, true}, Case{clap::kNoteDialectClap, false, true},
          Case{clap::kNoteDialectMidi, true, true}, Case{clap::kNoteDialectMidi, false, false}}) {
        const std::vector<float> out = renderClap(voice, c.dialect, c.inPlace, c.hostExtras);
        ASSERT_EQ(out.size(), vst.size());
        size_t firstDiff = out.size();
        for (size_t i = 0; i < out.size() && firstDiff == out.size(); ++i) {
            if (std::memcmp(&out[i], &vst[i], sizeof(float)) != 0) {
                firstDiff = i;
            }
        }
        EXPECT_EQ(firstDiff, out.size()) << "dialect " << c.dialect << " in place " << c.inPlace;
    }
}

struct Halvo : ::testing::Test {
    void SetUp() override {
        plugin = openHalvo();
        ASSERT_TRUE(plugin);
    }
    void TearDown() override {
        if (plugin) {
            const auto seen = plugin->violations();
            EXPECT_TRUE(seen.empty()) << seen.front();
        }
    }
    void start(int maxBlock = kBlock) {
        std::string error;
        ASSERT_TRUE(plugin->start(44100.0, maxBlock, error)) << error;
    }
    const clap::PluginParams& params() const {
        return *plugin->extension<clap::PluginParams>(clap::kExtParams);
    }
    double value(clap::Id id) {
        double v = -1.0;
        EXPECT_TRUE(params().getValue(plugin->plugin(), id, &v));
        return v;
    }
    std::unique_ptr<ClapPlugin> plugin;
};

TEST_F(Halvo, ShowsItsPortsParametersAndExtensions) {
    EXPECT_EQ(plugin->pluginName(), "Halvo");
    EXPECT_STREQ(plugin->descriptor()->vendor, "mernok");
    for (const char* id : {clap::kExtAudioPorts, clap::kExtNotePorts, clap::kExtParams,
                           clap::kExtState, clap::kExtLatency, clap::kExtTail, clap::kExtRender,
                           clap::kExtGui, clap::kExtTimerSupport, clap::kExtPosixFdSupport}) {
#if defined(_WIN32)
        if (std::string_view(id) == clap::kExtPosixFdSupport) {
            continue;
        }
#endif
        EXPECT_NE(plugin->getExtension(id), nullptr) << id;
    }
    const auto* audio = plugin->extension<clap::PluginAudioPorts>(clap::kExtAudioPorts);
    for (bool input : {true, false}) {
        ASSERT_EQ(audio->count(plugin->plugin(), input), 1u);
        clap::AudioPortInfo info{};
        ASSERT_TRUE(audio->get(plugin->plugin(), 0, input, &info));
        EXPECT_EQ(info.channelCount, 2u);
        EXPECT_STREQ(info.portType, clap::kPortStereo);
        EXPECT_EQ(info.inPlacePair, info.id);
        EXPECT_NE(info.flags & clap::kAudioPortIsMain, 0u);
    }
    const auto* notes = plugin->extension<clap::PluginNotePorts>(clap::kExtNotePorts);
    clap::NotePortInfo note{};
    ASSERT_TRUE(notes->get(plugin->plugin(), 0, true, &note));
    EXPECT_EQ(note.supportedDialects, clap::kNoteDialectClap | clap::kNoteDialectMidi);

    const std::vector<clap::ParamInfo> all = plugin->params();
    const char* names[] = {"Vol",     "Bal",   "Mod",  "BndRng", "Mix",    "Pitch",
                           "Formant", "Robot", "Mode", "Bypass", "Program"};
    ASSERT_EQ(all.size(), std::size(names));
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].id, i);
        EXPECT_STREQ(all[i].name, names[i]);
        EXPECT_NE(all[i].flags & clap::kParamIsAutomatable, 0u);
    }
    EXPECT_EQ(all[kPitchId].maxValue, 24.0); // 25 steps, ±12 semitones
    EXPECT_NE(all[kPitchId].flags & clap::kParamIsStepped, 0u);
    EXPECT_EQ(all[kMixId].flags & clap::kParamIsStepped, 0u);
    EXPECT_NE(all[kBypassParam].flags & clap::kParamIsBypass, 0u);
    EXPECT_EQ(all[kProgramParam].maxValue, 15.0);
    EXPECT_EQ(plugin->programCount(), 16);
    EXPECT_EQ(plugin->programName(0), "MaleToFemale");
    const auto* render = plugin->extension<clap::PluginRender>(clap::kExtRender);
    EXPECT_FALSE(render->hasHardRealtimeRequirement(plugin->plugin()));
    EXPECT_TRUE(render->set(plugin->plugin(), clap::kRenderOffline));
    EXPECT_TRUE(render->set(plugin->plugin(), clap::kRenderRealtime));
    EXPECT_FALSE(render->set(plugin->plugin(), 7));
    // The aligned processor's figure for the Mode a new instance starts on, not the VST 2.4
    // plug-in's 675.
    halvo::Processor reference;
    reference.setSampleRate(44100);
    EXPECT_EQ(plugin->latency(), reference.latency());
    EXPECT_GT(plugin->extension<clap::PluginTail>(clap::kExtTail)->get(plugin->plugin()),
              static_cast<std::uint32_t>(reference.latency()));
}

TEST_F(Halvo, ParameterTextGoesBothWays) {
    struct Case {
        clap::Id id;
        double value;
        const char* text;
    };
    const Case cases[] = {
        {kPitchId, 24.0, "12 st"},
        {kPitchId, 0.0, "-12 st"},
        {kMixId, 1.0, "100 %"},
        {kRobotId, 1.0, "on"},
        {kModeParam, 1.0, "Precise"},
        {kBypassParam, 0.0, "off"},
        {kProgramParam, 0.0, "MaleToFemale"},
    };
    for (const Case& c : cases) {
        char text[128] = {};
        ASSERT_TRUE(params().valueToText(plugin->plugin(), c.id, c.value, text, sizeof text));
        EXPECT_STREQ(text, c.text) << c.id;
        double back = -1.0;
        ASSERT_TRUE(params().textToValue(plugin->plugin(), c.id, text, &back)) << text;
        EXPECT_EQ(back, c.value) << text;
    }
    double v = 0.0;
    char text[16];
    EXPECT_FALSE(params().getValue(plugin->plugin(), 99, &v));
    EXPECT_FALSE(params().valueToText(plugin->plugin(), 99, 0.0, text, sizeof text));
    EXPECT_FALSE(params().textToValue(plugin->plugin(), kModeParam, "loud", &v));
    ASSERT_TRUE(params().textToValue(plugin->plugin(), kProgramParam, "16", &v));
    EXPECT_EQ(v, 15.0);
    EXPECT_FALSE(params().textToValue(plugin->plugin(), kProgramParam, "17", &v));
    EXPECT_FALSE(params().valueToText(plugin->plugin(), kMixId,
                                      std::numeric_limits<double>::quiet_NaN(), text, 16));
}

// A parameter event at frame 200 acts exactly where a host that cut the block there would
// have set it.
TEST_F(Halvo, ParameterEventsActAtTheirFrame) {
    start();
    auto cut = openHalvo();
    std::string error;
    ASSERT_TRUE(cut->start(44100.0, kBlock, error)) << error;
    const std::vector<float> voice = test::voiceLike(150.0, 8 * kBlock, 10.0);
    for (int b = 0; b < 8; ++b) {
        Block whole(voice, static_cast<size_t>(b) * kBlock, kBlock);
        Block parts(voice, static_cast<size_t>(b) * kBlock, kBlock);
        if (b == 3) {
            const auto e = paramAt(kPitchId, 20.0, 200), f = paramAt(kRobotId, 1.0, 300);
            plugin->processEvents(whole.in, whole.out, kBlock, {&e.header, &f.header});
            const float* in1[2] = {parts.l.data(), parts.r.data()};
            float* out1[2] = {parts.o0.data(), parts.o1.data()};
            cut->processEvents(in1, out1, 200, {});
            const auto e0 = paramAt(kPitchId, 20.0, 0), f0 = paramAt(kRobotId, 1.0, 100);
            const float* in2[2] = {parts.l.data() + 200, parts.r.data() + 200};
            float* out2[2] = {parts.o0.data() + 200, parts.o1.data() + 200};
            cut->processEvents(in2, out2, kBlock - 200, {&e0.header, &f0.header});
        } else {
            plugin->processEvents(whole.in, whole.out, kBlock, {});
            cut->processEvents(parts.in, parts.out, kBlock, {});
        }
        ASSERT_EQ(whole.o0, parts.o0) << "block " << b;
    }
    EXPECT_EQ(value(kPitchId), 20.0);
    EXPECT_TRUE(cut->violations().empty());
}

// Bypassed, Halvo passes its input delayed by the latency it reports, which stays.
TEST_F(Halvo, BypassKeepsTheLatency) {
    start();
    const std::int32_t latency = plugin->latency();
    const std::vector<float> voice = test::voiceLike(200.0, 8 * kBlock, 0.0);
    std::vector<float> out;
    for (int b = 0; b < 8; ++b) {
        Block io(voice, static_cast<size_t>(b) * kBlock, kBlock);
        const auto on = paramAt(kBypassParam, 1.0, 0);
        plugin->processEvents(io.in, io.out, kBlock, {&on.header});
        out.insert(out.end(), io.o0.begin(), io.o0.end());
    }
    EXPECT_EQ(plugin->latency(), latency);
    EXPECT_EQ(value(kBypassParam), 1.0);
    for (size_t k = 64; k < out.size(); ++k) { // after the fade
        const float want = k >= static_cast<size_t>(latency) ? voice[k - latency] : 0.0f;
        ASSERT_EQ(out[k], want) << k;
    }
}

// MIDI controllers that the map routes to a parameter reach the host as output events, like
// the editor's edits, which arrive between begin and end gestures through a flush.
TEST_F(Halvo, AutomationReachesTheHost) {
    start();
    Block io(test::voiceLike(120.0, kBlock), 0, kBlock);
    const auto cc = midiAt(100, 0xB0, 26, 127); // Pitch's default controller
    plugin->processEvents(io.in, io.out, kBlock, {&cc.header});
    bool sawPitch = false;
    for (const ClapOutputEvent& e : plugin->outputEvents()) {
        sawPitch |= e.type == clap::kEventParamValue && e.paramId == kPitchId && e.value == 24.0;
    }
    EXPECT_TRUE(sawPitch);
    EXPECT_EQ(value(kPitchId), 24.0);

    // A program change tells the host every parameter's new value.
    const auto program = paramAt(kProgramParam, 1.0, 10);
    plugin->processEvents(io.in, io.out, kBlock, {&program.header});
    EXPECT_EQ(value(kProgramParam), 1.0);
    EXPECT_EQ(plugin->outputEvents().size(), 8u);
}

TEST_F(Halvo, StateRoundTripsAndSurvivesBadStreams) {
    start();
    const auto pitch = paramAt(kPitchId, 3.0), mode = paramAt(kModeParam, 1.0);
    Block io(test::voiceLike(120.0, kBlock), 0, kBlock);
    plugin->processEvents(io.in, io.out, kBlock, {&pitch.header, &mode.header});
    const std::vector<unsigned char> saved = plugin->saveState();
    ASSERT_EQ(saved.size(), 3508u); // the bank text with its Mode record
    const auto* state = plugin->extension<clap::PluginState>(clap::kExtState);

    struct Stream {
        const std::vector<unsigned char>* bytes;
        size_t at = 0;
        std::int64_t piece = 1; // bytes per read
        size_t failAt = SIZE_MAX;
        static std::int64_t CLAPCALL read(const clap::InputStream* s, void* out, std::uint64_t n) {
            auto& self = *static_cast<Stream*>(s->ctx);
            if (self.at >= self.failAt) {
                return -1;
            }
            const size_t k =
                std::min<size_t>({static_cast<size_t>(n), static_cast<size_t>(self.piece),
                                  self.bytes->size() - self.at});
            if (k > 0) {
                std::memcpy(out, self.bytes->data() + self.at, k);
            }
            self.at += k;
            return static_cast<std::int64_t>(k);
        }
    };
    auto load = [&](Stream s) {
        const clap::InputStream in{&s, Stream::read};
        return state->load(plugin->plugin(), &in);
    };
    const std::vector<unsigned char> garbage(100, 'x'), empty;
    // Changed values, then states that must change nothing.
    const auto reset = paramAt(kPitchId, 12.0), classic = paramAt(kModeParam, 0.0);
    plugin->processEvents(io.in, io.out, kBlock, {&reset.header, &classic.header});
    EXPECT_FALSE(load(Stream{&saved, 0, 1, saved.size() / 2})); // read error halfway
    const std::vector<unsigned char> cut(saved.begin(), saved.begin() + 600);
    EXPECT_FALSE(load(Stream{&cut, 0, 64})); // ends early
    EXPECT_FALSE(load(Stream{&garbage}));
    EXPECT_FALSE(load(Stream{&empty}));
    EXPECT_EQ(value(kPitchId), 12.0);
    EXPECT_EQ(value(kModeParam), 0.0);
    // One byte per read is still the whole state.
    EXPECT_TRUE(load(Stream{&saved, 0, 1}));
    EXPECT_EQ(value(kPitchId), 3.0);
    EXPECT_EQ(value(kModeParam), 1.0);
    EXPECT_NE(plugin->requests().paramRescan.load(), 0);

    // A stream that takes a few bytes per write, and one that fails.
    struct Sink {
        std::vector<unsigned char> bytes;
        bool fail = false;
        static std::int64_t CLAPCALL write(const clap::OutputStream* s, const void* data,
                                           std::uint64_t n) {
            auto& self = *static_cast<Sink*>(s->ctx);
            if (self.fail) {
                return -1;
            }
            const size_t k = std::min<size_t>(static_cast<size_t>(n), 7);
            self.bytes.insert(self.bytes.end(), static_cast<const unsigned char*>(data),
                              static_cast<const unsigned char*>(data) + k);
            return static_cast<std::int64_t>(k);
        }
    };
    Sink slow, broken{{}, true};
    const clap::OutputStream slowOut{&slow, Sink::write}, brokenOut{&broken, Sink::write};
    EXPECT_TRUE(state->save(plugin->plugin(), &slowOut));
    EXPECT_EQ(slow.bytes, saved);
    EXPECT_FALSE(state->save(plugin->plugin(), &brokenOut));

    // The bypass travels as a record after the chunk.
    const auto on = paramAt(kBypassParam, 1.0), off = paramAt(kBypassParam, 0.0);
    plugin->processEvents(io.in, io.out, kBlock, {&on.header});
    const std::vector<unsigned char> bypassed = plugin->saveState();
    ASSERT_EQ(bypassed.size(), saved.size() + sizeof "Bypass=1");
    plugin->processEvents(io.in, io.out, kBlock, {&off.header});
    EXPECT_TRUE(load(Stream{&bypassed, 0, 1000}));
    EXPECT_EQ(value(kBypassParam), 1.0);
    EXPECT_TRUE(load(Stream{&saved, 0, 1000}));
    EXPECT_EQ(value(kBypassParam), 0.0);
}

// A state saved by the VST 3 plug-in loads into the CLAP one and back, bypass and Mode kept.
TEST_F(Halvo, StateMovesBetweenTheVst3AndClapPlugins) {
#if !defined(HALVO_VST3_PATH)
    GTEST_SKIP() << "this build makes no Halvo.vst3";
#else
    std::string error;
    auto vst3 = openPlugin(HALVO_VST3_PATH, error);
    ASSERT_TRUE(vst3) << error;
    const auto set = [](Plugin& p, const char* name, float v) {
        const std::int32_t i = p.findParameter(name);
        ASSERT_GE(i, 0) << name;
        p.setParameter(i, v);
    };
    set(*vst3, "Pitch", 0.25f);
    set(*vst3, "Bypass", 1.0f);
    set(*vst3, "Mode", 0.0f);
    ASSERT_TRUE(plugin->loadState(vst3->saveState()));
    EXPECT_EQ(value(kPitchId), 6.0);
    EXPECT_EQ(value(kBypassParam), 1.0);
    EXPECT_EQ(value(kModeParam), 0.0);

    const auto pitch = paramAt(kPitchId, 18.0), bypassOff = paramAt(kBypassParam, 0.0);
    plugin->flush({&pitch.header, &bypassOff.header});
    ASSERT_TRUE(vst3->loadState(plugin->saveState()));
    EXPECT_EQ(vst3->getParameter(vst3->findParameter("Pitch")), 0.75f);
    EXPECT_EQ(vst3->getParameter(vst3->findParameter("Bypass")), 0.0f);
#endif
}

// A parameter change queued while processing, then a state loaded: the state wins, the older
// change is not applied on the next block.
TEST(HostLibrary, LoadStateDropsChangesQueuedBeforeIt) {
    std::vector<std::string> paths = {HALVO_CLAP_PATH};
#if defined(HALVO_VST3_PATH)
    paths.emplace_back(HALVO_VST3_PATH);
#endif
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        std::string error;
        auto p = openPlugin(path, error);
        ASSERT_TRUE(p) << error;
        ASSERT_TRUE(p->start(44100.0, 512, error)) << error;
        const std::int32_t pitch = p->findParameter("Pitch");
        ASSERT_GE(pitch, 0);
        const std::vector<float> in(512, 0.0f);
        std::vector<float> out0(512), out1(512);
        const float* ins[] = {in.data(), in.data()};
        float* outs[] = {out0.data(), out1.data()};
        p->setParameter(pitch, 0.25f);
        p->process(ins, outs, 512, nullptr, 0);
        const std::vector<unsigned char> state = p->saveState();
        p->setParameter(pitch, 0.75f); // queued for the next block
        ASSERT_TRUE(p->loadState(state));
        p->process(ins, outs, 512, nullptr, 0);
        EXPECT_EQ(p->getParameter(pitch), 0.25f);
        p->stop();
    }
}

// What a host should not do is refused or survived, and nothing it sent correctly is lost.
TEST_F(Halvo, RefusesOrSurvivesHostMistakes) {
    const clap::Plugin* p = plugin->plugin();
    Block io(test::voiceLike(120.0, kBlock), 0, kBlock);
    // Processing before activation.
    plugin->onAudioThread([&] {
        EXPECT_FALSE(p->startProcessing(p));
        clap::Process block{};
        block.framesCount = kBlock;
        EXPECT_EQ(p->process(p, &block), clap::kProcessError);
    });
    start();
    EXPECT_FALSE(p->activate(p, 44100.0, 1, kBlock)); // twice

    // Events out of time order, for unknown ids, out of range or not a number.
    const auto late = paramAt(kPitchId, 4.0, 400), early = paramAt(kFormantId, 0.25, 100),
               unknown = paramAt(77, 1.0, 410), nan = paramAt(kMixId, std::nan(""), 420),
               high = paramAt(kRobotId, 9.0, 430), low = paramAt(0, -5.0, 440),
               past = paramAt(3, 2.0, 100000);
    const auto note = noteAt(450, true, 60, 0.8), wild = noteAt(460, false, -1, 0.0, -1);
    plugin->processEvents(io.in, io.out, kBlock,
                          {&late.header, &early.header, &unknown.header, &nan.header, &high.header,
                           &low.header, &past.header, &note.header, &wild.header});
    EXPECT_EQ(value(kPitchId), 4.0);
    EXPECT_EQ(value(kFormantId), 0.25);
    EXPECT_EQ(value(kMixId), 1.0);   // not a number: kept
    EXPECT_EQ(value(kRobotId), 1.0); // above the range: its top
    EXPECT_EQ(value(0), 0.0);        // below: its bottom
    EXPECT_EQ(value(3), 2.0);        // past the block: at its end
    for (size_t k = 0; k < io.o0.size(); ++k) {
        ASSERT_TRUE(std::isfinite(io.o0[k]) && std::isfinite(io.o1[k])) << k;
    }

    // A block larger than the host promised, and one without inputs.
    std::vector<float> big(3 * kBlock, 0.1f), bigOut(3 * kBlock);
    const float* bigIn[2] = {big.data(), big.data()};
    float* bigOuts[2] = {bigOut.data(), bigOut.data()};
    EXPECT_EQ(plugin->processEvents(bigIn, bigOuts, 3 * kBlock, {}), clap::kProcessContinue);
    plugin->onAudioThread([&] {
        clap::AudioBuffer out{io.out, nullptr, 2, 0, 0};
        clap::Process block{};
        block.framesCount = kBlock;
        block.audioOutputs = &out;
        block.audioOutputsCount = 1;
        EXPECT_EQ(p->process(p, &block), clap::kProcessContinue); // silence in, no event lists
    });

    // Editor requests for what Halvo does not offer.
    const auto* gui = plugin->extension<clap::PluginGui>(clap::kExtGui);
    EXPECT_FALSE(gui->isApiSupported(p, clap::kWindowApiCocoa, false));
    EXPECT_FALSE(gui->isApiSupported(p, clap::kWindowApiWayland, false));
    EXPECT_FALSE(gui->create(p, clap::kWindowApiCocoa, false));
    const char* own = nullptr;
    bool floating = true;
    ASSERT_TRUE(gui->getPreferredApi(p, &own, &floating));
    EXPECT_FALSE(floating);
    EXPECT_FALSE(gui->create(p, own, true)); // floating windows: none
    ASSERT_TRUE(gui->create(p, own, false));
    EXPECT_FALSE(gui->create(p, own, false)); // twice
    std::uint32_t w = 0, h = 0;
    EXPECT_TRUE(gui->getSize(p, &w, &h));
    EXPECT_EQ(w, 375u);
    EXPECT_EQ(h, 104u);
    EXPECT_FALSE(gui->canResize(p));
    EXPECT_FALSE(gui->setSize(p, 800, 600));
    const clap::Window wrong{clap::kWindowApiCocoa, {nullptr}};
    EXPECT_FALSE(gui->setParent(p, &wrong));
    EXPECT_EQ(plugin->timerCount(), 1);
    gui->destroy(p);
    EXPECT_EQ(plugin->timerCount(), 0);
}

// A note-off with a wildcard key and channel ends the keys still down, as their own note-offs
// would.
TEST_F(Halvo, AWildcardNoteOffEndsTheKeysThatAreDown) {
    start();
    auto other = openHalvo();
    std::string error;
    ASSERT_TRUE(other->start(44100.0, kBlock, error)) << error;
    const std::vector<float> voice = test::voiceLike(130.0, 12 * kBlock, 10.0);
    const auto on1 = noteAt(10, true, 60, 0.8), on2 = noteAt(20, true, 67, 0.5, 3);
    const auto wild = noteAt(300, false, -1, 0.0, -1);
    const auto off1 = noteAt(300, false, 60, 0.0), off2 = noteAt(300, false, 67, 0.0, 3);
    for (int b = 0; b < 12; ++b) {
        Block x(voice, static_cast<size_t>(b) * kBlock, kBlock);
        Block y(voice, static_cast<size_t>(b) * kBlock, kBlock);
        std::vector<const clap::EventHeader*> ex, ey;
        if (b == 1) {
            ex = {&on1.header, &on2.header};
            ey = ex;
        } else if (b == 6) {
            ex = {&wild.header};
            ey = {&off1.header, &off2.header};
        }
        plugin->processEvents(x.in, x.out, kBlock, ex);
        other->processEvents(y.in, y.out, kBlock, ey);
        ASSERT_EQ(x.o0, y.o0) << "block " << b;
    }
}

// A seeded storm of events of every kind, sizes true and false, times in and out of order,
// values of every sort, blocks of every length: the output stays finite and every parameter
// inside its range.
TEST_F(Halvo, SurvivesARandomEventStorm) {
    start(256);
    std::uint64_t seed = 0x9E3779B97F4A7C15u;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    const double values[] = {0.0,  1.0,          -1.0,
                             0.5,  24.0,         1e9,
                             -1e9, std::nan(""), std::numeric_limits<double>::infinity(),
                             15.0, 12.0,         0.25};
    const std::vector<float> voice = test::voiceLike(140.0, 512, 10.0);
    std::vector<std::array<unsigned char, 64>> store(64);
    for (int block = 0; block < 300; ++block) {
        const std::uint32_t frames = block == 150 ? 700 : static_cast<std::uint32_t>(next() % 257);
        std::vector<float> l(voice.begin(), voice.begin() + std::min<size_t>(frames, 512));
        l.resize(frames, 0.1f);
        std::vector<float> r = l, o0(frames), o1(frames);
        const float* in[2] = {l.data(), r.data()};
        float* out[2] = {o0.data(), o1.data()};
        std::vector<const clap::EventHeader*> events;
        const int count = static_cast<int>(next() % 40);
        for (int i = 0; i < count; ++i) {
            auto& bytes = store[static_cast<size_t>(i)];
            bytes.fill(0);
            const std::uint64_t r1 = next(), r2 = next();
            auto* h = reinterpret_cast<clap::EventHeader*>(bytes.data());
            h->type = static_cast<std::uint16_t>(r1 % 14);
            h->spaceId = r1 % 17 == 0 ? 3 : clap::kCoreEventSpace;
            h->time = static_cast<std::uint32_t>(r2 % (frames + 20));
            const std::uint32_t sizes[] = {sizeof(clap::EventParamValue),
                                           sizeof(clap::EventNote),
                                           sizeof(clap::EventMidi),
                                           16,
                                           8,
                                           64};
            h->size = sizes[(r1 >> 8) % 6];
            if (h->type == clap::kEventParamValue || h->type == clap::kEventParamMod) {
                auto* v = reinterpret_cast<clap::EventParamValue*>(h);
                v->paramId = static_cast<clap::Id>((r2 >> 8) % 13);
                v->value = values[(r2 >> 16) % std::size(values)];
            } else if (h->type <= clap::kEventNoteEnd) {
                auto* n = reinterpret_cast<clap::EventNote*>(h);
                n->key = static_cast<std::int16_t>(static_cast<int>((r2 >> 8) % 140) - 5);
                n->channel = static_cast<std::int16_t>(static_cast<int>((r2 >> 16) % 20) - 2);
                n->velocity = values[(r2 >> 24) % std::size(values)];
            } else if (h->type == clap::kEventMidi) {
                auto* m = reinterpret_cast<clap::EventMidi*>(h);
                m->data[0] = static_cast<std::uint8_t>(r2 >> 8);
                m->data[1] = static_cast<std::uint8_t>(r2 >> 16);
                m->data[2] = static_cast<std::uint8_t>(r2 >> 24);
            }
            events.push_back(h);
        }
        plugin->processEvents(in, out, frames, events);
        for (std::uint32_t k = 0; k < frames; ++k) {
            ASSERT_TRUE(std::isfinite(o0[k]) && std::isfinite(o1[k])) << block << " " << k;
        }
    }
    for (const clap::ParamInfo& info : plugin->params()) {
        const double v = value(info.id);
        EXPECT_TRUE(v >= info.minValue && v <= info.maxValue) << info.name << " " << v;
    }
}

// The main thread reads and writes parameters, texts, programs and state and opens and closes
// the editor while another thread runs blocks with controllers and automation: no call lands on
// the wrong thread, and ThreadSanitizer sees no race.
TEST_F(Halvo, MainThreadWorkWhileBlocksRun) {
    start();
    const std::vector<unsigned char> saved = plugin->saveState();
    std::atomic<bool> stop{false};
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        const std::vector<float> voice = test::voiceLike(120.0, kBlock, 10.0);
        std::uint32_t n = 0;
        while (!stop.load()) {
            Block io(voice, 0, kBlock);
            const auto cc = midiAt(n % kBlock, 0xB0, 29, static_cast<unsigned char>(n % 128));
            const auto mix = paramAt(kMixId, (n % 7) / 6.0, (n * 13) % kBlock);
            const auto key = noteAt(5, n % 2 == 0, 60, 0.7);
            plugin->processEvents(io.in, io.out, kBlock, {&key.header, &cc.header, &mix.header});
            for (float v : io.o0) {
                if (!std::isfinite(v)) {
                    finite.store(false);
                }
            }
            ++n;
        }
    });
    const clap::Plugin* p = plugin->plugin();
    const auto* state = plugin->extension<clap::PluginState>(clap::kExtState);
    const auto* gui = plugin->extension<clap::PluginGui>(clap::kExtGui);
    const char* api = nullptr;
    bool floating = false;
    ASSERT_TRUE(gui->getPreferredApi(p, &api, &floating));
    for (int i = 0; i < 60; ++i) {
        for (const clap::ParamInfo& info : plugin->params()) {
            double v = 0.0;
            char text[64];
            EXPECT_TRUE(params().getValue(p, info.id, &v));
            EXPECT_TRUE(params().valueToText(p, info.id, v, text, sizeof text));
        }
        if (i % 10 == 0) {
            ASSERT_TRUE(gui->create(p, api, false));
            plugin->pumpMainThread();
            gui->destroy(p);
        }
        std::vector<unsigned char> bytes = saved;
        struct Source {
            std::vector<unsigned char>* bytes;
            size_t at = 0;
            static std::int64_t CLAPCALL read(const clap::InputStream* s, void* out,
                                              std::uint64_t n) {
                auto& self = *static_cast<Source*>(s->ctx);
                const size_t k =
                    std::min<size_t>(static_cast<size_t>(n), self.bytes->size() - self.at);
                std::memcpy(out, self.bytes->data() + self.at, k);
                self.at += k;
                return static_cast<std::int64_t>(k);
            }
        } source{&bytes};
        const clap::InputStream in{&source, Source::read};
        EXPECT_TRUE(state->load(p, &in));
        EXPECT_EQ(plugin->saveState().size(), saved.size());
    }
    stop.store(true);
    audio.join();
    EXPECT_TRUE(finite.load());
}

// The audio thread's calls allocate nothing and lock nothing, events of every kind included,
// from the first block of a new thread on.
TEST_F(Halvo, ProcessAllocatesAndLocksNothing) {
    if (!test::allocationWatchAvailable()) {
        GTEST_SKIP() << "this build brings its own allocator";
    }
    start();
    Block io(test::voiceLike(120.0, kBlock), 0, kBlock);
    std::vector<clap::EventMidi> midi;
    std::vector<clap::EventParamValue> values;
    std::vector<clap::EventNote> notes;
    for (std::uint32_t i = 0; i < 200; ++i) {
        midi.push_back(midiAt(i * 2, static_cast<unsigned char>(0x90 + (i % 3) * 0x10 + i % 16),
                              static_cast<unsigned char>(40 + i % 40),
                              static_cast<unsigned char>(i % 128)));
        values.push_back(paramAt(i % 11, (i % 5) * 0.25, i * 2 + 1));
        notes.push_back(noteAt(i * 2 + 1, i % 2 == 0, static_cast<std::int16_t>(i % 128), 0.5));
    }
    std::vector<const clap::EventHeader*> events;
    for (size_t i = 0; i < midi.size(); ++i) {
        events.push_back(&midi[i].header);
        events.push_back(&values[i].header);
        events.push_back(&notes[i].header);
    }
    // Warm up on this thread, then watch the first blocks of a thread that never ran one, as
    // a host's new audio thread would.
    plugin->processEvents(io.in, io.out, kBlock, events);
    test::WatchCounts counts;
    std::thread fresh([&] {
        test::startWatch();
        plugin->processEvents(io.in, io.out, kBlock, events);
        plugin->processEvents(io.in, io.out, kBlock, {});
        counts = test::stopWatch();
    });
    fresh.join();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.locks, 0);
}

#if defined(__linux__)
namespace {

struct RawEvents {
    std::vector<const clap::EventHeader*> list;
    clap::InputEvents in{this, size, get};
    clap::OutputEvents out{this, push};
    static std::uint32_t CLAPCALL size(const clap::InputEvents* l) {
        return static_cast<std::uint32_t>(static_cast<RawEvents*>(l->ctx)->list.size());
    }
    static const clap::EventHeader* CLAPCALL get(const clap::InputEvents* l, std::uint32_t i) {
        return static_cast<RawEvents*>(l->ctx)->list[i];
    }
    static bool CLAPCALL push(const clap::OutputEvents*, const clap::EventHeader*) { return true; }
};

} // namespace

// In a child whose only allowed calls are read, write and exit, blocks with every kind of
// event run to the end: process makes no system call.
TEST_F(Halvo, ProcessMakesNoSystemCall) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's runtime makes system calls of its own in a forked child";
#endif
    start();
    Block io(test::voiceLike(120.0, kBlock), 0, kBlock);
    const auto cc = midiAt(10, 0xB0, 26, 64), key = midiAt(20, 0x90, 60, 90);
    const auto note = noteAt(30, true, 64, 0.5), off = noteAt(40, false, -1, 0.0, -1);
    const auto pitch = paramAt(kPitchId, 7.0, 50), bypass = paramAt(kBypassParam, 1.0, 60),
               program = paramAt(kProgramParam, 2.0, 70);
    RawEvents events;
    events.list = {&cc.header,    &key.header,    &note.header,   &off.header,
                   &pitch.header, &bypass.header, &program.header};
    float* in[2] = {io.l.data(), io.r.data()};
    clap::AudioBuffer inBuffer{in, nullptr, 2, 0, 0}, outBuffer{io.out, nullptr, 2, 0, 0};
    clap::Process block{};
    block.framesCount = kBlock;
    block.audioInputs = &inBuffer;
    block.audioOutputs = &outBuffer;
    block.audioInputsCount = block.audioOutputsCount = 1;
    block.inEvents = &events.in;
    block.outEvents = &events.out;
    const clap::Plugin* p = plugin->plugin();
    plugin->onAudioThread([&] { p->process(p, &block); }); // warm
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) {
            _exit(3);
        }
        for (int i = 0; i < 20; ++i) {
            p->process(p, &block);
        }
        syscall(SYS_exit, 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status))
        << "the audio path made a forbidden system call (signal " << WTERMSIG(status) << ")";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif
