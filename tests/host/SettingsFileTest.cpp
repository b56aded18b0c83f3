// Black-box: the controller map's settings file beside a copy of the plug-in, and MIDI
// controllers moving parameters with host automation.
#include "host/VstHost.h"
#include "tests/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

using namespace halvo::host;
using halvo::test::TempDir;

namespace {

// A copy of the plug-in named Halvo in a folder of its own, so that its settings file is
// Halvo.ini in that folder.
struct PluginCopy : ::testing::Test {
    void SetUp() override {
        const std::filesystem::path original(HALVO_PLUGIN_PATH);
        library = dir.path("Halvo" + original.extension().string());
        settings = dir.path("Halvo.ini");
        std::filesystem::copy_file(original, library);
    }
    std::unique_ptr<PluginInstance> open() {
        std::string error;
        if (!loaded) {
            loaded = PluginLibrary::load(library.string(), error);
            EXPECT_TRUE(loaded) << error;
        }
        auto instance = loaded ? PluginInstance::create(*loaded, state, error) : nullptr;
        EXPECT_TRUE(instance) << error;
        if (instance) {
            instance->start(44100.0f, 64);
        }
        return instance;
    }
    // Sends one control change and runs a block, so that the event is dispatched.
    void controlChange(PluginInstance& p, unsigned char controller, unsigned char value) {
        p.sendMidi({{0xB0, controller, value}}, {0});
        std::vector<float> in(64, 0.0f), out0(64), out1(64);
        float* inputs[2] = {in.data(), in.data()};
        float* outputs[2] = {out0.data(), out1.data()};
        p.processReplacing(inputs, outputs, 64);
    }
    static std::string withoutCarriageReturns(std::string text) {
        std::erase(text, '\r');
        return text;
    }

    TempDir dir;
    std::filesystem::path library;
    std::filesystem::path settings;
    std::shared_ptr<HostState> state = std::make_shared<HostState>();
    std::unique_ptr<PluginLibrary> loaded;
};

TEST_F(PluginCopy, WithoutSettingsTheDefaultsMoveParametersAndAreWrittenBack) {
    {
        auto p = open();
        ASSERT_TRUE(p);
        const unsigned char defaults[8] = {7, 10, 41, 14, 19, 26, 29, 23};
        for (int i = 0; i < 8; ++i) {
            state->clearLog();
            controlChange(*p, defaults[i], 127);
            EXPECT_EQ(p->getParameter(i), 1.0f) << i;
            const auto automated = state->callsOf(audioMasterAutomate);
            ASSERT_EQ(automated.size(), 1u) << i;
            EXPECT_EQ(automated[0].index, i);
            EXPECT_EQ(automated[0].opt, 1.0f);
        }
        controlChange(*p, 19, 64);
        EXPECT_NEAR(p->getParameter(4), 0.50394f, 1e-5);
        EXPECT_FALSE(std::filesystem::exists(settings)); // written when the instance ends
    }
    EXPECT_EQ(withoutCarriageReturns(TempDir::read(settings)),
              "[midicc]\nVol=7\nBal=10\nMod=41\nBndRng=14\nMix=19\nPitch=26\nFormant=29\n"
              "Robot=23\n");
}

TEST_F(PluginCopy, AHandWrittenFileDecidesWhichControllerMovesWhat) {
    TempDir::write(settings, "; mine\n[other]\nkey=value\n\n[midicc]\nMix=1\nPitch=1\nVol=0\n"
                             "Bal=255\nRobot=64\n");
    {
        auto p = open();
        ASSERT_TRUE(p);
        const std::vector<float> before = {p->getParameter(0), p->getParameter(1)};
        state->clearLog();
        controlChange(*p, 1, 127);
        const auto automated = state->callsOf(audioMasterAutomate);
        ASSERT_EQ(automated.size(), 2u);
        EXPECT_EQ(automated[0].index, 4); // Mix first, in table order
        EXPECT_EQ(automated[1].index, 5);
        EXPECT_EQ(p->getParameter(4), 1.0f);
        EXPECT_EQ(p->getParameter(5), 1.0f);

        state->clearLog();
        for (unsigned char unassigned : {19, 26, 7, 10, 0}) {
            controlChange(*p, unassigned, 0);
        }
        EXPECT_EQ(state->countOf(audioMasterAutomate), 0);
        EXPECT_EQ(p->getParameter(0), before[0]);
        EXPECT_EQ(p->getParameter(1), before[1]);

        // Controller 64 keeps its sustain meaning and moves Robot as well.
        controlChange(*p, 64, 127);
        EXPECT_EQ(p->getParameter(7), 1.0f);
    }
    EXPECT_EQ(TempDir::layout(withoutCarriageReturns(TempDir::read(settings))),
              TempDir::layout("; mine\n[other]\nkey=value\n\n[midicc]\nMix=1\nPitch=1\nVol=0\n"
                              "Bal=0\nRobot=64\nMod=41\nBndRng=14\nFormant=29\n"));
}

TEST_F(PluginCopy, TheInstanceClosedLastDecidesWhatTheFileHolds) {
    auto first = open();
    auto second = open();
    ASSERT_TRUE(first && second);
    TempDir::write(settings, "[midicc]\nVol=99\n"); // a hand edit while both are open
    first.reset();
    EXPECT_EQ(withoutCarriageReturns(TempDir::read(settings)).substr(0, 15), "[midicc]\nVol=7\n");
    second.reset();
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.root())) {
        ++entries;
    }
    EXPECT_EQ(entries, 2); // the library and its settings, no temporary left behind
}

} // namespace
