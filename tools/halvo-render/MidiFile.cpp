// The file is read chunk by chunk; tracks are decoded into ticks, merged, and turned into
// seconds by walking the tempo changes of all tracks.
#include "MidiFile.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace halvo::render {

namespace {

constexpr std::uint32_t kDefaultTempo = 500000; // microseconds per quarter note: 120 bpm
constexpr std::size_t kMaxFileSize = 64u << 20;
constexpr int kMaxVariableLengthBytes = 4;

struct TickEvent {
    std::uint64_t tick;
    int track;
    std::size_t order;
    MidiFileEvent event;
};

struct TempoChange {
    std::uint64_t tick;
    std::uint32_t microsecondsPerQuarter;
};

std::uint32_t bigEndian(const std::uint8_t* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

std::string hex(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", v);
    return text;
}

class TrackReader {
public:
    TrackReader(const std::uint8_t* data, std::size_t size, int track)
        : p(data), end(data + size), track(track) {}

    bool read(std::vector<TickEvent>& events, std::vector<TempoChange>& tempos,
              std::string& error) {
        std::uint64_t tick = 0;
        unsigned status = 0; // running status; 0 = none yet
        while (p < end) {
            std::uint32_t delta = 0;
            if (!variableLength(delta, error)) {
                return false;
            }
            tick += delta;
            if (p >= end) {
                return fail("event missing after its delta time", error);
            }
            unsigned byte = *p;
            if (byte == 0xFF) { // meta event
                ++p;
                if (p >= end) {
                    return fail("meta event cut short", error);
                }
                const unsigned type = *p++;
                std::uint32_t length = 0;
                if (!variableLength(length, error)) {
                    return false;
                }
                if (length > static_cast<std::size_t>(end - p)) {
                    return fail("meta event runs past the end of the track", error);
                }
                if (type == 0x2F) { // end of track: the rest of the chunk is not read
                    return true;
                }
                if (type == 0x51) {
                    if (length != 3) {
                        return fail("tempo event of " + std::to_string(length) + " bytes", error);
                    }
                    const std::uint32_t tempo = bigEndian(p, 3);
                    if (tempo == 0) {
                        return fail("tempo of 0 microseconds per quarter note", error);
                    }
                    tempos.push_back({tick, tempo});
                }
                p += length;
                continue;
            }
            if (byte == 0xF0 || byte == 0xF7) { // system exclusive: skipped
                ++p;
                std::uint32_t length = 0;
                if (!variableLength(length, error)) {
                    return false;
                }
                if (length > static_cast<std::size_t>(end - p)) {
                    return fail("system-exclusive event runs past the end of the track", error);
                }
                p += length;
                continue;
            }
            if (byte >= 0xF0) {
                return fail("unexpected status byte " + hex(byte), error);
            }
            if (byte & 0x80) {
                status = byte;
                ++p;
            } else if (status == 0) {
                return fail("data byte " + hex(byte) + " without a status", error);
            }
            const unsigned kind = status & 0xF0;
            const std::uint8_t size = (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
            if (static_cast<std::size_t>(end - p) < static_cast<std::size_t>(size - 1)) {
                return fail("channel message cut short", error);
            }
            MidiFileEvent e;
            e.size = size;
            e.bytes[0] = static_cast<std::uint8_t>(status);
            for (int i = 1; i < size; ++i) {
                if (*p & 0x80) {
                    return fail("status byte " + hex(*p) + " where a data byte belongs", error);
                }
                e.bytes[i] = *p++;
            }
            events.push_back({tick, track, events.size(), e});
        }
        return true; // a track without its end-of-track event is taken as it is
    }

private:
    bool variableLength(std::uint32_t& value, std::string& error) {
        value = 0;
        for (int i = 0; i < kMaxVariableLengthBytes; ++i) {
            if (p >= end) {
                return fail("number cut short", error);
            }
            const std::uint8_t b = *p++;
            value = (value << 7) | (b & 0x7F);
            if ((b & 0x80) == 0) {
                return true;
            }
        }
        return fail("number longer than four bytes", error);
    }

    bool fail(const std::string& what, std::string& error) const {
        error = "track " + std::to_string(track + 1) + ": " + what;
        return false;
    }

    const std::uint8_t* p;
    const std::uint8_t* end;
    int track;
};

} // namespace

bool parseMidiFile(const std::uint8_t* data, std::size_t size, MidiFile& file, std::string& error) {
    file = MidiFile{};
    if (size < 14 || std::string(reinterpret_cast<const char*>(data), 4) != "MThd") {
        error = "not a Standard MIDI File (no MThd header)";
        return false;
    }
    const std::uint32_t headerLength = bigEndian(data + 4, 4);
    if (headerLength < 6 || headerLength > size - 8) {
        error = "bad header length " + std::to_string(headerLength);
        return false;
    }
    file.format = static_cast<int>(bigEndian(data + 8, 2));
    file.trackCount = static_cast<int>(bigEndian(data + 10, 2));
    file.division = static_cast<int>(bigEndian(data + 12, 2));
    if (file.format > 1) {
        error = "type " + std::to_string(file.format) + " files are not supported (only 0 and 1)";
        return false;
    }
    if (file.trackCount == 0 || (file.format == 0 && file.trackCount != 1)) {
        error = "type " + std::to_string(file.format) + " file with " +
                std::to_string(file.trackCount) + " tracks";
        return false;
    }

    // Seconds per tick: from the tempo map, or fixed by an SMPTE frame rate.
    double smpteSecondsPerTick = 0.0;
    if (file.division & 0x8000) {
        const int framesPerSecond = -static_cast<std::int8_t>(file.division >> 8);
        const int ticksPerFrame = file.division & 0xFF;
        if ((framesPerSecond != 24 && framesPerSecond != 25 && framesPerSecond != 29 &&
             framesPerSecond != 30) ||
            ticksPerFrame == 0) {
            error = "bad SMPTE time division";
            return false;
        }
        const double rate = framesPerSecond == 29 ? 30000.0 / 1001.0 : framesPerSecond;
        smpteSecondsPerTick = 1.0 / (rate * ticksPerFrame);
    } else if (file.division == 0) {
        error = "time division of 0 ticks per quarter note";
        return false;
    }

    std::vector<TickEvent> events;
    std::vector<TempoChange> tempos;
    std::size_t pos = 8 + headerLength;
    int track = 0;
    while (track < file.trackCount) {
        if (size - pos < 8) {
            error = "the file ends after " + std::to_string(track) + " of " +
                    std::to_string(file.trackCount) + " tracks";
            return false;
        }
        const std::string id(reinterpret_cast<const char*>(data + pos), 4);
        const std::uint32_t length = bigEndian(data + pos + 4, 4);
        pos += 8;
        if (length > size - pos) {
            error = "chunk " + (id == "MTrk" ? "of track " + std::to_string(track + 1) : id) +
                    " runs past the end of the file";
            return false;
        }
        if (id == "MTrk") {
            TrackReader reader(data + pos, length, track);
            if (!reader.read(events, tempos, error)) {
                return false;
            }
            ++track;
        } // chunks of other kinds are skipped
        pos += length;
    }

    std::stable_sort(events.begin(), events.end(), [](const TickEvent& a, const TickEvent& b) {
        if (a.tick != b.tick) {
            return a.tick < b.tick;
        }
        return a.track != b.track ? a.track < b.track : a.order < b.order;
    });
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });

