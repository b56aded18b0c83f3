// The sixteen factory programs as data, and the layout of the bank file that carries them in
// the VST 2.4 library's resource (written by halvo-gen-bank, read by that plug-in).
#pragma once

#include "frame/Capacities.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace halvo {

struct FactoryProgram {
    const char* name;
    // Bit patterns of Vol, Bal, Mod, BndRng, Mix, Pitch, Formant, Robot, as stored.
    std::array<std::uint32_t, kHostParamCount> bits;
};

// 0x3f000000 is 0.5, 0x3f800000 1.0, 0x3f2e147b 0.68, 0x3e851eb8 0.26. The Bal patterns are
// tiny positive numbers that nothing processes.
// clang-format off
inline constexpr std::array<FactoryProgram, kProgramCount> kFactoryPrograms{{
    {"MaleToFemale", {0x3f000000, 0x111e0e30, 0, 0, 0x3f800000, 0x3f800000, 0x3f2e147b, 0}},
    {"FemaleToMale", {0x3f000000, 0x111e0e58, 0, 0, 0x3f800000, 0x00000000, 0x3e851eb8, 0}},
    {"Toys",         {0x3f000000, 0x111e0e80, 0, 0, 0x3f800000, 0x3f800000, 0x3f800000, 0}},
    {"Bass",         {0x3f000000, 0x111e0ea8, 0, 0, 0x3f800000, 0x00000000, 0x00000000, 0}},
    {"Robotic",      {0x3f000000, 0x111e0ed0, 0, 0, 0x3f800000, 0x00000000, 0x3f000000, 0x3f800000}},
    {"None",         {0x3f000000, 0x111e0ed0, 0, 0, 0x3f800000, 0x3f000000, 0x3f000000, 0}},
    {"None",         {0x3f000000, 0x111e0ef8, 0, 0, 0x3f800000, 0x3f000000, 0x3f000000, 0}},
    {"None",         {0x3f000000, 0x111e0f20, 0, 0, 0x3f800000, 0x3f000000, 0x3f000000, 0}},
    {"None",         {0x3f000000, 0x111e0f48, 0, 0, 0x3f800000, 0x3f000000, 0x3f000000, 0}},
    {"None",         {0x3f000000, 0x111e0f70, 0, 0, 0x3f800000, 0x3f000000, 0x3f000000, 0}},
    {"None",         {0x3f000000, 0x111e0f98, 0, 0, 0x3f800000, 0x3f000000, 0x3f000000, 0}},
    {"None",         {0x3f000000, 0x111e0fc0, 0, 0, 0x3f800000, 0x3f000000, 0x3f000000, 0}},
    {"None",         {0x3f000000, 0x111ecde8, 0, 0, 0x3f800000, 0x3f000000, 0x3f000000, 0}},
    {"None",         {0x3f000000, 0x111ecde8, 0, 0, 0x3f800000, 0x3f000000, 0x3f000000, 0}},
    {"None",         {0x3f000000, 0x111ecde8, 0, 0, 0x3f800000, 0x3f000000, 0x3f000000, 0}},
    {"None",         {0x3f000000, 0x111e0fc0, 0, 0, 0x3f800000, 0x3f000000, 0x3f000000, 0}},
}};
// clang-format on

// The bank file: big-endian words "CcnK", the size after them, "FBCh", the format version, the
// unique ID, the effect version, the program count, 128 reserved bytes, then the chunk's size
// and the chunk itself.
constexpr std::uint32_t kBankFileMagic = 0x43636e4b;      // "CcnK"
constexpr std::uint32_t kBankFileChunkMagic = 0x46424368; // "FBCh"
constexpr std::uint32_t kBankFormatVersion = 1;
constexpr std::uint32_t kBankEffectVersion = 1;
constexpr int kBankFileReservedSize = 128;
constexpr int kBankFileMagicAt = 0;
constexpr int kBankFileSizeAt = 4;
constexpr int kBankFileChunkMagicAt = 8;
constexpr int kBankFileIdAt = 16;
static_assert(kBankFileChunkSizeAt + 4 == kBankFileHeaderSize);
static_assert(kBankFileIdAt + 4 * 3 + kBankFileReservedSize == kBankFileChunkSizeAt);

// Named factory programs come first; the rest are "None".
constexpr std::int32_t namedFactoryPrograms() {
    std::int32_t n = 0;
    while (n < kProgramCount && std::string_view(kFactoryPrograms[n].name) != "None") {
        ++n;
    }
    return n;
}
static_assert(namedFactoryPrograms() == 5);

} // namespace halvo
