// Option parsing and the conversions from the users' units to normalised values.
#include "RenderOptions.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace halvo::render;

namespace {

RenderOptions parse(std::vector<std::string> args) {
    RenderOptions o;
    std::string error;
    EXPECT_TRUE(parseOptions(args, o, error)) << error;
    return o;
}

std::string failure(std::vector<std::string> args) {
    RenderOptions o;
    std::string error;
    EXPECT_FALSE(parseOptions(args, o, error));
    return error;
}

TEST(RenderOptions, UserUnitsMapOntoTheParameterScales) {
    EXPECT_FLOAT_EQ(pitchValue(-12), 0.0f);
    EXPECT_FLOAT_EQ(pitchValue(0), 0.5f);
    EXPECT_FLOAT_EQ(pitchValue(12), 1.0f);
    EXPECT_FLOAT_EQ(pitchValue(7), 7.0f / 24.0f + 0.5f);
    EXPECT_FLOAT_EQ(formantValue(-100), 0.0f);
    EXPECT_FLOAT_EQ(formantValue(100), 1.0f);
    EXPECT_FLOAT_EQ(formantValue(30), 0.65f);
    EXPECT_FLOAT_EQ(formantRatioValue(0.5), 0.0f);
    EXPECT_FLOAT_EQ(formantRatioValue(1.0), 0.5f);
    EXPECT_FLOAT_EQ(formantRatioValue(2.0), 1.0f);
    // The formant ratio is 2^(2 value - 1): the ratio option inverts it.
    EXPECT_NEAR(std::pow(2.0, 2.0 * formantRatioValue(1.3) - 1.0), 1.3, 1e-6);
    EXPECT_FLOAT_EQ(mixValue(25), 0.25f);
    EXPECT_FLOAT_EQ(volumeValue(0.0), 0.4f); // Vol x 2.5 = unity
    EXPECT_FLOAT_EQ(volumeValue(maxVolumeDecibels()), 1.0f);
    EXPECT_NEAR(volumeValue(-6.0206), 0.2f, 1e-5);
}

TEST(RenderOptions, KeysByNumberOrName) {
    const std::pair<const char*, int> good[] = {
        {"60", 60},  {"0", 0},    {"127", 127}, {"C4", 60},  {"A4", 69}, {"c4", 60}, {"C#4", 61},
        {"Db4", 61}, {"Cs4", 61}, {"C-1", 0},   {"G9", 127}, {"B3", 59}, {"Cb4", 59}};
    for (const auto& [text, key] : good) {
        int k = -1;
        EXPECT_TRUE(parseKey(text, k)) << text;
        EXPECT_EQ(k, key) << text;
    }
    for (const char* bad : {"128", "-1", "H4", "C", "C10", "G#9", "Cb-1", "C4x", "", "#4"}) {
        int k = -1;
        EXPECT_FALSE(parseKey(bad, k)) << bad;
    }
}

TEST(RenderOptions, ParsesAFullCommandLine) {
    const RenderOptions o =
        parse({"--program", "MaleToFemale", "--pitch=-3", "--formant",   "20",
               "--mix",     "50",           "--robot",    "--volume",    "-6",
               "--set",     "bal=0.25",     "--note",     "A4@0.5-1.25", "--note",
               "60@0-0.1",  "--midi",       "song.mid",   "--block",     "64",
               "--rate",    "48000",        "--format",   "float32",     "--channels",
               "2",         "--no-align",   "-q",         "--plugin",    "/x/y.so",
               "in.wav",    "out.flac"});
    EXPECT_EQ(o.input, "in.wav");
    EXPECT_EQ(o.output, "out.flac");
    EXPECT_EQ(o.program, "MaleToFemale");
    ASSERT_EQ(o.params.size(), 6u);
    // In command-line order, so that a later option wins.
    const std::pair<const char*, float> params[] = {
        {"Pitch", pitchValue(-3)}, {"Formant", 0.6f},        {"Mix", 0.5f},
        {"Robot", 1.0f},           {"Vol", volumeValue(-6)}, {"bal", 0.25f}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(o.params[i].name, params[i].first);
        EXPECT_FLOAT_EQ(o.params[i].value, params[i].second) << params[i].first;
    }
    ASSERT_EQ(o.notes.size(), 2u);
    EXPECT_EQ(o.notes[0].key, 69);
    EXPECT_DOUBLE_EQ(o.notes[0].start, 0.5);
    EXPECT_DOUBLE_EQ(o.notes[0].end, 1.25);
    EXPECT_EQ(o.midiFile, "song.mid");
    EXPECT_EQ(o.blockSize, 64);
    EXPECT_DOUBLE_EQ(o.rate, 48000.0);
    EXPECT_EQ(o.format, SampleFormat::Float32);
    EXPECT_EQ(o.channels, 2);
    EXPECT_FALSE(o.align);
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.plugin, "/x/y.so");
}

