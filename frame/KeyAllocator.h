// MIDI key state in mono mode: a last-note stack of held keys, sustain, pitch bend, and the
// pitch output smoothed at the 500 Hz control rate. Audio thread only.
#pragma once

#include "Capacities.h"

#include <array>
#include <cstdint>

namespace halvo {

// Pitch units: p stands for MIDI key (p - kPitchOffset) x 120.
constexpr float kPitchPerKey = 0.008333334f; // nearest float to 1/120
constexpr float kPitchOffset = 0.003135971f;
constexpr float kPerVelocity = 0.007874016f; // nearest float to 1/127

class KeyAllocator {
public:
    KeyAllocator() = default;
    KeyAllocator(const KeyAllocator&) = delete;
    KeyAllocator& operator=(const KeyAllocator&) = delete;

    void noteOn(std::int32_t key, std::int32_t velocity);
    void noteOff(std::int32_t key);
    void releaseSustained();
    void clear();
    void setSustain(std::int32_t pedal); // 64 down, 0 up
    void pitchBend(std::int32_t lsb, std::int32_t msb);
    void controlTick();

    static float pitchOfKey(std::int32_t key);

    std::array<std::int32_t, kKeySlots> keys{};
    std::array<float, kKeySlots> targetPitch{};
    std::array<float, kKeySlots> smoothPitch{};
    float bend = 0.0f;
    std::int32_t sustain = 0;
    std::array<float, kKeySlots> velocity{};
    // The voice engine reads slot 0 of these two through pointers.
    std::array<Value, kKeySlots> outPitch{};
    std::array<Value, kKeySlots> gate{};
    const Value* glideSource = &kConstantZero;
    const Value* bendRangeSource = &kConstantOne;
};

} // namespace halvo
