#include "Halvo.h"

#include "core/FactoryPrograms.h"
#include "core/ParamSpec.h"
#include "platform/os/Os.h"

#include <new>

using namespace halvo;

Halvo::Halvo(audioMasterCallback audioMaster) : SynthCore(audioMaster) {
    setUniqueID(kUniqueId);
    // The factory bank: resource "FXB" 218 of the module named effectName, a bank file whose
    // opaque chunk goes to setChunk. Every size is checked against the resource; a missing or
    // malformed bank leaves the programs as they were made ("None", zero values).
    if (os::ResourceData bank;
        os::findResource(os::findLoadedModule(effectName), "FXB", kFactoryBankId, bank)) {
        constexpr std::uint64_t kHeaderSize = kBankFileHeaderSize;
        const auto word = [&bank](std::size_t at) {
            return static_cast<std::uint64_t>(bank.data[at]) << 24 | bank.data[at + 1] << 16 |
                   bank.data[at + 2] << 8 | bank.data[at + 3];
        };
        if (bank.size >= kHeaderSize && word(kBankFileMagicAt) == kBankFileMagic &&
            word(kBankFileChunkMagicAt) == kBankFileChunkMagic &&
            word(kBankFileIdAt) == static_cast<std::uint32_t>(kUniqueId) &&
            word(kBankFileSizeAt) + 8 <= bank.size &&
            word(kBankFileChunkSizeAt) + kHeaderSize <= word(kBankFileSizeAt) + 8 &&
            word(kBankFileChunkSizeAt) <= 0x7fffffff) {
            setChunk(const_cast<unsigned char*>(bank.data + kHeaderSize),
                     static_cast<VstInt32>(word(kBankFileChunkSizeAt)), false);
        }
    }
    curProgram = 0;
    processor.setProgram(0);
    setSampleRate(static_cast<float>(kDefaultSampleRate));
}

Halvo::~Halvo() = default;

AudioEffect* createEffectInstance(audioMasterCallback audioMaster) {
    return new (std::nothrow) Halvo(audioMaster);
}
