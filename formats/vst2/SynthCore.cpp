// SynthCore: the VST 2.4 adapter over the processor.
#include "SynthCore.h"

#include "VstEditor.h"
#include "platform/os/Os.h"

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace halvo;

namespace {

void copyText(char* dst, const char* src, size_t capacity) {
    std::snprintf(dst, capacity, "%s", src);
}

// Longer than any path the platform hands out, so that an over-long module path is seen as
// such rather than cut.
constexpr std::size_t kModulePathCapacity = 4096;

const char* librarySettingsPath(char* out, std::size_t capacity) {
    out[0] = 0;
    char module[kModulePathCapacity];
    if (os::ownModulePath(module, sizeof module)) {
        MidiCcMap::settingsPathFor(module, out, capacity);
    }
    return out;
}

ProcessorSetup vstSetup(const char* settingsPath, ProcessorListener* listener) {
    ProcessorSetup setup;
    setup.alignment = Alignment::Fixed;
    setup.factoryPrograms = false; // the bank comes from the library's resource
    setup.settingsPath = settingsPath;
    setup.listener = listener;
    return setup;
}

} // namespace

SynthCore::SynthCore(audioMasterCallback audioMaster)
    : AudioEffectX(audioMaster, kProgramCount, kHostParamCount),
      processor(vstSetup(librarySettingsPath(settingsPath, sizeof settingsPath), this)) {
    copyText(effectName, "Halvo", sizeof effectName);
    copyText(productName, "Halvo", sizeof productName);
    copyText(vendorName, "mernok", sizeof vendorName);
    for (size_t k = 0; k < channelProgram.size(); ++k) {
        channelProgram[k] = static_cast<std::int32_t>(k);
    }
    if (audioMaster != nullptr) {
        canProcessReplacing();
        programsAreChunks();
        setNumInputs(2);
        setNumOutputs(2);
        setInitialDelay(kInitialDelay);
    }
    // The editor registers itself as this instance's editor.
    new VstEditor(this, processor);
}

SynthCore::~SynthCore() {
    // The window goes before the processor it shows.
    delete editor;
    editor = nullptr;
}

VstEditor* SynthCore::vstEditor() const {
    return static_cast<VstEditor*>(editor);
}

// --- parameters ----------------------------------------------------------------------------

void SynthCore::setParameter(VstInt32 index, float value) {
    processor.setParameter(index, value);
}

float SynthCore::getParameter(VstInt32 index) {
    return processor.getParameter(index);
}

void SynthCore::getParameterName(VstInt32 index, char* text) {
    copyText(text, processor.parameterName(index), kVstMaxParamStrLen + 1);
}

void SynthCore::getParameterLabel(VstInt32 /*index*/, char* text) {
    text[0] = 0; // the records carry no unit label
}

void SynthCore::getParameterDisplay(VstInt32 index, char* text) {
    text[0] = 0;
    if (static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(kHostParamCount)) {
        float2string(getParameter(index), text, kVstMaxParamStrLen);
    }
}

// --- programs ------------------------------------------------------------------------------

void SynthCore::setProgram(VstInt32 program) {
    if (static_cast<std::uint32_t>(program) >= static_cast<std::uint32_t>(kProgramCount)) {
        return;
    }
    curProgram = program;
    processor.setProgram(program);
}

VstInt32 SynthCore::getProgram() {
    return processor.currentProgram();
}

void SynthCore::setProgramName(char* name) {
    processor.setProgramName(name);
}

void SynthCore::getProgramName(char* name) {
    copyText(name, processor.programName(processor.currentProgram()), kProgramNameSize);
}

bool SynthCore::getProgramNameIndexed(VstInt32 /*category*/, VstInt32 index, char* text) {
    if (static_cast<std::uint32_t>(index) >= static_cast<std::uint32_t>(kProgramCount)) {
        return false;
    }
    copyText(text, processor.programName(index), kProgramNameSize);
    return true;
}

VstInt32 SynthCore::getChunk(void** data, bool isPreset) {
    const unsigned char* bytes = nullptr;
    const std::int32_t size = processor.getState(&bytes, isPreset);
    *data = const_cast<unsigned char*>(bytes);
    return size;
}

VstInt32 SynthCore::setChunk(void* data, VstInt32 byteSize, bool isPreset) {
    return processor.setState(data, byteSize, isPreset) ? 1 : 0;
}

// --- lifecycle -----------------------------------------------------------------------------

void SynthCore::suspend() {
    processor.reset();
}

void SynthCore::setSampleRate(float rate) {
    if (!std::isfinite(rate)) {
        return;
    }
    const std::int32_t a = processor.setSampleRate(rate);
    AudioEffectX::setSampleRate(static_cast<double>(a) == std::nearbyint(static_cast<double>(rate))
                                    ? rate
                                    : static_cast<float>(a));
}

