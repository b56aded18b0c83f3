// Timeline construction and per-block scheduling of MIDI events.
#include "EventTimeline.h"

#include <algorithm>
#include <cmath>

namespace halvo::render {

namespace {

std::int64_t toFrame(double seconds, double sampleRate) {
    return static_cast<std::int64_t>(std::llround(seconds * sampleRate));
}

} // namespace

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
    while (cursor < events.size() && events[cursor].frame < start + length) {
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

} // namespace halvo::render
