// SynthCore: construction, parameters, programs, the slice loop and the MIDI dispatcher.
#include "SynthCore.h"

#include "editor/GUIEditor.h"
#include "engine/MathTables.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

using namespace halvo;

namespace {

void copyText(char* dst, const char* src, size_t capacity) {
    std::snprintf(dst, capacity, "%s", src);
}

bool equalsIgnoringCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a);
        unsigned char cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z') {
            ca = static_cast<unsigned char>(ca - 'A' + 'a');
        }
        if (cb >= 'A' && cb <= 'Z') {
            cb = static_cast<unsigned char>(cb - 'A' + 'a');
        }
        if (ca != cb) {
            return false;
        }
        if (ca == 0) {
            return true;
        }
    }
}

} // namespace

void halvo::Param::fillFrom(const ParamSpec& row) {
    controlKind = row.controlKind;
    x = row.x;
    y = row.y;
    control = nullptr;
    label[0] = 0;
    copyText(name, row.name, sizeof name);
    descriptorText = row.descriptorText;
    converter = row.converter;
    write(value, row.defaultValue);
    defaultValue = row.defaultValue;
    startAngle = row.startAngle;
    rangeAngle = row.rangeAngle;
    bitmapId = row.bitmapId;
    handleBitmapId = row.handleBitmapId;
    width = row.width;
    height = row.height;
    frameHeight = row.frameHeight;
    steps = row.steps;
    backgroundOffsetX = row.backgroundOffsetX;
    backgroundOffsetY = row.backgroundOffsetY;
}

SynthCore::SynthCore(audioMasterCallback audioMaster)
    : AudioEffectX(audioMaster, kProgramCount, kHostParamCount),
      moduleChain(this, &paramRecords[0].value), midiCcMap(this) {
    copyText(effectName, "Halvo", sizeof effectName);
    copyText(productName, "Halvo", sizeof productName);
    copyText(vendorName, "mernok", sizeof vendorName);
    sampleRateInt = kCoreInitialSampleRate;
    for (size_t i = 0; i < paramRecords.size(); ++i) {
        paramRecords[i].fillFrom(kParamSpecs[i]);
    }
    for (size_t k = 0; k < channelProgram.size(); ++k) {
        channelProgram[k] = static_cast<std::int32_t>(k);
    }
    readPosition = writePosition = 0;
    sampleCount = 0;
    buildMathTables();
    if (audioMaster != nullptr) {
        canProcessReplacing();
        programsAreChunks();
        setNumInputs(2);
        setNumOutputs(2);
        setInitialDelay(kInitialDelay);
    }
    keyAllocator.clear();
    moduleChain.clear();
    // The editor registers itself as this instance's editor; knobs drag linearly.
    (new GUIEditor(this, paramRecords.data(), this))->setKnobMode(2);
}

SynthCore::~SynthCore() = default;

// --- parameters ----------------------------------------------------------------------------

void SynthCore::setParameter(VstInt32 index, float value) {
    if (static_cast<std::uint32_t>(index) >= static_cast<std::uint32_t>(kHostParamCount) ||
        !(value >= 0.0f && value <= 1.0f)) {
        return;
    }
    Param& record = paramRecords[static_cast<size_t>(index)];
    if (record.steps >= 2) {
        const float n = static_cast<float>(record.steps - 1);
        value = std::trunc(n * value + 0.5f) / n;
    }
    write(record.value, value);
    write(programs[static_cast<size_t>(curProgram)].values[static_cast<size_t>(index)], value);
    if (AEffEditor* e = getEditor()) {
        static_cast<GUIEditor*>(e)->setParameter(index, value);
    }
    moduleChain.setParameter(index, value);
}

float SynthCore::getParameter(VstInt32 index) {
    if (static_cast<std::uint32_t>(index) >= static_cast<std::uint32_t>(kParamRecordCount)) {
        return 0.0f;
    }
    return read(&paramRecords[static_cast<size_t>(index)].value);
}

void SynthCore::getParameterName(VstInt32 index, char* text) {
    text[0] = 0;
    if (static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(kHostParamCount)) {
        copyText(text, paramRecords[static_cast<size_t>(index)].name, kVstMaxParamStrLen + 1);
    }
}

void SynthCore::getParameterLabel(VstInt32 index, char* text) {
    text[0] = 0;
    if (static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(kHostParamCount)) {
        copyText(text, paramRecords[static_cast<size_t>(index)].label, kVstMaxParamStrLen + 1);
    }
}

void SynthCore::getParameterDisplay(VstInt32 index, char* text) {
    text[0] = 0;
    if (static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(kHostParamCount)) {
        float2string(getParameter(index), text, kVstMaxParamStrLen);
    }
}