TEST(RenderOptions, DefaultsAndTheFormsWithoutAudio) {
    const RenderOptions d = parse({"a.wav", "b.wav"});
    EXPECT_EQ(d.blockSize, 512);
    EXPECT_TRUE(d.align);
    EXPECT_EQ(d.format, SampleFormat::Same);
    EXPECT_EQ(d.channels, 0);
    EXPECT_TRUE(d.program.empty());
    EXPECT_TRUE(d.mode.empty());
    EXPECT_EQ(parse({"--mode", "Precise", "a", "b"}).mode, "precise");
    EXPECT_EQ(parse({"--mode=classic", "a", "b"}).mode, "classic");
    EXPECT_TRUE(parse({"--list", "--program", "3"}).list);
    EXPECT_EQ(parse({"--snapshot", "ed.png"}).snapshot, "ed.png");
    EXPECT_EQ(parse({"--", "-odd.wav", "out.wav"}).input, "-odd.wav");
    EXPECT_TRUE(parse({"-h"}).help);
}

TEST(RenderOptions, RefusesBadCommandLinesWithAReason) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{}, "expected an input and an output"},
        {{"in.wav"}, "expected an input and an output"},
        {{"a", "b", "c"}, "too many files"},
        {{"--pitch", "13", "a", "b"}, "out of range -12..12"},
        {{"--pitch", "1.5", "a", "b"}, "whole semitones"},
        {{"--pitch", "x", "a", "b"}, "not a number"},
        {{"--pitch", "nan", "a", "b"}, "not a number"},
        {{"--formant", "-101", "a", "b"}, "out of range -100..100"},
        {{"--formant-ratio", "2.5", "a", "b"}, "out of range 0.5..2"},
        {{"--formant-ratio", "0", "a", "b"}, "out of range"},
        {{"--mix", "101", "a", "b"}, "out of range 0..100"},
        {{"--volume", "9", "a", "b"}, "at most +7.96 dB"},
        {{"--set", "Mix", "a", "b"}, "expected NAME=VALUE"},
        {{"--set", "=1", "a", "b"}, "expected NAME=VALUE"},
        {{"--set", "Mix=1.5", "a", "b"}, "out of range 0..1"},
        {{"--set", "Mix=-0.1", "a", "b"}, "out of range 0..1"},
        {{"--set", "Mix=", "a", "b"}, "no value"},
        {{"--note", "C4@1", "a", "b"}, "expected KEY@START-END"},
        {{"--note", "X4@0-1", "a", "b"}, "expected KEY@START-END"},
        {{"--note", "C4@2-1", "a", "b"}, "end after it starts"},
        {{"--block", "0", "a", "b"}, "out of range 1..16384"},
        {{"--block", "64.5", "a", "b"}, "not a whole number"},
        {{"--rate", "100", "a", "b"}, "out of range 1000..768000 Hz"},
        {{"--channels", "3", "a", "b"}, "out of range 1..2"},
        {{"--format", "mp3", "a", "b"}, "unknown format"},
        {{"--frobnicate", "a", "b"}, "unknown option --frobnicate"},
        {{"--robot=1", "a", "b"}, "takes no value"},
        {{"a", "b", "--pitch"}, "--pitch needs a value"},
        {{"--list", "a.wav"}, "--list takes no files"},
        {{"--program", "", "a", "b"}, "needs a program"},
        {{"--mode", "fast", "a", "b"}, "expected classic or precise"},
    };
    for (const auto& [args, reason] : cases) {
        const std::string error = failure(args);
        EXPECT_NE(error.find(reason), std::string::npos)
            << "error \"" << error << "\" lacks \"" << reason << "\"";
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

} // namespace
