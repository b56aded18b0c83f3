// The MIDI time line, per-block scheduling into event lists, and the latency window.
#include "EventTimeline.h"

#include <gtest/gtest.h>

using namespace halvo::render;

namespace {

TEST(EventTimeline, NotesAndFileEventsLandOnTheirFrames) {
    MidiFile file;
    file.events.push_back({0.25, {0xB0, 7, 100}, 3});
    file.events.push_back({0.5, {0xE0, 0, 0x60}, 3});
    // Two notes touching at 0.5 s: the first one's end comes before the second's start.
    const std::vector<NoteRequest> notes = {{62, 0.5, 1.0}, {60, 0.1, 0.5}};
    const std::vector<TimedEvent> t = buildTimeline(&file, notes, 8000.0);
    const std::int64_t frames[] = {800, 2000, 4000, 4000, 4000, 8000};
    const std::uint8_t status[] = {0x90, 0xB0, 0xE0, 0x80, 0x90, 0x80};
    const std::uint8_t key[] = {60, 7, 0, 60, 62, 62};
    ASSERT_EQ(t.size(), 6u);
    for (size_t i = 0; i < t.size(); ++i) {
        EXPECT_EQ(t[i].frame, frames[i]) << i;
        EXPECT_EQ(t[i].bytes[0], status[i]) << i;
        EXPECT_EQ(t[i].bytes[1], key[i]) << i;
    }
    EXPECT_EQ(t[0].bytes[2], kDefaultNoteVelocity);
}

TEST(EventTimeline, BlocksCarryTheirEventsWithOffsetsInsideTheBlock) {
    std::vector<TimedEvent> events;
    for (std::int64_t f : {0, 5, 63, 64, 64, 200}) {
        events.push_back({f, {0x90, 60, 1}, 3});
    }
    BlockScheduler scheduler(events);
    halvo::host::VstEventList list(16);
    std::vector<std::pair<std::int64_t, std::vector<int>>> seen;
    for (std::int64_t pos = 0; pos < 256;) {
        const std::int64_t n = scheduler.next(pos, 64, list);
        std::vector<int> deltas;
        for (size_t i = 0; i < list.size(); ++i) {
            deltas.push_back(list[i].deltaFrames);
            EXPECT_EQ(list[i].type, kVstMidiType);
            EXPECT_EQ(static_cast<unsigned char>(list[i].midiData[0]), 0x90);
        }
        EXPECT_EQ(list.list()->numEvents, static_cast<VstInt32>(list.size()));
        seen.push_back({n, deltas});
        pos += n;
    }
    const std::vector<std::pair<std::int64_t, std::vector<int>>> expected = {
        {64, {0, 5, 63}}, {64, {0, 0}}, {64, {}}, {64, {8}}};
    EXPECT_EQ(seen, expected);
}

TEST(EventTimeline, AFullListShortensTheBlockInsteadOfMovingEvents) {
    std::vector<TimedEvent> events;
    for (std::int64_t f : {1, 2, 3, 10, 10, 10, 10, 11}) {
        events.push_back({f, {0x90, 60, 1}, 3});
    }
    BlockScheduler scheduler(events);
    halvo::host::VstEventList list(3);
    std::vector<std::int64_t> lengths;
    std::vector<std::int64_t> eventFrames;
    for (std::int64_t pos = 0; pos < 20;) {
        const std::int64_t n = scheduler.next(pos, 20 - pos, list);
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_LT(list[i].deltaFrames, n);
            eventFrames.push_back(pos + list[i].deltaFrames);
        }
        lengths.push_back(n);
        pos += n;
    }
    // 3 events fill the list: the block ends before frame 10. Four events share frame 10:
    // three go with a one-frame block, the fourth a frame late with frame 11's event.
    EXPECT_EQ(lengths, (std::vector<std::int64_t>{10, 1, 9}));
    EXPECT_EQ(eventFrames, (std::vector<std::int64_t>{1, 2, 3, 10, 10, 10, 11, 11}));
}

TEST(EventTimeline, LatencyWindowDropsTheHeadAndKeepsTheInputsLength) {
    const LatencyWindow w{300, 1000};
    EXPECT_EQ(w.renderFrames(), 1300);
    const std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t> cases[] = {
        {0, 256, 0, 0},      // all latency
        {256, 256, 44, 212}, // the first output frame is rendered frame 300
        {1280, 256, 0, 20},  // the render's end
        {1300, 64, 0, 0},    // past it
    };
    for (const auto& [start, frames, offset, count] : cases) {
        const LatencyWindow::Part p = w.keep(start, frames);
        EXPECT_EQ(p.frames, count) << start;
        if (count > 0) {
            EXPECT_EQ(p.offset, offset) << start;
        }
    }
    const LatencyWindow raw{0, 100};
    EXPECT_EQ(raw.keep(0, 64).frames, 64);
    EXPECT_EQ(raw.keep(64, 64).frames, 36);
}

} // namespace
