// The LV2 bundle's port layout and the units its control ports speak, shared by the plug-in,
// its UI and the generator of Halvo.ttl. A control port carries a parameter in the unit a user
// reads (semitones, percent, dB); the processor keeps the normalised value 0..1.
#pragma once

#include <array>
#include <cstdint>

namespace halvo::lv2 {

inline constexpr const char* kPluginUri = "urn:mernok:halvo";
inline constexpr const char* kUiUri = "urn:mernok:halvo#ui";
inline constexpr const char* kStateKeyUri = "urn:mernok:halvo#state";
inline constexpr const char* kStateTypeUri = "urn:mernok:halvo#chunk";

enum PortIndex : std::uint32_t {
    kInLeft = 0,
    kInRight,
    kOutLeft,
    kOutRight,
    kMidiIn,
    kFirstParamPort, // the eight host parameters in their order
    kModePort = kFirstParamPort + 8,
    kEnabledPort,
    kLatencyPort,
    // The eight parameters as the processor holds them, for the UI: a MIDI controller, a
    // program change or a restored state moves them without the host's input ports.
    kFirstShownPort,
    kPortCount = kFirstShownPort + 8,
};

enum class Scale : std::int32_t {
    Linear,  // min..max onto 0..1
    Integer, // whole numbers min..max onto the parameter's steps
    Toggle,  // above 0 is on
    Decibel, // output gain in dB; min and below is silence
};

struct ControlPort {
    const char* symbol;
    std::int32_t param; // host parameter index, or -1 for an instance setting
    Scale scale;
    float min, max;
    const char* unit; // an LV2 units URI, or nullptr
};

// The output stage multiplies by Vol x 2.5, so Vol = 1 is +7.96 dB.
inline constexpr double kVolumeGainTop = 2.5;
inline constexpr float kVolumeFloorDb = -90.0f;
inline constexpr float kVolumeTopDb = 7.95880127f; // 20 log10 2.5, as the port's maximum

inline constexpr const char* kUnitDb = "http://lv2plug.in/ns/extensions/units#db";
inline constexpr const char* kUnitPercent = "http://lv2plug.in/ns/extensions/units#pc";
inline constexpr const char* kUnitSemitone = "http://lv2plug.in/ns/extensions/units#semitone12TET";

// clang-format off
inline constexpr std::array<ControlPort, 10> kControlPorts{{
    {"vol",        0, Scale::Decibel, kVolumeFloorDb, kVolumeTopDb, kUnitDb},
    {"bal",        1, Scale::Linear,  0.0f, 1.0f, nullptr},
    {"mod",        2, Scale::Integer, 0.0f, 4.0f, nullptr},
    {"bend_range", 3, Scale::Integer, 0.0f, 12.0f, kUnitSemitone},
    {"mix",        4, Scale::Linear,  0.0f, 100.0f, kUnitPercent},
    {"pitch",      5, Scale::Integer, -12.0f, 12.0f, kUnitSemitone},
    {"formant",    6, Scale::Linear,  -100.0f, 100.0f, nullptr},
    {"robot",      7, Scale::Toggle,  0.0f, 1.0f, nullptr},
    {"mode",      -1, Scale::Integer, 0.0f, 1.0f, nullptr},
    {"enabled",   -1, Scale::Toggle,  0.0f, 1.0f, nullptr},
}};
// clang-format on

inline constexpr std::uint32_t kControlPortCount = kControlPorts.size();
static_assert(kFirstParamPort + kControlPortCount == kLatencyPort);

// The first eight control ports are the host parameters in their order; so are the shown ports.
constexpr bool parameterPortsInOrder() {
    for (std::uint32_t i = 0; i < kPortCount - kFirstShownPort; ++i) {
        if (kControlPorts[i].param != static_cast<std::int32_t>(i)) {
            return false;
        }
    }
    return true;
}
static_assert(parameterPortsInOrder());

// A control port's value to the normalised value (any float in, 0..1 out; NaN is the minimum).
float portToValue(const ControlPort& port, float portValue);
// The normalised value to the port's unit (the nearest port value; exactPortValue finds one
// that portToValue turns back into exactly the same float, where there is one).
float valueToPort(const ControlPort& port, float value);
float exactPortValue(const ControlPort& port, float value);

} // namespace halvo::lv2
