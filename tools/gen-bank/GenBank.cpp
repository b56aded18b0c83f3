// Writes the factory bank: a bank file with an opaque chunk that holds the sixteen factory
// programs in the text form the plug-in's getChunk writes. Everything comes from the table
// below, so every run writes the same bytes.
//
//   halvo-gen-bank OUTPUT.fxb
#include "core/FactoryPrograms.h"
#include "core/Processor.h"
#include "frame/Capacities.h"

#include <cstdint>
#include <cstdio>
#include <vector>

using namespace halvo;

namespace {

void putBigEndian(std::vector<unsigned char>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<unsigned char>(value >> shift));
    }
}

// The bank chunk exactly as the plug-in's getChunk writes it, from a processor that starts on
// the factory programs.
bool buildChunk(std::vector<unsigned char>& chunk) {
    Processor processor;
    const unsigned char* data = nullptr;
    const std::int32_t size = processor.getState(&data, false);
    chunk.assign(data, data + size);
    return size == kBankChunkSize;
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
    putBigEndian(file, kBankFileMagic);
    putBigEndian(file, static_cast<std::uint32_t>(kBankFileHeaderSize - 8 + chunk.size()));
    putBigEndian(file, kBankFileChunkMagic);
    putBigEndian(file, kBankFormatVersion);
    putBigEndian(file, static_cast<std::uint32_t>(kUniqueId));
    putBigEndian(file, kBankEffectVersion);
    putBigEndian(file, static_cast<std::uint32_t>(kProgramCount));
    file.insert(file.end(), kBankFileReservedSize, 0);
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
