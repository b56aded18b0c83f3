// Builds Standard MIDI File bytes for tests: a header, then tracks of (delta, bytes) events.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace halvo::render::test {

using Bytes = std::vector<std::uint8_t>;

inline void appendVariableLength(Bytes& out, std::uint32_t v) {
    std::uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<std::uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n > 1) {
        out.push_back(static_cast<std::uint8_t>(groups[--n] | 0x80));
    }
    out.push_back(groups[0]);
}

inline void appendBigEndian(Bytes& out, std::uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

struct TrackEvent {
    std::uint32_t delta;
    Bytes bytes;
};

inline TrackEvent tempo(std::uint32_t delta, std::uint32_t microsecondsPerQuarter) {
    Bytes b{0xFF, 0x51, 0x03};
    appendBigEndian(b, microsecondsPerQuarter, 3);
    return {delta, b};
}

inline TrackEvent endOfTrack(std::uint32_t delta = 0) {
    return {delta, {0xFF, 0x2F, 0x00}};
}

inline Bytes midiTrack(std::initializer_list<TrackEvent> events) {
    Bytes body;
    for (const TrackEvent& e : events) {
        appendVariableLength(body, e.delta);
        body.insert(body.end(), e.bytes.begin(), e.bytes.end());
    }
    Bytes out{'M', 'T', 'r', 'k'};
    appendBigEndian(out, static_cast<std::uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes midiFile(int format, int division, std::initializer_list<Bytes> tracks) {
    Bytes out{'M', 'T', 'h', 'd', 0, 0, 0, 6};
    appendBigEndian(out, static_cast<std::uint32_t>(format), 2);
    appendBigEndian(out, static_cast<std::uint32_t>(tracks.size()), 2);
    appendBigEndian(out, static_cast<std::uint32_t>(division), 2);
    for (const Bytes& t : tracks) {
        out.insert(out.end(), t.begin(), t.end());
    }
    return out;
}

} // namespace halvo::render::test
