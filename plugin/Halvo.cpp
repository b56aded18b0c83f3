#include "Halvo.h"

#include "platform/os/Os.h"

#include <new>

using namespace halvo;

namespace {
// The value of the record with this name, or the shared zero when there is none.
const Value* boundValue(SynthCore& core, const char* name) {
    const Param* record = core.paramByName(name);
    return record != nullptr ? &record->value : &kConstantZero;
}
} // namespace

Halvo::Halvo(audioMasterCallback audioMaster)
    : SynthCore(audioMaster), voiceChanger(this, moduleChain) {
    setUniqueID(kUniqueId);
    // The voice changer: its input is the chain's work buffer, its output the chain's source;
    // it reads the held key and the Mix, Pitch, Robot and Formant values.
    voiceChanger.inputSource = &moduleChain.inputBuffer;
    moduleChain.outputSource = &voiceChanger.outputBuffer;
    voiceChanger.keyPitchSource = &keyAllocator.outPitch[0];
    voiceChanger.keyGateSource = &keyAllocator.gate[0];
    voiceChanger.mixSource = boundValue(*this, "Mix");
    voiceChanger.pitchSource = boundValue(*this, "Pitch");
    voiceChanger.robotSource = boundValue(*this, "Robot");
    voiceChanger.formantSource = boundValue(*this, "Formant");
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
        if (bank.size >= kHeaderSize && word(0) == 0x43636e4b /* CcnK */ &&
            word(8) == 0x46424368 /* FBCh */ && word(16) == static_cast<std::uint32_t>(kUniqueId) &&
            word(4) + 8 <= bank.size && word(kBankFileChunkSizeAt) + kHeaderSize <= word(4) + 8 &&
            word(kBankFileChunkSizeAt) <= 0x7fffffff) {
            setChunk(const_cast<unsigned char*>(bank.data + kHeaderSize),
                     static_cast<VstInt32>(word(kBankFileChunkSizeAt)), false);
        }
    }
    curProgram = 0;
    applyProgramValues();
    setSampleRate(static_cast<float>(kDefaultSampleRate));
}

Halvo::~Halvo() = default;

void Halvo::onSwitchChanged(VstInt32 /*index*/, CControl* /*control*/) {}

AudioEffect* createEffectInstance(audioMasterCallback audioMaster) {
    return new (std::nothrow) Halvo(audioMaster);
}
