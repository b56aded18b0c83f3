// An interleaved stereo buffer of 256 frames embedded in its owner, and the shared silence.
#pragma once

#include "Capacities.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace halvo {

class StereoBuffer {
public:
    StereoBuffer() { clear(); }
    StereoBuffer(const StereoBuffer&) = delete;
    StereoBuffer& operator=(const StereoBuffer&) = delete;

    // Zeroes the whole storage, slack included.
    void clear() { std::memset(raw, 0, sizeof raw); }

    static constexpr int kRawBytes = kMaxSliceFrames * 2 * 4 + 64;

    // The first 16-byte-aligned address inside the storage; frame k is data[2k], data[2k + 1].
    float* const data = alignedStart();

private:
    float* alignedStart() {
        auto address = reinterpret_cast<std::uintptr_t>(raw);
        return reinterpret_cast<float*>((address + 15) & ~std::uintptr_t{15});
    }
    alignas(4) unsigned char raw[kRawBytes];
};

// Zeroed at load; every buffer pointer is bound to it until wired.
extern StereoBuffer silentBuffer;

} // namespace halvo
