#include "KeyAllocator.h"

#include "engine/MathTables.h"

namespace halvo {

namespace {
constexpr float kBendScale = 0.2f;          // +/-0.1 pitch units: +/-12 semitones
constexpr float kBendNormal = 1.0f / 16384; // 14-bit bend to 0..1
constexpr float kGlideDecades = 3.0f;       // glide 1 gives a smoothing factor of 10^-3
} // namespace

float KeyAllocator::pitchOfKey(std::int32_t key) {
    const float p = static_cast<float>(key) * kPitchPerKey + kPitchOffset;
    return p > 1.0f ? 1.0f : p;
}

void KeyAllocator::noteOn(std::int32_t key, std::int32_t vel) {
    for (int i = kKeySlots - 1; i > 0; --i) {
        keys[static_cast<size_t>(i)] = keys[static_cast<size_t>(i) - 1];
    }
    keys[0] = key;
    targetPitch[0] = pitchOfKey(key);
    const float v = static_cast<float>(vel) * kPerVelocity;
    velocity[0] = v;
    write(gate[0], v);
}

void KeyAllocator::noteOff(std::int32_t key) {
    // Every matching entry the scan reaches goes; the entries above move down into its place.
    for (int i = 0; i < kKeySlots; ++i) {
        if (keys[static_cast<size_t>(i)] == key) {
            for (int j = i; j < kKeySlots - 1; ++j) {
                keys[static_cast<size_t>(j)] = keys[static_cast<size_t>(j) + 1];
            }
            keys[kKeySlots - 1] = 0;
        }
    }
    if (keys[0] != 0) {
        targetPitch[0] = pitchOfKey(keys[0]);
        return;
    }
    velocity[0] = 0.0f;
    if (sustain == 0) {
        write(gate[0], 0.0f);
    }
}

void KeyAllocator::releaseSustained() {
    for (int i = 0; i < kKeySlots; ++i) {
        if (velocity[static_cast<size_t>(i)] == 0.0f) {
            write(gate[static_cast<size_t>(i)], 0.0f);
        }
    }
}

void KeyAllocator::clear() {
    keys.fill(0);
    targetPitch.fill(0.0f);
    smoothPitch.fill(0.0f);
    velocity.fill(0.0f);
    for (Value& g : gate) {
        write(g, 0.0f);
    }
}

void KeyAllocator::setSustain(std::int32_t pedal) {
    sustain = pedal;
    if (sustain == 0) {
        releaseSustained();
    }
}

void KeyAllocator::pitchBend(std::int32_t lsb, std::int32_t msb) {
    const float raw = static_cast<float>((msb & 0x7f) * 128 + (lsb & 0x7f));
    bend = (raw * kBendNormal - 0.5f) * read(bendRangeSource) * kBendScale;
}

void KeyAllocator::controlTick() {
    const float c = 1.0f / pow10Interpolated(read(glideSource) * kGlideDecades);
    for (int i = 0; i < kKeySlots; ++i) {
        const auto s = static_cast<size_t>(i);
        smoothPitch[s] = (targetPitch[s] - smoothPitch[s]) * c + smoothPitch[s];
        write(outPitch[s], smoothPitch[s] + bend);
    }
}

} // namespace halvo
