// Black-box: a voice played through each built plug-in comes out changed as the factory
// program says, measured by autocorrelation, which shares nothing with the plug-in's detector.
#include "../unit/EngineSignals.h"
#include "LoadedPlugin.h"
#include "host/Plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace halvo::host;
using namespace halvo::test;

namespace {

constexpr std::int32_t kBlock = 512;

struct VoiceThroughHost : AnyFormatPlugin {
    void SetUp() override {
        AnyFormatPlugin::SetUp();
        ASSERT_TRUE(plugin);
        restart();
    }

    void restart() {
        std::string error;
        ASSERT_TRUE(plugin->start(kRate, kBlock, error)) << error;
    }

    // The voice on both inputs; the MIDI messages go with the first block.
    std::vector<float> render(const std::vector<float>& voice,
                              const std::vector<MidiMessage>& midi = {}) {
        const std::vector<float> left = voice;
        const std::vector<float> right = voice;
        std::vector<float> out0(voice.size()), out1(voice.size());
        for (size_t at = 0; at < voice.size(); at += kBlock) {
            const auto n = static_cast<std::int32_t>(std::min<size_t>(kBlock, voice.size() - at));
            const float* inputs[] = {left.data() + at, right.data() + at};
            float* outputs[] = {out0.data() + at, out1.data() + at};
            const bool first = at == 0;
            plugin->process(inputs, outputs, n, first ? midi.data() : nullptr,
                            first ? static_cast<std::int32_t>(midi.size()) : 0);
        }
        EXPECT_EQ(out0, out1);
        return out0;
    }

    // Share of 40 ms frames after the first second whose period is within 50 cents of hz.
    static double shareAt(const std::vector<float>& out, double hz) {
        int voiced = 0;
        int onPitch = 0;
        for (size_t at = kRate; at + 1764 <= out.size(); at += 1764) {
            const double period = measurePeriod(out, at, at + 1764, 40, 700);
            if (period <= 0.0) {
                continue;
            }
            ++voiced;
            onPitch += std::abs(centsOff(kRate / period, hz)) < 50.0 ? 1 : 0;
        }
        return voiced == 0 ? 0.0 : static_cast<double>(onPitch) / voiced;
    }
};

TEST_P(VoiceThroughHost, FactoryProgramZeroRaisesAVoiceAnOctave) {
    // Formats without a current program (-1) show it by the sound alone.
    const std::int32_t current = plugin->currentProgram();
    if (current != -1) {
        ASSERT_EQ(current, 0);
    }
    EXPECT_EQ(plugin->programName(0), "MaleToFemale");
    const std::vector<float> voice = voiceLike(110.0, 3 * kRate, 20.0);
    EXPECT_GE(shareAt(render(voice), 220.0), 0.8);
}

TEST_P(VoiceThroughHost, ProgramsAndParametersMoveThePitch) {
    struct Case {
        int program;
        float pitch; // < 0: keep the program's
        double inHz, outHz;
    };
    const Case cases[] = {
        {1, -1.0f, 220.0, 110.0},               // FemaleToMale: an octave down
        {5, -1.0f, 150.0, 150.0},               // "None": unchanged
        {5, 0.5f + 7.0f / 24.0f, 150.0, 224.8}, // a fifth up through Pitch
    };
    const std::int32_t pitch = plugin->findParameter("Pitch");
    ASSERT_GE(pitch, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        ASSERT_TRUE(plugin->setProgram(c.program));
        if (c.pitch >= 0.0f) {
            plugin->setParameter(pitch, c.pitch);
        }
        plugin->stop();
        restart();
        EXPECT_GE(shareAt(render(voiceLike(c.inHz, 3 * kRate)), c.outHz), 0.8);
    }
}

TEST_P(VoiceThroughHost, RobotHoldsOneNoteWhateverTheInput) {
    ASSERT_TRUE(plugin->setProgram(4)); // Robotic: note 48 moved down an octave, note 36
    for (double hz : {98.0, 140.0}) {
        EXPECT_GE(shareAt(render(voiceLike(hz, 3 * kRate)), frequencyOfNote(36.0)), 0.8) << hz;
    }
}

TEST_P(VoiceThroughHost, AHeldKeyMovesTheVoiceToItsNote) {
    ASSERT_TRUE(plugin->setProgram(5));
    const MidiMessage noteOn{0, {0x90, 67, 100}};
    EXPECT_GE(shareAt(render(voiceLike(120.0, 3 * kRate), {noteOn}), frequencyOfNote(67.0)), 0.8);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, VoiceThroughHost, ::testing::ValuesIn(kPluginsUnderTest),
                         pluginTestName);

} // namespace
