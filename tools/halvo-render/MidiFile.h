// A reader for Standard MIDI Files of type 0 and 1: the channel messages of every track on one
// time line in seconds, through the file's tempo map. Every byte is checked before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvo::render {

struct MidiFileEvent {
    double seconds = 0.0;
    std::uint8_t bytes[3] = {};
    std::uint8_t size = 0; // 2 or 3
};

struct MidiFile {
    int format = 0;
    int trackCount = 0;
    int division = 0; // the header's raw division word
    // Channel messages of all tracks, by time; at equal times in track order, then file order.
    std::vector<MidiFileEvent> events;
};

// Parses a whole file held in memory. Answers false with a one-line reason.
bool parseMidiFile(const std::uint8_t* data, std::size_t size, MidiFile& file, std::string& error);

// Reads and parses the file at path.
bool readMidiFile(const std::string& path, MidiFile& file, std::string& error);

} // namespace halvo::render
