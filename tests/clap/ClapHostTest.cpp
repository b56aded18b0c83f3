// The CLAP test host against a plug-in made for it and against a third party's: it loads a
// module as a workstation does, delivers events at their frames, collects output events and
// state, and records every call made on the wrong thread, by either side.
#include "host/ClapHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

using namespace halvo;
using namespace halvo::host;

namespace {

struct Probe : ::testing::Test {
    void SetUp() override {
        std::string error;
        module = ClapModule::load(HALVO_CLAP_PROBE_PATH, error);
        ASSERT_TRUE(module) << error;
        plugin = ClapPlugin::create(module, {}, error);
        ASSERT_TRUE(plugin) << error;
    }
    std::shared_ptr<ClapModule> module;
    std::unique_ptr<ClapPlugin> plugin;
};

struct Stereo {
    explicit Stereo(int frames, float value = 0.5f)
        : in0(frames, value), in1(frames, -value), out0(frames), out1(frames) {}
    std::vector<float> in0, in1, out0, out1;
    const float* in[2] = {in0.data(), in1.data()};
    float* out[2] = {out0.data(), out1.data()};
};

clap::EventParamValue gainAt(std::uint32_t time, double value) {
    clap::EventParamValue e{};
    e.header = {sizeof e, time, clap::kCoreEventSpace, clap::kEventParamValue, 0};
    e.paramId = 3;
    e.noteId = -1;
    e.portIndex = e.channel = e.key = -1;
    e.value = value;
    return e;
}

} // namespace

TEST_F(Probe, ParametersActAtTheirFramesAndMidiReachesThePlugin) {
    std::string error;
    ASSERT_TRUE(plugin->start(48000.0, 64, error)) << error;
    EXPECT_EQ(plugin->formatName(), "CLAP");
    EXPECT_EQ(plugin->pluginName(), "Probe");
    ASSERT_EQ(plugin->findParameter("gain"), 0);

    Stereo s(64);
    const clap::EventParamValue a = gainAt(16, 2.0), b = gainAt(40, 0.0);
    ASSERT_EQ(plugin->processEvents(s.in, s.out, 64, {&a.header, &b.header}),
              clap::kProcessContinue);
    for (int k = 0; k < 64; ++k) {
        const float want = k < 16 ? 0.5f : k < 40 ? 1.0f : 0.0f;
        ASSERT_EQ(s.out0[k], want) << k;
        ASSERT_EQ(s.out1[k], -want) << k;
    }

    // A parameter set through host::Plugin lands at frame 0 of the next block; MIDI at its frame.
    plugin->setParameter(0, 0.25f); // gain 0.5
    const MidiMessage midi{23, {0x90, 60, 100}};
    plugin->process(s.in, s.out, 64, &midi, 1);
    EXPECT_EQ(s.out0[0], 0.25f);
    const auto out = plugin->outputEvents();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].time, 23u);
    EXPECT_EQ(out[0].value, 23.0);
    EXPECT_FLOAT_EQ(plugin->getParameter(0), 0.25f);
    EXPECT_TRUE(plugin->violations().empty());
}

TEST_F(Probe, StateRoundTripsAndParametersFlushWhileStopped) {
    plugin->setParameter(0, 0.75f); // flushed on the main thread: not active
    const std::vector<unsigned char> saved = plugin->saveState();
    ASSERT_EQ(saved.size(), sizeof(double));
    plugin->setParameter(0, 0.0f);
    std::string error;
    ASSERT_TRUE(plugin->start(44100.0, 32, error)) << error;
    plugin->stop();
    ASSERT_TRUE(plugin->start(44100.0, 32, error)) << error;
    ASSERT_TRUE(plugin->loadState(saved));
    EXPECT_FLOAT_EQ(plugin->getParameter(0), 0.75f);
    EXPECT_FALSE(plugin->loadState({1, 2, 3})); // short: refused
    EXPECT_TRUE(plugin->violations().empty());
}

TEST_F(Probe, AWrongThreadOnEitherSideIsRecorded) {
    std::string error;
    ASSERT_TRUE(plugin->start(48000.0, 64, error)) << error;
    // The plug-in calls a main-thread host function from process.
    plugin->setParameter(plugin->findParameter("Misbehave"), 1.0f);
    Stereo s(64);
    plugin->process(s.in, s.out, 64, nullptr, 0);
    std::vector<std::string> seen = plugin->violations();
    ASSERT_FALSE(seen.empty());
    EXPECT_NE(seen[0].find("params.rescan called off the main thread"), std::string::npos);

    // The host calls a main-thread function of the plug-in from its audio thread: the host's
    // own check and the plug-in's (through thread-check) both see it.
    plugin->onAudioThread([&] { plugin->latency(); });
    plugin->onAudioThread([&] {
        const auto* params = plugin->extension<clap::PluginParams>(clap::kExtParams);
        params->count(plugin->plugin());
    });
    seen = plugin->violations();
    bool hostSaw = false, pluginSaw = false;
    for (const auto& v : seen) {
        hostSaw |= v.find("latency.get called off the main thread") != std::string::npos;
        pluginSaw |= v.find("host misbehaves: params.count") != std::string::npos;
    }
    EXPECT_TRUE(hostSaw);
    EXPECT_TRUE(pluginSaw);
}

