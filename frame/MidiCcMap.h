// Which MIDI controller moves which host parameter. Read from the settings file beside the
// library when an instance is built, written back when it ends; applyController runs on the
// audio thread and touches no file.
#pragma once

#include "Capacities.h"

#include <array>
#include <cstdint>

class AudioEffect;

namespace halvo {

constexpr std::int32_t kEmptyController = 255;

class MidiCcMap {
public:
    explicit MidiCcMap(AudioEffect* effect);
    ~MidiCcMap();
    MidiCcMap(const MidiCcMap&) = delete;
    MidiCcMap& operator=(const MidiCcMap&) = delete;

    // Moves every parameter assigned to the controller, through setParameterAutomated.
    void applyController(std::int32_t controller, float value);

    AudioEffect* effect;
    std::int32_t count = kCcEntries;
    std::array<std::int32_t, kCcEntries> controllers{};
    std::array<std::int32_t, kCcEntries> params{};
};

} // namespace halvo
