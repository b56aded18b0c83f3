// Writes the factory bank: a bank file with an opaque chunk that holds the sixteen factory
// programs in the text form the plug-in's getChunk writes. Everything comes from the table
// below, so every run writes the same bytes.
//
//   halvo-gen-bank OUTPUT.fxb
#include "frame/Capacities.h"
#include "plugin/ParamSpec.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

using namespace halvo;

namespace {

struct FactoryProgram {
    const char* name;
    // Bit patterns of Vol, Bal, Mod, BndRng, Mix, Pitch, Formant, Robot, as stored.
    std::array<std::uint32_t, kHostParamCount> bits;
};

// 0x3f000000 is 0.5, 0x3f800000 1.0, 0x3f2e147b 0.68, 0x3e851eb8 0.26. The Bal patterns are
// tiny positive numbers that nothing processes.
// clang-format off
constexpr std::array<FactoryProgram, kProgramCount> kFactoryPrograms{{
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

constexpr std::size_t kBankHeaderSize = kBankFileHeaderSize;
constexpr std::uint32_t kBankFormatVersion = 1;
constexpr std::uint32_t kFxVersion = 1;
constexpr std::size_t kFutureSize = 128;

void putBigEndian(std::vector<unsigned char>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<unsigned char>(value >> shift));
    }
}

void putText(std::vector<unsigned char>& out, const char* four) {
    out.insert(out.end(), four, four + 4);
}

// Appends a record and its NUL to the chunk; false if it would not fit.
bool putRecord(std::vector<unsigned char>& chunk, const char* text) {
    for (const char* c = text; *c != 0; ++c) {
        chunk.push_back(static_cast<unsigned char>(*c));
    }
    chunk.push_back(0);
    return chunk.size() <= static_cast<std::size_t>(kBankChunkSize);
}

bool buildChunk(std::vector<unsigned char>& chunk) {
    // The ID as the plug-in stores it: a 32-bit integer, least significant byte first.
    for (int shift = 0; shift < 32; shift += 8) {
        chunk.push_back(static_cast<unsigned char>(static_cast<std::uint32_t>(kUniqueId) >> shift));
    }
    char record[64];
    for (int k = 0; k < kProgramCount; ++k) {
        const FactoryProgram& program = kFactoryPrograms[static_cast<size_t>(k)];
        std::snprintf(record, sizeof record, "%02x_Name_=%s", k, program.name);
        if (!putRecord(chunk, record)) {
            return false;
        }
        for (int i = 0; i < kHostParamCount; ++i) {
            std::snprintf(record, sizeof record, "%02x%s=%08x", k,
                          kParamSpecs[static_cast<size_t>(i)].name,
                          static_cast<unsigned>(program.bits[static_cast<size_t>(i)]));
            if (!putRecord(chunk, record)) {
                return false;
            }
        }
    }
    chunk.resize(static_cast<std::size_t>(kBankChunkSize), 0);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.fxb\n", argv[0]);
        return 2;
    }
    std::vector<unsigned char> chunk;
    if (!buildChunk(chunk)) {
        std::fprintf(stderr, "the factory programs do not fit a %d-byte chunk\n", kBankChunkSize);
        return 1;
    }
    std::vector<unsigned char> file;
    putText(file, "CcnK");
    putBigEndian(file, static_cast<std::uint32_t>(kBankHeaderSize - 8 + chunk.size()));
    putText(file, "FBCh");
    putBigEndian(file, kBankFormatVersion);
    putBigEndian(file, static_cast<std::uint32_t>(kUniqueId));
    putBigEndian(file, kFxVersion);
    putBigEndian(file, static_cast<std::uint32_t>(kProgramCount));
    file.insert(file.end(), kFutureSize, 0);
    putBigEndian(file, static_cast<std::uint32_t>(chunk.size()));
    file.insert(file.end(), chunk.begin(), chunk.end());

    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "%s: write failed\n", argv[1]);
        return 1;
    }
    return 0;
}
