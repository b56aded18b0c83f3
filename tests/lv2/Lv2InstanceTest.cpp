// Black-box: Halvo.lv2 driven through its LV2 entry points as a host drives it: control ports
// that apply only when they change, the bypass that keeps the latency, the state that is the
// VST 2.4 plug-in's chunk, and every kind of bad input a host or a file can bring.
#include "Lv2Host.h"
#include "core/Processor.h"
#include "formats/lv2/Lv2Ports.h"
#include "host/FormatLoaders.h"
#include "host/Plugin.h"
#include "tests/TempDir.h"
#include "tests/host/AllocationWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <thread>

using namespace halvo;
using namespace halvo::test;

namespace {

constexpr double kRate = 44100.0;
constexpr std::int32_t kPitch = 5;
constexpr std::uint8_t kPitchController = 26; // the default controller of Pitch

std::uint32_t bits(float x) {
    return std::bit_cast<std::uint32_t>(x);
}

// The parameter values a state chunk holds, read back by a processor of our own.
std::array<float, Processor::kParamCount> valuesIn(const std::vector<unsigned char>& chunk) {
    ProcessorSetup setup;
    setup.factoryPrograms = false;
    Processor p(setup);
    std::array<float, Processor::kParamCount> v{};
    EXPECT_TRUE(p.setState(chunk.data(), static_cast<std::int32_t>(chunk.size()), false, true));
    for (std::int32_t i = 0; i < Processor::kParamCount; ++i) {
        v[static_cast<std::size_t>(i)] = p.getParameter(i);
    }
    return v;
}

Mode modeIn(const std::vector<unsigned char>& chunk) {
    ProcessorSetup setup;
    setup.factoryPrograms = false;
    Processor p(setup);
    EXPECT_TRUE(p.setState(chunk.data(), static_cast<std::int32_t>(chunk.size()), false, true));
    return p.mode();
}

struct Lv2Plugin : ::testing::Test {
    void SetUp() override {
        ASSERT_NE(library.descriptor, nullptr) << dlerror();
        instance = std::make_unique<Lv2Instance>(library.descriptor, kRate, dir.root().string());
        ASSERT_NE(instance->handle, nullptr);
        holdDefaults(*instance);
    }

    // The ports as a host sets them from Halvo.ttl: the processor's start-up values.
    static void holdDefaults(Lv2Instance& i) {
        Processor p;
        for (std::uint32_t k = 0; k < lv2::kControlPortCount; ++k) {
            const lv2::ControlPort& port = lv2::kControlPorts[k];
            i.controls[k] = port.param >= 0 ? lv2::exactPortValue(port, p.getParameter(port.param))
                            : lv2::kFirstParamPort + k == lv2::kModePort
                                ? static_cast<float>(static_cast<std::int32_t>(p.mode()))
                                : 1.0f;
        }
    }

    float pitchNow() { return valuesIn(instance->chunk())[kPitch]; }

