// The bypass crossfade every front end shares: a gain that walks towards its target by a fixed
// step per frame, so that switching the bypass never jumps. Audio thread only.
#pragma once

#include <algorithm>
#include <cstdint>

namespace halvo::formats {

// Frames a bypass crossfade lasts where a front end counts it in frames.
constexpr std::uint32_t kBypassFadeFrames = 64;

// One frame's step of a fade gain towards target.
inline float fadeToward(float gain, float target, float step) noexcept {
    if (gain < target) {
        return std::min(target, gain + step);
    }
    if (gain > target) {
        return std::max(target, gain - step);
    }
    return gain;
}

// The processed and the dry sample mixed by dryMix (0 processed, 1 dry).
inline float bypassBlend(float processed, float dry, float dryMix) noexcept {
    return dryMix == 1.0f ? dry : processed * (1.0f - dryMix) + dry * dryMix;
}

} // namespace halvo::formats