    // Walk events and tempo changes together; time is summed per tempo segment in
    // microseconds x ticks-per-quarter, exact in a double for any real file.
    const double ticksPerQuarter = file.division;
    std::uint64_t segmentTick = 0;
    std::uint32_t tempo = kDefaultTempo;
    double segmentStart = 0.0; // seconds at segmentTick
    std::size_t nextTempo = 0;
    file.events.reserve(events.size());
    for (const TickEvent& t : events) {
        MidiFileEvent e = t.event;
        if (smpteSecondsPerTick > 0.0) {
            e.seconds = static_cast<double>(t.tick) * smpteSecondsPerTick;
        } else {
            while (nextTempo < tempos.size() && tempos[nextTempo].tick <= t.tick) {
                segmentStart += static_cast<double>(tempos[nextTempo].tick - segmentTick) * tempo /
                                (ticksPerQuarter * 1e6);
                segmentTick = tempos[nextTempo].tick;
                tempo = tempos[nextTempo].microsecondsPerQuarter;
                ++nextTempo;
            }
            e.seconds = segmentStart +
                        static_cast<double>(t.tick - segmentTick) * tempo / (ticksPerQuarter * 1e6);
        }
        file.events.push_back(e);
    }
    return true;
}

bool readMidiFile(const std::string& path, MidiFile& file, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = "the MIDI file " + path +
                (std::filesystem::exists(path, ec) ? " is not a regular file" : " does not exist");
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open the MIDI file " + path;
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    if (length < 0 || static_cast<std::uint64_t>(length) > kMaxFileSize) {
        error = path + ": not a readable MIDI file (too large or not a regular file)";
        return false;
    }
    in.seekg(0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    if (length > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), length)) {
        error = "cannot read the MIDI file " + path;
        return false;
    }
    if (!parseMidiFile(bytes.data(), bytes.size(), file, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

} // namespace halvo::render