void SynthCore::setBlockSize(VstInt32 size) {
    AudioEffectX::setBlockSize(size);
    processor.setMaxBlock(size);
}

// --- real time -----------------------------------------------------------------------------

VstInt32 SynthCore::processEvents(VstEvents* events) {
    // The events still queued are dispatched and the frame count starts again; then the MIDI
    // events of the list follow, converted a few at a time on the stack.
    processor.queueEvents(nullptr, 0);
    if (events == nullptr) {
        return 1;
    }
    constexpr std::int32_t kPiece = 64;
    std::array<MidiEvent, kPiece> piece{};
    std::int32_t inPiece = 0;
    std::int32_t count = 0;
    VstEvent* const* list = events->events; // the list really holds numEvents entries
    for (VstInt32 i = 0; i < events->numEvents && count < kEventQueueSize; ++i) {
        const VstEvent* event = list[i];
        if (event == nullptr || event->type != kVstMidiType) {
            continue;
        }
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        MidiEvent& queued = piece[static_cast<size_t>(inPiece++)];
        ++count;
        queued.frame = midi->deltaFrames;
        for (int b = 0; b < 3; ++b) {
            queued.bytes[b] = static_cast<std::uint8_t>(midi->midiData[b]);
        }
        if (inPiece == kPiece) {
            processor.appendEvents(piece.data(), inPiece);
            inPiece = 0;
        }
    }
    processor.appendEvents(piece.data(), inPiece);
    return 1;
}

void SynthCore::processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) {
    processor.process(inputs, outputs, sampleFrames);
}

void SynthCore::parameterAutomated(std::int32_t index, float value) {
    callHost(audioMasterAutomate, index, 0, nullptr, value);
}

void SynthCore::sliceStarting() {
    getTimeInfo(kVstTempoValid | kVstPpqPosValid);
}

// --- identity ------------------------------------------------------------------------------

bool SynthCore::getEffectName(char* name) {
    copyText(name, effectName, kVstMaxEffectNameLen);
    return true;
}

bool SynthCore::getVendorString(char* text) {
    copyText(text, vendorName, kVstMaxVendorStrLen);
    return true;
}

bool SynthCore::getProductString(char* text) {
    copyText(text, productName, kVstMaxProductStrLen);
    return true;
}

VstInt32 SynthCore::getVendorVersion() {
    return kVendorVersion;
}

VstInt32 SynthCore::canDo(char* text) {
    static constexpr const char* kCapabilities[] = {"receiveVstEvents", "receiveVstMidiEvent",
                                                    "midiProgramNames"};
    for (const char* capability : kCapabilities) {
        if (std::strcmp(text, capability) == 0) {
            return 1;
        }
    }
    return -1;
}

bool SynthCore::getOutputProperties(VstInt32 index, VstPinProperties* properties) {
    if (index != 0 && index != 1) {
        return false;
    }
    std::snprintf(properties->label, sizeof properties->label, "%s%1d", effectName, index + 1);
    properties->flags = kVstPinIsActive | kVstPinIsStereo;
    return true;
}

namespace {
void fillBasicProgram(MidiProgramName* name) {
    copyText(name->name, "Basic", sizeof name->name);
    name->midiProgram = 0;
    name->midiBankMsb = -1;
    name->midiBankLsb = -1;
    name->reserved = 0;
    name->parentCategoryIndex = 0;
    name->flags = 0;
}
} // namespace

VstInt32 SynthCore::getMidiProgramName(VstInt32 /*channel*/, MidiProgramName* name) {
    if (name->thisProgramIndex < 0 || name->thisProgramIndex > 127) {
        return 0;
    }
    fillBasicProgram(name);
    return 1;
}

VstInt32 SynthCore::getCurrentMidiProgram(VstInt32 channel, MidiProgramName* name) {
    if (channel < 0 || channel >= kMidiChannels || name == nullptr) {
        return -1;
    }
    name->thisProgramIndex = channelProgram[static_cast<size_t>(channel)];
    fillBasicProgram(name);
    return name->thisProgramIndex;
}

VstInt32 SynthCore::getMidiProgramCategory(VstInt32 /*channel*/, MidiProgramCategory* category) {
    copyText(category->name, "None", sizeof category->name);
    category->parentCategoryIndex = -1;
    category->flags = 0;
    return 1;
}

bool SynthCore::hasMidiProgramsChanged(VstInt32 /*channel*/) {
    return false;
}

bool SynthCore::getMidiKeyName(VstInt32 /*channel*/, MidiKeyName* key) {
    key->keyName[0] = 0;
    key->reserved = 0;
    key->flags = 0;
    return false;
}