TEST(ClapModuleLoad, RefusesWhatIsNotAClapModule) {
    std::string error;
    EXPECT_FALSE(ClapModule::load("/nonexistent/None.clap", error));
    EXPECT_NE(error.find("cannot load"), std::string::npos);
#if !defined(_WIN32)
    // A shared library with no clap_entry.
    error.clear();
    EXPECT_FALSE(ClapModule::load("libm.so.6", error));
    EXPECT_NE(error.find("exports no clap_entry"), std::string::npos);
#endif
}

// A third party's plug-in, where Debian's zam-plugins is installed: the host loads it, runs it
// and reads its ports and parameter text, and neither side breaks a thread rule.
TEST(ThirdParty, ZamCompX2RunsUnderTheHost) {
#if defined(_WIN32)
    GTEST_SKIP() << "Debian's CLAP plug-ins are Linux modules";
#endif
    const char* path = "/usr/lib/clap/ZamCompX2.clap";
    if (!std::filesystem::exists(path)) {
        GTEST_SKIP() << path << " is not installed (zam-plugins)";
    }
    std::string error;
    auto module = ClapModule::load(path, error);
    ASSERT_TRUE(module) << error;
    auto plugin = ClapPlugin::create(module, {}, error);
    ASSERT_TRUE(plugin) << error;
    EXPECT_GT(plugin->parameterCount(), 0);
    ASSERT_TRUE(plugin->start(48000.0, 256, error)) << error;
    Stereo s(256, 0.0f);
    for (int block = 0; block < 20; ++block) {
        for (int k = 0; k < 256; ++k) {
            s.in0[k] = s.in1[k] = 0.3f * std::sin(0.05f * (block * 256 + k));
        }
        plugin->setParameter(0, 0.1f * static_cast<float>(block % 10));
        plugin->process(s.in, s.out, 256, nullptr, 0);
        for (int k = 0; k < 256; ++k) {
            ASSERT_TRUE(std::isfinite(s.out0[k]) && std::isfinite(s.out1[k]));
        }
    }
    plugin->stop();
    const auto* ports = plugin->extension<clap::PluginAudioPorts>(clap::kExtAudioPorts);
    ASSERT_NE(ports, nullptr);
    clap::AudioPortInfo info{};
    ASSERT_TRUE(ports->get(plugin->plugin(), 0, true, &info));
    EXPECT_EQ(info.channelCount, 2u);
    // Its parameters' text goes both ways.
    const auto* params = plugin->extension<clap::PluginParams>(clap::kExtParams);
    const clap::ParamInfo first = plugin->params().at(0);
    char text[64] = {};
    ASSERT_TRUE(params->valueToText(plugin->plugin(), first.id, first.defaultValue, text, 64));
    double back = -1.0;
    EXPECT_TRUE(params->textToValue(plugin->plugin(), first.id, text, &back)) << text;
    plugin->pumpMainThread();
    const auto seen = plugin->violations();
    EXPECT_TRUE(seen.empty()) << seen.front();
}

// A mono plug-in (zam-plugins' ZamDelay): its input gets the sum of the two channels and its
// one output is heard on both.
TEST(ThirdParty, AMonoPluginHearsBothChannelsAndFeedsBoth) {
#if defined(_WIN32)
    GTEST_SKIP() << "Debian's CLAP plug-ins are Linux modules";
#endif
    const char* path = "/usr/lib/clap/ZamDelay.clap";
    if (!std::filesystem::exists(path)) {
        GTEST_SKIP() << path << " is not installed (zam-plugins)";
    }
    std::string error;
    auto plugin = openPlugin(path, error);
    ASSERT_TRUE(plugin) << error;
    ASSERT_TRUE(plugin->start(48000.0, 256, error)) << error;
    Stereo s(256, 0.0f);
    float loudest = 0.0f;
    for (int block = 0; block < 100; ++block) {
        for (int k = 0; k < 256; ++k) {
            s.in0[k] = 0.3f * std::sin(0.05f * static_cast<float>(block * 256 + k));
        }
        plugin->process(s.in, s.out, 256, nullptr, 0);
        for (int k = 0; k < 256; ++k) {
            ASSERT_EQ(s.out0[k], s.out1[k]) << block << " " << k;
            loudest = std::max(loudest, std::fabs(s.out0[k]));
        }
    }
    plugin->stop();
    EXPECT_GT(loudest, 0.01f); // the left-only input was heard
}
