// The MIDI of one render on a time line in frames of the input, and the scheduler that hands
// each process block the events falling inside it with their offsets in the block.
#pragma once

#include "MidiFile.h"
#include "RenderOptions.h"
#include "host/VstEventList.h"

#include <cstdint>
#include <string>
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

// Every note ends at least one frame after it starts at sampleRate; false with a one-line
// reason for the first that does not.
bool checkNotes(const std::vector<NoteRequest>& notes, double sampleRate, std::string& error);

// Events per process call; below the plug-in's queue of 600 per block.
constexpr std::size_t kMaxEventsPerBlock = 512;

class BlockScheduler {
public:
    explicit BlockScheduler(const std::vector<TimedEvent>& events) : events(events) {}

    // Fills list with the events of the block that starts at frame start and is at most
    // frames long, and answers the block's length: shorter than frames when more events fall
    // in it than the list holds, so that none is moved. Needs frames >= 1.
    std::int64_t next(std::int64_t start, std::int64_t frames, host::VstEventList& list);
    // Events at this frame and later are not handed out.
    void endAt(std::int64_t frame) { last = frame; }

private:
    const std::vector<TimedEvent>& events;
    std::size_t cursor = 0;
    std::int64_t last = INT64_MAX;
};

// Which rendered frames make the output: with alignment the first `delay` frames are the
// plug-in's latency and are dropped; the output runs on past the input's length for as long
// as its tail sounds (OutputTail).
struct LatencyWindow {
    std::int64_t skip = 0;         // rendered frames dropped at the head
    std::int64_t outputFrames = 0; // frames written at most

    std::int64_t renderFrames() const { return skip + outputFrames; }
    // The part of the rendered block [start, start + frames) that is written.
    struct Part {
        std::int64_t offset = 0; // into the block
        std::int64_t frames = 0;
    };
    Part keep(std::int64_t start, std::int64_t frames) const;
};

// The output past the input's length, rendered on silence: held until the plug-in has fallen
// silent for quietFrames in a row (or maxFrames are held), then written up to its last sound.
class OutputTail {
public:
    // Below half a 16-bit step: what no 16-bit output would hold.
    static constexpr float kSilentLevel = 1.0f / 131072.0f;

    OutputTail(int channels, std::int64_t quietFrames, std::int64_t maxFrames);

    // Appends interleaved frames, no more than maxFrames in all.
    void add(const float* interleaved, std::int64_t frames);
    bool finished() const { return held >= maxFrames || held - sounding >= quietFrames; }
    // The interleaved frames up to the last one that sounds.
    const float* data() const { return samples.data(); }
    std::int64_t frames() const { return sounding; }

private:
    int channels;
    std::int64_t quietFrames;
    std::int64_t maxFrames;
    std::int64_t held = 0;
    std::int64_t sounding = 0; // frames up to and including the last that sounds
    std::vector<float> samples;
};

} // namespace halvo::render
