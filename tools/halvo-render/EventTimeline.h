// The MIDI of one render on a time line in frames of the input, and the scheduler that hands
// each process block the events falling inside it with their offsets in the block.
#pragma once

#include "MidiFile.h"
#include "RenderOptions.h"
#include "host/VstEventList.h"

#include <cstdint>
#include <vector>

namespace halvo::render {

struct TimedEvent {
    std::int64_t frame = 0;
    std::uint8_t bytes[3] = {};
    std::uint8_t size = 0;
};

// The file's events and the command line's notes, in frames at sampleRate, by time. At equal
// frames the file's events come first; a command-line note-off precedes a note-on.
std::vector<TimedEvent> buildTimeline(const MidiFile* file, const std::vector<NoteRequest>& notes,
                                      double sampleRate);

// Events per process call; below the plug-in's queue of 600 per block.
constexpr std::size_t kMaxEventsPerBlock = 512;

class BlockScheduler {
public:
    explicit BlockScheduler(const std::vector<TimedEvent>& events) : events(events) {}

    // Fills list with the events of the block that starts at frame start and is at most
    // frames long, and answers the block's length: shorter than frames when more events fall
    // in it than the list holds, so that none is moved. Needs frames >= 1.
    std::int64_t next(std::int64_t start, std::int64_t frames, host::VstEventList& list);

private:
    const std::vector<TimedEvent>& events;
    std::size_t cursor = 0;
};

// Which rendered frames make the output: with alignment the first `delay` frames are the
// plug-in's latency and are dropped, and the plug-in runs on silence for as long after the
// input so that the output keeps the input's length.
struct LatencyWindow {
    std::int64_t skip = 0;         // rendered frames dropped at the head
    std::int64_t outputFrames = 0; // frames written (the input's length)

    std::int64_t renderFrames() const { return skip + outputFrames; }
    // The part of the rendered block [start, start + frames) that is written.
    struct Part {
        std::int64_t offset = 0; // into the block
        std::int64_t frames = 0;
    };
    Part keep(std::int64_t start, std::int64_t frames) const;
};

} // namespace halvo::render
