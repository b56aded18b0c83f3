// The Standard MIDI File reader: timing through the tempo map, merging of tracks, running
// status, and refusal of broken files with a reason.
#include "MidiFile.h"
#include "MidiBytes.h"

#include <gtest/gtest.h>

using namespace halvo::render;
using namespace halvo::render::test;

namespace {

MidiFile parsed(const Bytes& bytes) {
    MidiFile f;
    std::string error;
    EXPECT_TRUE(parseMidiFile(bytes.data(), bytes.size(), f, error)) << error;
    return f;
}

TEST(MidiFile, TypeZeroFollowsTempoChangesAndRunningStatus) {
    // 480 ticks per quarter; 120 bpm, then 60 bpm from tick 960.
    const Bytes bytes =
        midiFile(0, 480,
                 {midiTrack({{0, {0x90, 60, 100}},
                             {480, {60, 0}},            // running status: note on velocity 0
                             tempo(480, 1000000),       // at tick 960 = 1 s
                             {480, {0xE0, 0x00, 0x50}}, // tick 1440: 1 s + 1 s
                             {0, {0xC3, 5}},            // a two-byte message
                             {240, {0xB0, 7, 90}},      // tick 1680: 2.5 s
                             endOfTrack(),
                             {0, {0x90, 1, 1}}})}); // after the end of the track: not read
    const MidiFile f = parsed(bytes);
    EXPECT_EQ(f.format, 0);
    ASSERT_EQ(f.events.size(), 5u);
    const double seconds[] = {0.0, 0.5, 2.0, 2.0, 2.5};
    const std::uint8_t status[] = {0x90, 0x90, 0xE0, 0xC3, 0xB0};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(f.events[i].seconds, seconds[i]) << i;
        EXPECT_EQ(f.events[i].bytes[0], status[i]) << i;
    }
    EXPECT_EQ(f.events[1].bytes[1], 60);
    EXPECT_EQ(f.events[1].bytes[2], 0);
    EXPECT_EQ(f.events[3].size, 2);
    EXPECT_EQ(f.events[3].bytes[1], 5);
}

TEST(MidiFile, TypeOneMergesTracksOnTheConductorsTempoMap) {
    // Sysex in a track is skipped; delta times still count.
    const Bytes file =
        midiFile(1, 96,
                 {midiTrack({tempo(0, 250000), tempo(192, 750000), endOfTrack()}),
                  midiTrack({{0, {0x91, 64, 90}},
                             {48, {0xF0, 0x02, 0x11, 0xF7}},
                             {48, {0x91, 67, 80}},
                             endOfTrack()}),
                  midiTrack({{96, {0x81, 64, 0}}, {192, {0xE1, 0, 0x40}}, endOfTrack()})});
    const MidiFile f = parsed(file);
    EXPECT_EQ(f.trackCount, 3);
    ASSERT_EQ(f.events.size(), 4u);
    // Tick 0; tick 96 in track 2 before track 3's event at tick 96; tick 288 = 0.5 s at
    // 240 bpm + 96 ticks at 80 bpm (0.75 s).
    EXPECT_DOUBLE_EQ(f.events[0].seconds, 0.0);
    EXPECT_EQ(f.events[1].bytes[1], 67);
    EXPECT_DOUBLE_EQ(f.events[1].seconds, 0.25);
    EXPECT_EQ(f.events[2].bytes[0], 0x81);
    EXPECT_DOUBLE_EQ(f.events[2].seconds, 0.25);
    EXPECT_EQ(f.events[3].bytes[0], 0xE1);
    EXPECT_DOUBLE_EQ(f.events[3].seconds, 0.5 + 0.75);
}

TEST(MidiFile, SmpteDivisionCountsFrames) {
    // 25 frames per second, 40 ticks per frame: a millisecond per tick; tempo is ignored.
    const int division = (0x100 - 25) << 8 | 40;
    const MidiFile f = parsed(midiFile(
        0, division, {midiTrack({tempo(0, 1000000), {1500, {0x90, 60, 1}}, endOfTrack()})}));
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_DOUBLE_EQ(f.events[0].seconds, 1.5);
}

TEST(MidiFile, RefusesBrokenFilesWithAReason) {
    const Bytes good = midiFile(0, 480, {midiTrack({{0, {0x90, 60, 100}}, endOfTrack()})});
    Bytes truncated(good.begin(), good.end() - 3);
    Bytes longNumber = midiFile(0, 480, {midiTrack({{0, {}}})});
    // Replace the track body by a five-byte delta time.
    longNumber.resize(longNumber.size() - 1);
    for (std::uint8_t b : {0x81, 0x81, 0x81, 0x81, 0x01}) {
        longNumber.push_back(b);
    }
    longNumber[21] = 5;
    const std::pair<Bytes, const char*> cases[] = {
        {{'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 1, 0xE0}, "no MThd header"},
        {truncated, "runs past the end"},
        {midiFile(2, 480, {midiTrack({endOfTrack()})}), "type 2"},
        {midiFile(0, 0, {midiTrack({endOfTrack()})}), "0 ticks per quarter"},
        {midiFile(0, (0x100 - 23) << 8 | 4, {midiTrack({endOfTrack()})}), "SMPTE"},
        {midiFile(0, 480, {midiTrack({{0, {0x40, 0x40}}})}), "without a status"},
        {midiFile(0, 480, {midiTrack({{0, {0x90, 0x80, 0x40}}})}), "where a data byte"},
        {midiFile(0, 480, {midiTrack({{0, {0x90, 60}}})}), "cut short"},
        {midiFile(0, 480, {midiTrack({{0, {0xF3, 1}}})}), "unexpected status byte 0xF3"},
        {midiFile(0, 480, {midiTrack({{0, {0xFF, 0x51, 0x02, 1, 2}}})}), "tempo event of 2"},
        {midiFile(0, 480, {midiTrack({{0, {0xFF, 0x01, 0x40, 'a'}}})}), "past the end"},
        {longNumber, "longer than four bytes"},
    };
    for (const auto& [bytes, reason] : cases) {
        MidiFile f;
        std::string error;
        EXPECT_FALSE(parseMidiFile(bytes.data(), bytes.size(), f, error)) << reason;
        EXPECT_NE(error.find(reason), std::string::npos)
            << "error \"" << error << "\" lacks \"" << reason << "\"";
    }
    // A header that promises more tracks than the file holds.
    Bytes missing = good;
    missing[9] = 1; // type 1
    missing[11] = 2;
    MidiFile f;
    std::string error;
    EXPECT_FALSE(parseMidiFile(missing.data(), missing.size(), f, error));
    EXPECT_NE(error.find("ends after 1 of 2 tracks"), std::string::npos) << error;
}

} // namespace
