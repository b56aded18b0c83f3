// Timeline construction and per-block scheduling of MIDI events.
#include "EventTimeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace halvo::render {

namespace {

// Far beyond any input, and far inside the range of the frame count.
constexpr double kLastFrame = 1e15;

std::int64_t toFrame(double seconds, double sampleRate) {
    const double frame = seconds * sampleRate;
    return static_cast<std::int64_t>(std::llround(std::clamp(frame, 0.0, kLastFrame)));
}

} // namespace

bool checkNotes(const std::vector<NoteRequest>& notes, double sampleRate, std::string& error) {
    for (const NoteRequest& n : notes) {
        if (toFrame(n.end, sampleRate) <= toFrame(n.start, sampleRate)) {
            char text[128];
            std::snprintf(text, sizeof text, "--note %d@%.9g-%.9g", n.key, n.start, n.end);
            error = std::string(text) + ": the note ends less than one frame after it starts (at " +
                    std::to_string(std::lround(sampleRate)) + " Hz)";
            return false;
        }
    }
    return true;
}

std::vector<TimedEvent> buildTimeline(const MidiFile* file, const std::vector<NoteRequest>& notes,
                                      double sampleRate) {
    std::vector<TimedEvent> fromFile;
    if (file != nullptr) {
        fromFile.reserve(file->events.size());
        for (const MidiFileEvent& e : file->events) {
            TimedEvent t;
            t.frame = toFrame(e.seconds, sampleRate);
            std::copy(e.bytes, e.bytes + 3, t.bytes);
            t.size = e.size;
            fromFile.push_back(t);
        }
    }

    std::vector<TimedEvent> fromNotes;
    for (const NoteRequest& n : notes) {
        const auto key = static_cast<std::uint8_t>(n.key);
        fromNotes.push_back({toFrame(n.start, sampleRate), {0x90, key, kDefaultNoteVelocity}, 3});
        fromNotes.push_back({toFrame(n.end, sampleRate), {0x80, key, 0}, 3});
    }
    std::stable_sort(fromNotes.begin(), fromNotes.end(),
                     [](const TimedEvent& a, const TimedEvent& b) {
                         if (a.frame != b.frame) {
                             return a.frame < b.frame;
                         }
                         return (a.bytes[0] & 0xF0) == 0x80 && (b.bytes[0] & 0xF0) == 0x90;
                     });

    std::vector<TimedEvent> all;
    all.reserve(fromFile.size() + fromNotes.size());
    std::merge(fromFile.begin(), fromFile.end(), fromNotes.begin(), fromNotes.end(),
               std::back_inserter(all),
               [](const TimedEvent& a, const TimedEvent& b) { return a.frame < b.frame; });
    return all;
}

std::int64_t BlockScheduler::next(std::int64_t start, std::int64_t frames,
                                  host::VstEventList& list) {
    list.clear();
    std::int64_t length = frames;
    while (cursor < events.size() && events[cursor].frame < start + length &&
           events[cursor].frame < last) {
        const TimedEvent& e = events[cursor];
        if (list.size() == list.capacity()) {
            // Full: end the block before this event. When more events than the list holds
            // share one frame, the block ends just after it and the rest come a frame late.
            const std::int64_t last =
                list.empty() ? start : start + list[list.size() - 1].deltaFrames;
            length = e.frame > last ? e.frame - start : last - start + 1;
            break;
        }
        const std::int64_t delta = std::max<std::int64_t>(e.frame - start, 0);
        list.addMidi(e.bytes, e.size, static_cast<VstInt32>(delta));
        ++cursor;
    }
    return length;
}

LatencyWindow::Part LatencyWindow::keep(std::int64_t start, std::int64_t frames) const {
    const std::int64_t from = std::max(start, skip);
    const std::int64_t to = std::min(start + frames, skip + outputFrames);
    if (to <= from) {
        return {0, 0};
    }
    return {from - start, to - from};
}

OutputTail::OutputTail(int channels, std::int64_t quietFrames, std::int64_t maxFrames)
    : channels(channels), quietFrames(quietFrames), maxFrames(maxFrames) {}

void OutputTail::add(const float* interleaved, std::int64_t frames) {
    frames = std::min(frames, maxFrames - held);
    const auto c = static_cast<std::size_t>(channels);
    for (std::int64_t i = 0; i < frames; ++i) {
        const float* frame = interleaved + static_cast<std::size_t>(i) * c;
        ++held;
        // Not a number sounds too: it is written, never trimmed away.
        if (std::any_of(frame, frame + c, [](float x) { return !(std::fabs(x) < kSilentLevel); })) {
            sounding = held;
        }
    }
    samples.insert(samples.end(), interleaved, interleaved + static_cast<std::size_t>(frames) * c);
}

} // namespace halvo::render
