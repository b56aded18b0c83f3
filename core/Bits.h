// A 32-bit float and its bit pattern, as the state chunk and the factory programs store it.
#pragma once

#include <cstdint>
#include <cstring>

namespace halvo {

inline std::uint32_t bitsOf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float floatOf(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace halvo