std::int32_t SynthCore::paramIndex(const char* name) const {
    if (name == nullptr) {
        return -1;
    }
    for (size_t i = 0; i < paramRecords.size(); ++i) {
        if (equalsIgnoringCase(paramRecords[i].name, name)) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

Param* SynthCore::paramByName(const char* name) {
    const std::int32_t i = paramIndex(name);
    return i < 0 ? nullptr : &paramRecords[static_cast<size_t>(i)];
}

// --- programs ------------------------------------------------------------------------------

void SynthCore::setProgram(VstInt32 program) {
    if (static_cast<std::uint32_t>(program) >= static_cast<std::uint32_t>(kProgramCount)) {
        return;
    }
    curProgram = program;
    applyProgramValues();
}

void SynthCore::applyProgramValues() {
    // setParameter writes each value back, quantised, into the same program.
    const Program& current = programs[static_cast<size_t>(curProgram)];
    for (VstInt32 i = 0; i < kHostParamCount; ++i) {
        setParameter(i, read(&current.values[static_cast<size_t>(i)]));
    }
}

void SynthCore::setProgramName(char* name) {
    copyText(programs[static_cast<size_t>(curProgram)].name, name, kProgramNameSize);
}

void SynthCore::getProgramName(char* name) {
    copyText(name, programs[static_cast<size_t>(curProgram)].name, kProgramNameSize);
}

bool SynthCore::getProgramNameIndexed(VstInt32 /*category*/, VstInt32 index, char* text) {
    if (static_cast<std::uint32_t>(index) >= static_cast<std::uint32_t>(kProgramCount)) {
        return false;
    }
    copyText(text, programs[static_cast<size_t>(index)].name, kProgramNameSize);
    return true;
}

// --- lifecycle -----------------------------------------------------------------------------

void SynthCore::suspend() {
    moduleChain.clear();
}

void SynthCore::setSampleRate(float rate) {
    // A rate that is not a number, or infinite, is refused; a finite one is bounded to the
    // range in which the slice loop makes progress and the control clock fits 32 bits.
    if (!std::isfinite(rate)) {
        return;
    }
    double whole = std::nearbyint(static_cast<double>(rate));
    if (whole < kMinSampleRate) {
        whole = kMinSampleRate;
    }
    if (whole > kMaxSampleRate) {
        whole = kMaxSampleRate;
    }
    const auto a = static_cast<std::int32_t>(whole);
    AudioEffectX::setSampleRate(
        whole == std::nearbyint(static_cast<double>(rate)) ? rate : static_cast<float>(a));
    sampleRateInt = a;
    tickPeriod = a * kTickUnit / kControlRate;
    tickCountdown = tickPeriod;
    maxSlice = tickPeriod >> 8;
    if (maxSlice > kMaxSliceFrames) {
        maxSlice = kMaxSliceFrames;
    }
    moduleChain.setSampleRate(a);
}

void SynthCore::setBlockSize(VstInt32 size) {
    AudioEffectX::setBlockSize(size);
}

// --- real time -----------------------------------------------------------------------------

VstInt32 SynthCore::processEvents(VstEvents* events) {
    while (readPosition != writePosition) {
        dispatchEvent(eventQueue[static_cast<size_t>(readPosition++)]);
    }
    sampleCount = 0;
    readPosition = writePosition = 0;
    if (events == nullptr) {
        return 1;
    }
    VstEvent* const* list = events->events; // the list really holds numEvents entries
    for (VstInt32 i = 0; i < events->numEvents; ++i) {
        const VstEvent* event = list[i];
        if (event == nullptr || event->type != kVstMidiType) {
            continue;
        }
        if (writePosition >= kEventQueueSize) {
            break; // the queue is full: the rest of this block's events are dropped
        }
        std::memcpy(&eventQueue[static_cast<size_t>(writePosition++)], event, sizeof(VstMidiEvent));
    }
    return 1;
}

void SynthCore::processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) {
    if (sampleFrames <= 0 || inputs == nullptr || outputs == nullptr) {
        return;
    }
    const float* in0 = inputs[0];
    const float* in1 = inputs[1];
    float* out0 = outputs[0];
    float* out1 = outputs[1];
    VstInt32 remaining = sampleFrames;
    while (remaining != 0) {
        getTimeInfo(kVstTempoValid | kVstPpqPosValid);
        const std::int32_t slice = remaining < maxSlice ? remaining : maxSlice;
        const bool tick = tickCountdown <= 0;
        moduleChain.processSlice(slice, in0, in1, out0, out1, tick ? 1 : 0);
        if (tick) {
            keyAllocator.controlTick();
            tickCountdown += tickPeriod;
        }
        // sampleCount saturates rather than wrapping on a stream that never sees processEvents.
        sampleCount = sampleCount > std::numeric_limits<std::int32_t>::max() - slice
                          ? std::numeric_limits<std::int32_t>::max()
                          : sampleCount + slice;
        tickCountdown -= slice * kTickUnit;
        while (readPosition != writePosition &&
               sampleCount >= eventQueue[static_cast<size_t>(readPosition)].deltaFrames) {
            dispatchEvent(eventQueue[static_cast<size_t>(readPosition++)]);
        }
        remaining -= slice;
    }
}

void SynthCore::dispatchEvent(const VstMidiEvent& event) {
    const auto status = static_cast<unsigned char>(event.midiData[0]) & 0xF0;
    const std::int32_t d1 = static_cast<unsigned char>(event.midiData[1]);
    const std::int32_t d2 = static_cast<unsigned char>(event.midiData[2]);
    switch (status) {
    case 0x90:
        if ((d2 & 0x7f) != 0) {
            keyAllocator.noteOn(d1 & 0x7f, d2 & 0x7f);
        } else {
            keyAllocator.noteOff(d1 & 0x7f);
        }
        break;
    case 0x80:
        keyAllocator.noteOff(d1 & 0x7f);
        break;
    case 0xB0: {
        // The controller number is taken as a signed byte, as it arrives.
        const std::int32_t controller = static_cast<signed char>(event.midiData[1]);
        midiCcMap.applyController(controller, static_cast<float>(d2 & 0x7f) * kPerVelocity);
        if (controller == 64) {
            keyAllocator.setSustain(d2 & 64);
        }
        if (controller == 123 || controller == 126) {
            keyAllocator.clear();
        }
        break;
    }
    case 0xE0:
        keyAllocator.pitchBend(d1, d2);
        break;
    default:
        break;
    }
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
