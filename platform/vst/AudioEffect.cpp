// The dispatcher of our VST 2.4 base classes and the C entry trampolines that the AEffect
// record points at. No exception ever leaves a trampoline.
#include "AudioEffect.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

VST_ENTRY_ALIGN VstIntPtr VSTCALLBACK dispatchEffect(AEffect* e, VstInt32 opcode, VstInt32 index,
                                                     VstIntPtr value, void* ptr,
                                                     float opt) noexcept {
    if (e == nullptr || e->object == nullptr) {
        return 0;
    }
    AudioEffect* effect = AudioEffect::fromAeffect(e);
    try {
        VstIntPtr result = effect->dispatcher(opcode, index, value, ptr, opt);
        if (opcode == effClose) {
            delete effect;
            return 1;
        }
        return result;
    } catch (...) {
        return 0;
    }
}

VST_ENTRY_ALIGN void VSTCALLBACK processReplacingEffect(AEffect* e, float** inputs, float** outputs,
                                                        VstInt32 frames) noexcept {
    if (e == nullptr || e->object == nullptr) {
        return;
    }
    try {
        AudioEffect::fromAeffect(e)->processReplacing(inputs, outputs, frames);
    } catch (...) {
    }
}

// The old accumulating call: hosts should not use it, so it leaves the outputs alone.
VST_ENTRY_ALIGN void VSTCALLBACK processEffect(AEffect*, float**, float**, VstInt32) noexcept {}

VST_ENTRY_ALIGN void VSTCALLBACK setParameterEffect(AEffect* e, VstInt32 index,
                                                    float value) noexcept {
    if (e == nullptr || e->object == nullptr) {
        return;
    }
    try {
        AudioEffect::fromAeffect(e)->setParameter(index, value);
    } catch (...) {
    }
}

VST_ENTRY_ALIGN float VSTCALLBACK getParameterEffect(AEffect* e, VstInt32 index) noexcept {
    if (e == nullptr || e->object == nullptr) {
        return 0.0f;
    }
    try {
        return AudioEffect::fromAeffect(e)->getParameter(index);
    } catch (...) {
        return 0.0f;
    }
}

} // namespace

AudioEffect::AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams)
    : audioMaster(audioMaster), numPrograms(numPrograms), numParams(numParams) {
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = dispatchEffect;
    cEffect.process = processEffect;
    cEffect.setParameter = setParameterEffect;
    cEffect.getParameter = getParameterEffect;
    cEffect.numPrograms = numPrograms;
    cEffect.numParams = numParams;
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.flags = effFlagsCanReplacing;
    cEffect.ioRatio = 1.0f;
    cEffect.object = this;
    cEffect.uniqueID = fourCharCode('N', 'o', 'E', 'f');
    cEffect.version = 1;
    cEffect.processReplacing = processReplacingEffect;
    cEffect.processDoubleReplacing = nullptr;
}

AudioEffect::~AudioEffect() {
    delete editor;
    editor = nullptr;
    cEffect.object = nullptr;
}

void AudioEffect::setEditor(AEffEditor* e) {
    editor = e;
    setFlag(effFlagsHasEditor, e != nullptr);
}

VstIntPtr AudioEffect::callHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                float opt) {
    return audioMaster != nullptr ? audioMaster(&cEffect, opcode, index, value, ptr, opt) : 0;
}

VstInt32 AudioEffect::getMasterVersion() {
    VstInt32 version = 1;
    if (audioMaster != nullptr) {
        version = static_cast<VstInt32>(callHost(audioMasterVersion));
    }
    return version;
}

void AudioEffect::setParameterAutomated(VstInt32 index, float value) {
    setParameter(index, value);
    callHost(audioMasterAutomate, index, 0, nullptr, value);
}

void AudioEffect::beginEdit(VstInt32 index) {
    callHost(audioMasterBeginEdit, index);
}
void AudioEffect::endEdit(VstInt32 index) {
    callHost(audioMasterEndEdit, index);
}

void AudioEffect::float2string(float value, char* text, VstInt32 maxLen) {
    text[0] = 0;
    if (maxLen <= 0) {
        return;
    }
    if (std::isnan(value)) {
        std::snprintf(text, static_cast<size_t>(maxLen) + 1, "%s", "NaN");
        return;
    }
    const bool negative = std::signbit(value) && value != 0.0f;
    const double magnitude = std::fabs(static_cast<double>(value));
    const double whole = std::floor(magnitude);
    char digits[64];
    const int wholeLen = std::isinf(magnitude) || whole >= 1e20
                             ? 64
                             : std::snprintf(digits, sizeof digits, "%.0f", whole);
    const int used = (negative ? 1 : 0) + wholeLen + 1;
    if (used > maxLen) {
        std::snprintf(text, static_cast<size_t>(maxLen) + 1, "%s", "Huge!");
        return;
    }
    int decimals = maxLen - used;
    char fraction[32] = "";
    if (decimals > 0) {
        if (decimals > 17) {
            decimals = 17;
        }
        // Cut, not rounded: the fraction is scaled and truncated.
        const double scaled = std::floor((magnitude - whole) * std::pow(10.0, decimals));
        std::snprintf(fraction, sizeof fraction, "%0*.0f", decimals, scaled);
    }
    std::snprintf(text, static_cast<size_t>(maxLen) + 1, "%s%s.%s", negative ? "-" : "", digits,
                  fraction);
}

VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                  float opt) {
    switch (opcode) {
    case effOpen:
        open();
        return 0;
    case effClose:
        close();
        return 0;
    case effSetProgram:
        if (value >= 0 && value < numPrograms) {
            setProgram(static_cast<VstInt32>(value));
        }
        return 0;
    case effGetProgram:
        return getProgram();
    case effSetProgramName:
        if (ptr != nullptr) {
            setProgramName(static_cast<char*>(ptr));
        }
        return 0;
    case effGetProgramName:
        if (ptr != nullptr) {
            getProgramName(static_cast<char*>(ptr));
        }
        return 0;
    case effGetParamLabel:
        if (ptr != nullptr) {
            getParameterLabel(index, static_cast<char*>(ptr));
        }
        return 0;
    case effGetParamDisplay:
        if (ptr != nullptr) {
            getParameterDisplay(index, static_cast<char*>(ptr));
        }
        return 0;
    case effGetParamName:
        if (ptr != nullptr) {
            getParameterName(index, static_cast<char*>(ptr));
        }
        return 0;
    case effSetSampleRate:
        setSampleRate(opt);
        return 0;
    case effSetBlockSize:
        setBlockSize(static_cast<VstInt32>(value));
        return 0;
    case effMainsChanged:
        if (value == 0) {
            suspend();
        } else {
            resume();
        }
        return 0;
    case effEditGetRect:
        if (editor != nullptr && ptr != nullptr) {
            return editor->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
        }
        return 0;
    case effEditOpen:
        return editor != nullptr && editor->open(ptr) ? 1 : 0;
    case effEditClose:
        if (editor != nullptr) {
            editor->close();
        }
        return 0;
    case effEditIdle:
        if (editor != nullptr) {
            editor->idle();
        }
        return 0;
    case effGetChunk:
        return ptr != nullptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
    case effSetChunk:
        if (ptr == nullptr || value < 0 || value > 0x7fffffff) {
            return 0;
        }
        return setChunk(ptr, static_cast<VstInt32>(value), index != 0);
    default:
        return 0;
    }
}

VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                   float opt) {
    switch (opcode) {
    case effProcessEvents:
        return ptr != nullptr ? processEvents(static_cast<VstEvents*>(ptr)) : 0;
    case effCanBeAutomated:
        return canParameterBeAutomated(index) ? 1 : 0;
    case effString2Parameter:
        return string2parameter(index, static_cast<char*>(ptr)) ? 1 : 0;
    case effGetProgramNameIndexed:
        return ptr != nullptr && getProgramNameIndexed(static_cast<VstInt32>(value), index,
                                                       static_cast<char*>(ptr))
                   ? 1
                   : 0;
    case effGetInputProperties:
        return ptr != nullptr && getInputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1
                                                                                                : 0;
    case effGetOutputProperties:
        return ptr != nullptr && getOutputProperties(index, static_cast<VstPinProperties*>(ptr))
                   ? 1
                   : 0;
    case effGetPlugCategory:
        return getPlugCategory();
    case effSetBypass:
        return setBypass(value != 0) ? 1 : 0;
    case effGetEffectName:
        return ptr != nullptr && getEffectName(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorString:
        return ptr != nullptr && getVendorString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetProductString:
        return ptr != nullptr && getProductString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorVersion:
        return getVendorVersion();
    case effVendorSpecific:
        return vendorSpecific(index, value, ptr, opt);
    case effCanDo:
        return ptr != nullptr ? canDo(static_cast<char*>(ptr)) : 0;
    case effGetTailSize:
        return getTailSize();
    case effGetParameterProperties:
        return ptr != nullptr && getParameterProperties(index, ptr) ? 1 : 0;
    case effGetVstVersion:
        return getVstVersion();
    case effEditKeyDown:
        return editor != nullptr && editor->onKeyDown(index, static_cast<VstInt32>(value),
                                                      static_cast<VstInt32>(opt))
                   ? 1
                   : 0;
    case effEditKeyUp:
        return editor != nullptr && editor->onKeyUp(index, static_cast<VstInt32>(value),
                                                    static_cast<VstInt32>(opt))
                   ? 1
                   : 0;
    case effSetEditKnobMode:
        return editor != nullptr && editor->setKnobMode(static_cast<VstInt32>(value)) ? 1 : 0;
    case effGetMidiProgramName:
        return ptr != nullptr ? getMidiProgramName(index, static_cast<MidiProgramName*>(ptr)) : 0;
    case effGetCurrentMidiProgram:
        return getCurrentMidiProgram(index, static_cast<MidiProgramName*>(ptr));
    case effGetMidiProgramCategory:
        return ptr != nullptr
                   ? getMidiProgramCategory(index, static_cast<MidiProgramCategory*>(ptr))
                   : 0;
    case effHasMidiProgramsChanged:
        return hasMidiProgramsChanged(index) ? 1 : 0;
    case effGetMidiKeyName:
        return ptr != nullptr && getMidiKeyName(index, static_cast<MidiKeyName*>(ptr)) ? 1 : 0;
    case effBeginSetProgram:
        return beginSetProgram() ? 1 : 0;
    case effEndSetProgram:
        return endSetProgram() ? 1 : 0;
    case effStartProcess:
        return startProcess();
    case effStopProcess:
        return stopProcess();
    default:
        return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

void AudioEffectX::resume() {
    // A plug-in that takes MIDI asks for it again on every resume.
    if (canDo(const_cast<char*>("receiveVstMidiEvent")) == 1) {
        wantEvents(1);
    }
}

VstInt32 AudioEffectX::getPlugCategory() {
    return (cEffect.flags & effFlagsIsSynth) != 0 ? 2 : kPlugCategUnknown;
}

bool AudioEffectX::wantEvents(VstInt32 filter) {
    return callHost(audioMasterWantMidi, 0, filter) != 0;
}

VstTimeInfo* AudioEffectX::getTimeInfo(VstInt32 filter) {
    return reinterpret_cast<VstTimeInfo*>(callHost(audioMasterGetTime, 0, filter));
}

bool AudioEffectX::ioChanged() {
    return callHost(audioMasterIOChanged) != 0;
}
