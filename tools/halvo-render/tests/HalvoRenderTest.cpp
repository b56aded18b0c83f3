// Black box: Halvo through halvo-render changes the pitch of a synthetic voice as asked, by
// program, by option and by a MIDI file's note; the output lines up with the input.
#include "MidiBytes.h"
#include "TestSignals.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>

using namespace halvo::render::test;

namespace {

constexpr int kRate = 44100;
constexpr double kVoiceHz = 110.0; // A2, MIDI key 45

double cents(double hz, double reference) {
    return 1200.0 * std::log2(hz / reference);
}

struct Halvo : ::testing::Test {
    ScratchDir dir;
    std::string voice(double seconds = 2.0) {
        Sound s;
        s.sampleRate = kRate;
        s.samples = syntheticVoice(kRate, seconds, kVoiceHz);
        writeSound(dir.path("voice.wav"), s);
        return dir.path("voice.wav");
    }
    // The output's pitch over [from, from + 0.2 s).
    double pitchAt(const std::string& path, double from) {
        const Sound s = readSound(path);
        return estimatePitch(s.samples, s.sampleRate, static_cast<std::int64_t>(from * kRate),
                             kRate / 5);
    }
};

TEST_F(Halvo, TheSyntheticVoiceMeasuresWhereItWasMade) {
    EXPECT_NEAR(cents(pitchAt(voice(), 1.0), kVoiceHz), 0.0, 10.0);
}

TEST_F(Halvo, MaleToFemaleAndPitchOptionsMoveTheVoice) {
    const std::string input = voice();
    const std::pair<std::vector<std::string>, double> cases[] = {
        {{"--program", "MaleToFemale"}, 1200.0},
        {{"--pitch", "12", "--formant", "0"}, 1200.0},
        {{"--pitch", "-5", "--formant", "0"}, -500.0},
        {{"--pitch", "7", "--formant-ratio", "1.2"}, 700.0},
    };
    for (const auto& [options, shift] : cases) {
        SCOPED_TRACE(options[1]);
        std::vector<std::string> args = options;
        args.push_back(input);
        args.push_back(dir.path("out.wav"));
        const ToolRun run = runTool(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        for (double at : {0.8, 1.4}) {
            EXPECT_NEAR(cents(pitchAt(dir.path("out.wav"), at), kVoiceHz), shift, 50.0) << at;
        }
    }
}

TEST_F(Halvo, TheVst2BuildRunsClassicAndRefusesPrecise) {
    const std::string input = voice(1.0);
    const ToolRun classic = runTool({"--mode", "classic", input, dir.path("classic.wav")});
    EXPECT_EQ(classic.exitCode, 0) << classic.err;
    // Precise from a build that has none is a bad command line, one file or many.
    const std::vector<std::string> forms[] = {
        {"--mode", "precise", input, dir.path("precise.wav")},
        {"--mode", "precise", "--out-dir", dir.path("many"), input},
    };
    for (const auto& args : forms) {
        const ToolRun precise = runTool(args);
        EXPECT_EQ(precise.exitCode, 2) << precise.err;
        EXPECT_NE(precise.err.find("has no Mode parameter"), std::string::npos) << precise.err;
    }
}

TEST_F(Halvo, AMidiFilesNoteMovesTheVoiceToItsPitch) {
    const std::string input = voice(2.5);
    // E3 (key 52, 164.8 Hz) held from 1 s to 2 s, at 120 bpm and 480 ticks per quarter.
    const Bytes file =
        midiFile(0, 480, {midiTrack({{960, {0x90, 52, 100}}, {960, {0x80, 52, 0}}, endOfTrack()})});
    std::ofstream(dir.path("e3.mid"), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    const ToolRun run = runTool({"--pitch", "0", "--formant", "0", "--mix", "100", "--midi",
                                 dir.path("e3.mid"), input, dir.path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const double e3 = 440.0 * std::pow(2.0, (52 - 69) / 12.0);
    EXPECT_NEAR(cents(pitchAt(dir.path("out.wav"), 0.6), kVoiceHz), 0.0, 50.0);
    EXPECT_NEAR(cents(pitchAt(dir.path("out.wav"), 1.5), e3), 0.0, 50.0);
    // The --note form does the same.
    const ToolRun note = runTool(
        {"--pitch", "0", "--formant", "0", "--note", "E3@1-2", input, dir.path("note.wav")});
    ASSERT_EQ(note.exitCode, 0) << note.err;
    EXPECT_NEAR(cents(pitchAt(dir.path("note.wav"), 1.5), e3), 0.0, 50.0);
}

TEST_F(Halvo, AlignmentMovesTheStreamByTheReportedDelay) {
    // The aligned output is the raw stream 675 frames earlier; both run on past the input
    // until the changed voice has ended.
    const std::string input = voice(1.0);
    const ToolRun aligned = runTool({"--format", "float32", input, dir.path("aligned.wav")});
    const ToolRun raw = runTool({"--format", "float32", "--no-align", input, dir.path("raw.wav")});
    ASSERT_EQ(aligned.exitCode, 0) << aligned.err;
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    const std::vector<float> a = readSound(dir.path("aligned.wav")).samples;
    const std::vector<float> r = readSound(dir.path("raw.wav")).samples;
    constexpr size_t kDelay = 675;
    ASSERT_EQ(a.size() + kDelay, r.size());
    ASSERT_GT(a.size(), static_cast<size_t>(kRate));
    for (size_t i = 0; i + kDelay < r.size(); ++i) {
        ASSERT_EQ(a[i], r[i + kDelay]) << i;
    }
}

TEST_F(Halvo, NothingOfTheChangedVoiceIsCutAtTheEnd) {
    // A voice that stops short comes out as it does when silence follows it in the file: the
    // output runs on until the changed voice has ended, and only silence is left out.
    Sound s;
    s.sampleRate = kRate;
    s.samples = syntheticVoice(kRate, 1.0, kVoiceHz);
    writeSound(dir.path("short.wav"), s);
    s.samples.resize(s.samples.size() + kRate / 2, 0.0f);
    writeSound(dir.path("padded.wav"), s);
    for (const char* program : {"MaleToFemale", "FemaleToMale", "Robotic"}) {
        SCOPED_TRACE(program);
        for (const char* name : {"short", "padded"}) {
            const ToolRun run = runTool({"--program", program, "--format", "float32",
                                         dir.path(std::string(name) + ".wav"),
                                         dir.path(std::string(name) + "-out.wav")});
            ASSERT_EQ(run.exitCode, 0) << run.err;
        }
        const std::vector<float> cut = readSound(dir.path("short-out.wav")).samples;
        const std::vector<float> whole = readSound(dir.path("padded-out.wav")).samples;
        ASSERT_GT(cut.size(), static_cast<size_t>(kRate) + 675);
        ASSERT_LT(cut.size(), whole.size());
        EXPECT_TRUE(std::equal(cut.begin(), cut.end(), whole.begin()));
        EXPECT_NE(cut.back(), 0.0f);
        for (size_t i = cut.size(); i < whole.size(); ++i) {
            ASSERT_LT(std::abs(whole[i]), 1.0f / 131072.0f) << i;
        }
    }
}

} // namespace
