// Which MIDI controller moves which host parameter. Read from a settings file when an instance
// is built, written back when it ends (both on the thread that creates and closes the
// instance); applyController runs on the audio thread and touches no file.
#pragma once

#include "Capacities.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace halvo {

struct ParamSpec;

// What a controller moves: a host parameter, as if a user had moved it (so its host hears).
class ParameterTarget {
public:
    virtual void setParameterAutomated(std::int32_t index, float value) = 0;

protected:
    ~ParameterTarget() = default;
};

constexpr std::int32_t kEmptyController = 255;
// The settings path with its NUL, up to the system's limit (Windows' own is 260).
#if defined(_WIN32)
constexpr int kSettingsPathSize = 260;
#else
constexpr int kSettingsPathSize = 4096;
#endif
inline constexpr const char* kSettingsSection = "midicc";

class MidiCcMap {
public:
    // Uses the given settings file; none or an empty path reads and writes no file.
    MidiCcMap(ParameterTarget* target, const char* settingsPath);
    ~MidiCcMap(); // writes all eight assignments back
    MidiCcMap(const MidiCcMap&) = delete;
    MidiCcMap& operator=(const MidiCcMap&) = delete;

    // Moves every parameter assigned to the controller, in table order, through the target's
    // setParameterAutomated. Controller 0 moves nothing.
    void applyController(std::int32_t controller, float value);

    // The settings path for a library: everything from the last "." of the file name on is
    // replaced by ".ini" (a name without "." gets ".ini" appended). False, with an empty
    // result, when the path does not fit capacity.
    static bool settingsPathFor(const char* modulePath, char* out, std::size_t capacity);

    char path[kSettingsPathSize] = {};
    const ParamSpec* paramTable;
    std::int32_t count = kCcEntries;
    // Ascending controller numbers; 255 marks an empty entry, whose params entry is -1.
    std::array<std::int32_t, kCcEntries> controllers{};
    std::array<std::int32_t, kCcEntries> params{};

private:
    void read();
    void insert(std::int32_t controller, std::int32_t param);
    void write() const;

    ParameterTarget* target;
};

} // namespace halvo