    TempDir dir;
    Lv2Library library{HALVO_LV2_BINARY};
    std::unique_ptr<Lv2Instance> instance;
};

TEST(Lv2PortUnits, EveryStoredProgramValueHasAPortValueThatGivesItBack) {
    Processor p;
    for (std::int32_t program = 0; program < Processor::kProgramCount; ++program) {
        p.setProgram(program);
        for (const lv2::ControlPort& port : lv2::kControlPorts) {
            if (port.param < 0) {
                continue;
            }
            const float v = p.getParameter(port.param);
            EXPECT_EQ(bits(lv2::portToValue(port, lv2::exactPortValue(port, v))), bits(v))
                << "program " << program << " " << port.symbol << " " << v;
            if (port.scale == lv2::Scale::Integer) {
                EXPECT_EQ(p.parameterSteps(port.param), port.max - port.min + 1) << port.symbol;
            }
        }
    }
    // The units a user reads: whole semitones, the editor's Formant and Mix, dB, a toggle.
    const auto& pitch = lv2::kControlPorts[kPitch];
    EXPECT_EQ(lv2::portToValue(pitch, 7.0f), 19.0f / 24.0f);
    EXPECT_EQ(lv2::valueToPort(lv2::kControlPorts[6], 0.68f), 36.0f);
    EXPECT_EQ(lv2::valueToPort(lv2::kControlPorts[4], 1.0f), 100.0f);
    EXPECT_NEAR(lv2::valueToPort(lv2::kControlPorts[0], 0.4f), 0.0f, 1e-5f);
    EXPECT_EQ(lv2::portToValue(lv2::kControlPorts[0], -90.0f), 0.0f);
    EXPECT_EQ(lv2::portToValue(lv2::kControlPorts[7], 0.5f), 1.0f);
    EXPECT_EQ(lv2::portToValue(lv2::kControlPorts[7], std::nanf("")), 0.0f);
}

TEST_F(Lv2Plugin, ControlPortsApplyOnlyWhenTheyChange) {
    instance->run(64);
    EXPECT_EQ(pitchNow(), 1.0f); // program 0: an octave up
    // A MIDI controller moves Pitch; the port, unchanged, must not move it back.
    instance->addMidi(0, 0xb0, kPitchController, 0);
    instance->run(64);
    instance->run(64);
    EXPECT_EQ(pitchNow(), 0.0f);
    EXPECT_EQ(instance->shown[kPitch], -12.0f); // what the UI is shown
    EXPECT_EQ(instance->control("pitch"), 12.0f);
    // The host moves the port: that applies.
    instance->control("pitch") = -5.0f;
    instance->run(64);
    EXPECT_EQ(pitchNow(), 7.0f / 24.0f);
    // The instance's Mode is a port too (Precise to start with), and travels in the state.
    EXPECT_EQ(modeIn(instance->chunk()), Mode::Precise);
    instance->control("mode") = 0.0f;
    instance->run(64);
    EXPECT_EQ(modeIn(instance->chunk()), Mode::Classic);
    instance->control("mode") = 1.0f;
    instance->run(64);
    EXPECT_EQ(modeIn(instance->chunk()), Mode::Precise);
}

TEST_F(Lv2Plugin, ARestoredStateIsNotUndoneByThePortsTheHostHolds) {
    instance->run(64);
    Lv2Instance other(library.descriptor, kRate, dir.root().string());
    holdDefaults(other);
    other.control("pitch") = 3.0f;
    other.run(64);
    ASSERT_EQ(instance->restoreChunk(other.chunk()), LV2_STATE_SUCCESS);
    instance->run(64); // the ports still say +12 semitones
    EXPECT_EQ(pitchNow(), 15.0f / 24.0f);
    instance->control("pitch") = -1.0f;
    instance->run(64);
    EXPECT_EQ(pitchNow(), 11.0f / 24.0f);
}

TEST_F(Lv2Plugin, TheBypassPassesTheInputDelayedByTheReportedLatency) {
    Lv2Instance bypassed(library.descriptor, kRate, dir.root().string());
    holdDefaults(bypassed);
    bypassed.control("enabled") = 0.0f;
    bypassed.in[0][10] = 1.0f;
    bypassed.in[1][20] = -0.5f;
    bypassed.run(Lv2Instance::kFrames);
    instance->run(Lv2Instance::kFrames);
    Processor p;
    p.setSampleRate(kRate);
    const auto latency = static_cast<std::size_t>(p.latency());
    EXPECT_EQ(bypassed.latency, static_cast<float>(latency));
    EXPECT_EQ(instance->latency, static_cast<float>(latency));
    ASSERT_LT(latency + 20, Lv2Instance::kFrames);
    for (std::size_t t = 0; t < Lv2Instance::kFrames; ++t) {
        ASSERT_EQ(bypassed.out[0][t], t == latency + 10 ? 1.0f : 0.0f) << t;
        ASSERT_EQ(bypassed.out[1][t], t == latency + 20 ? -0.5f : 0.0f) << t;
    }
}

TEST_F(Lv2Plugin, TheStateIsTheVst2PluginsChunkBothWays) {
    std::string error;
    auto vst = host::openVst2Plugin(HALVO_PLUGIN_PATH, error);
    ASSERT_TRUE(vst) << error;
    const std::int32_t formant = vst->findParameter("Formant");
    vst->setParameter(formant, 0.125f);
    std::vector<unsigned char> vstChunk = vst->saveState();
    ASSERT_EQ(instance->restoreChunk(vstChunk), LV2_STATE_SUCCESS);
    const auto restored = valuesIn(instance->chunk());
    for (std::int32_t i = 0; i < Processor::kParamCount; ++i) {
        EXPECT_EQ(bits(restored[static_cast<std::size_t>(i)]), bits(vst->getParameter(i))) << i;
    }
    // And back: the LV2 state (with its Mode record) restores the VST 2.4 plug-in.
    instance->run(64); // takes the ports as they are after the restore
    instance->control("pitch") = -7.0f;
    instance->run(64);
    ASSERT_TRUE(vst->loadState(instance->chunk()));
    EXPECT_EQ(vst->getParameter(vst->findParameter("Pitch")), 5.0f / 24.0f);
    EXPECT_EQ(vst->getParameter(formant), 0.125f);
}

TEST_F(Lv2Plugin, BadStateIsRefusedAndTheLastGoodStateKept) {
    instance->control("pitch") = 4.0f;
    instance->run(64);
    const std::vector<unsigned char> good = instance->chunk();
    ASSERT_FALSE(good.empty());
    std::vector<unsigned char> truncated(good.begin(), good.begin() + good.size() / 2);
    std::vector<unsigned char> foreign(good.size(), 'x');
    const std::uint32_t key = instance->urids.map(lv2::kStateKeyUri);
    const std::uint32_t chunkType = instance->urids.map(LV2_ATOM__Chunk);
    const std::uint32_t stringType = instance->urids.map(LV2_ATOM__String);
    struct Case {
        const char* what;
        std::map<std::uint32_t, Lv2Instance::Stored> props;
    };
    const Case cases[] = {
        {"a truncated chunk", {{key, {truncated, chunkType}}}},
        {"bytes that are not ours", {{key, {foreign, chunkType}}}},
        {"our key with another type", {{key, {good, stringType}}}},
        {"an empty chunk", {{key, {{}, chunkType}}}},
        {"no property of ours", {{key + 1000, {good, chunkType}}}},
    };
    for (const Case& c : cases) {
        EXPECT_NE(instance->restore(c.props), LV2_STATE_SUCCESS) << c.what;
        instance->run(64);
        EXPECT_EQ(instance->chunk(), good) << c.what;
    }
}

TEST_F(Lv2Plugin, BadHostsAndRatesNeitherCrashNorLoseState) {
    // Rates the processor would not run at are refused at instantiation; its limits are not.
    for (double rate : {0.0, 100.0, 499.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(), 1e12}) {
        Lv2Instance refused(library.descriptor, rate, dir.root().string());
        EXPECT_EQ(refused.handle, nullptr) << rate;
    }
    for (double rate : {500.0, 8388607.0}) {
        Lv2Instance edge(library.descriptor, rate, dir.root().string());
        ASSERT_NE(edge.handle, nullptr) << rate;
        holdDefaults(edge);
        edge.run(256);
        EXPECT_TRUE(std::isfinite(edge.out[0][255])) << rate;
    }
    // No MIDI port connected: the same sound as an empty MIDI input.
    Lv2Instance unconnected(library.descriptor, kRate, dir.root().string(), true, false);
    holdDefaults(unconnected);
    for (std::size_t t = 0; t < Lv2Instance::kFrames; ++t) {
        instance->in[0][t] = unconnected.in[0][t] = std::sin(0.03f * static_cast<float>(t));
        instance->in[1][t] = unconnected.in[1][t] = instance->in[0][t];
    }
    instance->run(Lv2Instance::kFrames);
    unconnected.run(Lv2Instance::kFrames);
    EXPECT_EQ(instance->out[0], unconnected.out[0]);
    // A block of no frames, even carrying MIDI, renders nothing and keeps the state.
    const std::vector<unsigned char> before = instance->chunk();
    instance->out[0][0] = 42.0f;
    instance->addMidi(0, 0x90, 60, 100);
    instance->run(0);
    EXPECT_EQ(instance->out[0][0], 42.0f);
    EXPECT_EQ(instance->chunk(), before);
    // A host without urid:map runs it, with neither MIDI nor state.
    Lv2Instance unmapped(library.descriptor, kRate, dir.root().string(), false);
    ASSERT_NE(unmapped.handle, nullptr);
    holdDefaults(unmapped);
    unmapped.run(256);
    EXPECT_EQ(unmapped.state()->save(
                  unmapped.handle,
                  [](LV2_State_Handle, std::uint32_t, const void*, std::size_t, std::uint32_t,
                     std::uint32_t) { return LV2_STATE_SUCCESS; },
                  nullptr, 0, nullptr),
              LV2_STATE_ERR_NO_FEATURE);
}

TEST_F(Lv2Plugin, AHostMaySaveTheStateWhileTheAudioRuns) {
    // LV2 lets save run beside run: a workstation saves a session while it plays. The audio
    // starts once the first save has, so that the two overlap however the threads are
    // scheduled (200 blocks can end before a loaded machine runs the saving thread again).
    std::atomic<bool> saving{false};
    std::atomic<bool> done{false};
    std::thread audio([&] {
        while (!saving) {
            std::this_thread::yield();
        }
        for (int block = 0; block < 200; ++block) {
            instance->control("pitch") = static_cast<float>(block % 5);
            instance->addMidi(0, 0xb0, kPitchController, static_cast<std::uint8_t>(block));
            instance->run(256);
        }
        done = true;
    });
    int saves = 0;
    do {
        saving = true;
        const std::vector<unsigned char> chunk = instance->chunk();
        EXPECT_FALSE(chunk.empty());
        ++saves;
    } while (!done);
    audio.join();
    EXPECT_GT(saves, 0);
}

TEST_F(Lv2Plugin, RunAllocatesAndLocksNothing) {
    if (!allocationWatchAvailable()) {
        GTEST_SKIP() << "this build brings its own allocator";
    }
    instance->run(Lv2Instance::kFrames); // the first run settles the ports
    startWatch();
    for (int block = 0; block < 20; ++block) {
        instance->addMidi(5, 0x90, static_cast<std::uint8_t>(50 + block), 100);
        instance->addMidi(100, 0xb0, kPitchController, static_cast<std::uint8_t>(block * 5));
        instance->control("pitch") = static_cast<float>(block % 7);
        instance->control("enabled") = block % 4 < 2 ? 1.0f : 0.0f; // fades both ways
        instance->run(block % 3 == 0 ? 0 : 1000 + static_cast<std::uint32_t>(block));
    }
    const WatchCounts counts = stopWatch();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.locks, 0);
}

