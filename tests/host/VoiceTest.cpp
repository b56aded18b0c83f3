// Black-box: a voice played through the built plug-in comes out changed as the factory
// program says, measured by autocorrelation, which shares nothing with the plug-in's detector.
#include "../unit/EngineSignals.h"
#include "LoadedPlugin.h"
#include "host/VstHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace halvo::host;
using namespace halvo::test;

namespace {

struct VoiceThroughHost : LoadedPlugin {
    void SetUp() override {
        LoadedPlugin::SetUp();
        plugin->start(44100.0f, 512);
    }

    std::vector<float> render(const std::vector<float>& voice) {
        std::vector<float> left = voice;
        std::vector<float> right = voice;
        std::vector<float> out0(voice.size()), out1(voice.size());
        for (size_t at = 0; at < voice.size(); at += 512) {
            const auto n = static_cast<VstInt32>(std::min<size_t>(512, voice.size() - at));
            float* inputs[] = {left.data() + at, right.data() + at};
            float* outputs[] = {out0.data() + at, out1.data() + at};
            plugin->processReplacing(inputs, outputs, n);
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

TEST_F(VoiceThroughHost, FactoryProgramZeroRaisesAVoiceAnOctave) {
    ASSERT_EQ(plugin->dispatch(effGetProgram), 0);
    EXPECT_EQ(plugin->getString(effGetProgramName, 0, 24), "MaleToFemale");
    const std::vector<float> voice = voiceLike(110.0, 3 * kRate, 20.0);
    EXPECT_GE(shareAt(render(voice), 220.0), 0.8);
}

TEST_F(VoiceThroughHost, ProgramsAndParametersMoveThePitch) {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        plugin->dispatch(effSetProgram, 0, c.program);
        if (c.pitch >= 0.0f) {
            plugin->setParameter(5, c.pitch);
        }
        plugin->stop();
        plugin->dispatch(effMainsChanged, 0, 1);
        EXPECT_GE(shareAt(render(voiceLike(c.inHz, 3 * kRate)), c.outHz), 0.8);
    }
}

TEST_F(VoiceThroughHost, RobotHoldsOneNoteWhateverTheInput) {
    plugin->dispatch(effSetProgram, 0, 4); // Robotic: note 48 moved down an octave, note 36
    for (double hz : {98.0, 140.0}) {
        EXPECT_GE(shareAt(render(voiceLike(hz, 3 * kRate)), frequencyOfNote(36.0)), 0.8) << hz;
    }
}

TEST_F(VoiceThroughHost, AHeldKeyMovesTheVoiceToItsNote) {
    plugin->dispatch(effSetProgram, 0, 5);
    plugin->sendMidi({{0x90, 67, 100}}, {0});
    EXPECT_GE(shareAt(render(voiceLike(120.0, 3 * kRate)), frequencyOfNote(67.0)), 0.8);
}

} // namespace