// --- through the host library's LV2 loader (lilv) ------------------------------------------

TEST(Lv2Loader, ShowsTheNamedProgramsAndRefusesStateForAnotherPlugin) {
    Lv2Library kept(HALVO_LV2_BINARY); // lilv's own opening then never unloads it
    std::string error;
    auto plugin = host::openLv2Plugin(HALVO_LV2_BUNDLE, error);
    ASSERT_TRUE(plugin) << error;
    EXPECT_EQ(plugin->formatName(), "LV2");
    EXPECT_EQ(plugin->pluginName(), "Halvo");
    Processor p;
    ASSERT_EQ(plugin->programCount(), Processor::namedFactoryProgramCount());
    for (std::int32_t i = 0; i < plugin->programCount(); ++i) {
        EXPECT_EQ(plugin->programName(i), p.programName(i));
    }
    ASSERT_TRUE(plugin->start(kRate, 512, error)) << error;
    p.setSampleRate(kRate);
    EXPECT_EQ(plugin->latency(), p.latency());
    ASSERT_TRUE(plugin->setProgram(1));
    const std::int32_t pitch = plugin->findParameter("pitch");
    ASSERT_GE(pitch, 0);
    EXPECT_EQ(plugin->getParameter(pitch), 0.0f);
    const std::vector<unsigned char> ours = plugin->saveState();
    // The same state under another plug-in's URI, and text that is no state at all.
    std::string text(ours.begin(), ours.end());
    const std::string uri = "<urn:mernok:halvo>";
    const auto at = text.find(uri);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, uri.size(), "<urn:someone:else>");
    plugin->setParameter(pitch, 0.75f);
    EXPECT_FALSE(plugin->loadState(std::vector<unsigned char>(text.begin(), text.end())));
    EXPECT_FALSE(plugin->loadState({'n', 'o', 'n', 'e'}));
    EXPECT_FALSE(plugin->loadState({}));
    // Our state with one byte spoilt in its type: broken Turtle that lilv would half-read.
    std::string spoilt(ours.begin(), ours.end());
    const auto type = spoilt.find("pset:Preset");
    ASSERT_NE(type, std::string::npos);
    spoilt[type + 7] = '\x1c';
    EXPECT_FALSE(plugin->loadState(std::vector<unsigned char>(spoilt.begin(), spoilt.end())));
    EXPECT_EQ(plugin->getParameter(pitch), 0.75f);
    EXPECT_TRUE(plugin->loadState(ours));
    EXPECT_EQ(plugin->getParameter(pitch), 0.0f);
}

TEST(Lv2Loader, OpensWhatOpenPluginIsGiven) {
    Lv2Library kept(HALVO_LV2_BINARY);
    std::string error;
    EXPECT_TRUE(host::openPlugin(HALVO_LV2_BUNDLE, error)) << error;
    EXPECT_FALSE(host::openPlugin("/nonexistent/Nothing.lv2", error));
    EXPECT_FALSE(error.empty());
}

} // namespace
