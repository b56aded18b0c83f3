// A probe effect for halvo-render's tests: it delays both channels by a known latency, scales
// them by its Gain, and with Markers on writes every MIDI event it receives into the right
// channel at the event's frame (delayed like the audio), so a test can read MIDI timing and
// latency handling from the output file. The label of Markers shows the sample rate it was given.
#include "platform/vst/VstDefs.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kDelay = 300;
constexpr int kParamCount = 2; // Gain, Markers
constexpr int kProgramCount = 4;
constexpr const char* kParamNames[kParamCount] = {"Gain", "Markers"};
constexpr const char* kProgramNames[kProgramCount] = {"Unity", "Half", "None", "None"};
constexpr float kProgramGain[kProgramCount] = {1.0f, 0.5f, 0.25f, 0.125f};
constexpr int kMaxEvents = 1024;
constexpr float kBadEventMarker = 2.0f; // an event outside its block

struct Probe {
    AEffect effect{};
    float params[kParamCount] = {1.0f, 0.0f};
    int program = 0;
    float rate = 44100.0f;
    std::array<float, kDelay> delayLeft{};
    std::array<float, kDelay> delayRight{};
    int delayPos = 0;
    std::array<VstMidiEvent, kMaxEvents> events{};
    int eventCount = 0;
};

Probe* probeOf(AEffect* e) {
    return static_cast<Probe*>(e->object);
}

// Note on: 0.5 + key/256, note off: the negative of that, controller: 0.25 + number/1024,
// pitch bend: 0.125, anything else 0.0625.
float markerOf(const VstMidiEvent& e) {
    const auto status = static_cast<unsigned char>(e.midiData[0]) & 0xF0;
    const auto data1 = static_cast<unsigned char>(e.midiData[1]);
    const auto data2 = static_cast<unsigned char>(e.midiData[2]);
    if (status == 0x90 && data2 > 0) {
        return 0.5f + data1 / 256.0f;
    }
    if (status == 0x80 || status == 0x90) {
        return -(0.5f + data1 / 256.0f);
    }
    if (status == 0xB0) {
        return 0.25f + data1 / 1024.0f;
    }
    if (status == 0xE0) {
        return 0.125f;
    }
    return 0.0625f;
}

void copy(void* ptr, const char* text) {
    std::snprintf(static_cast<char*>(ptr), 24, "%s", text);
}

VstIntPtr VSTCALLBACK dispatcher(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                 void* ptr, float opt) {
    Probe* p = probeOf(e);
    switch (opcode) {
    case effClose:
        delete p;
        return 0;
    case effSetProgram:
        if (value >= 0 && value < kProgramCount) {
            p->program = static_cast<int>(value);
            p->params[0] = kProgramGain[p->program];
        }
        return 0;
    case effGetProgram:
        return p->program;
    case effGetProgramName:
        copy(ptr, kProgramNames[p->program]);
        return 0;
    case effGetProgramNameIndexed:
        if (index < 0 || index >= kProgramCount) {
            return 0;
        }
        copy(ptr, kProgramNames[index]);
        return 1;
    case effGetParamName:
        copy(ptr, index >= 0 && index < kParamCount ? kParamNames[index] : "");
        return 0;
    case effGetParamDisplay:
        if (index >= 0 && index < kParamCount) {
            std::snprintf(static_cast<char*>(ptr), 9, "%.3f",
                          static_cast<double>(p->params[index]));
        }
        return 0;
    case effGetParamLabel:
        // Markers' label tells the rate the host gave, for --list to show.
        if (index == 1) {
            std::snprintf(static_cast<char*>(ptr), 24, "@%.0f", static_cast<double>(p->rate));
        } else {
            copy(ptr, index == 0 ? "x" : "");
        }
        return 0;
    case effSetSampleRate:
        p->rate = opt;
        return 0;
    case effMainsChanged:
        if (value != 0) {
            p->delayLeft.fill(0.0f);
            p->delayRight.fill(0.0f);
            p->eventCount = 0;
        }
        return 0;
    case effProcessEvents: {
        const auto* list = static_cast<const VstEvents*>(ptr);
        p->eventCount = 0;
        for (int i = 0; i < list->numEvents && p->eventCount < kMaxEvents; ++i) {
            if (list->events[i]->type == kVstMidiType) {
                std::memcpy(&p->events[static_cast<size_t>(p->eventCount++)], list->events[i],
                            sizeof(VstMidiEvent));
            }
        }
        return 1;
    }
    case effGetEffectName:
    case effGetProductString:
        copy(ptr, "RenderProbe");
        return 1;
    case effGetVendorString:
        copy(ptr, "halvo tests");
        return 1;
    case effGetVstVersion:
        return kVstVersion;
    case effCanDo:
        return ptr != nullptr &&
                       std::strcmp(static_cast<const char*>(ptr), "receiveVstMidiEvent") == 0
                   ? 1
                   : 0;
    default:
        return 0;
    }
}

void VSTCALLBACK setParameter(AEffect* e, VstInt32 index, float value) {
    if (index >= 0 && index < kParamCount && value >= 0.0f && value <= 1.0f) {
        probeOf(e)->params[index] = value;
    }
}

float VSTCALLBACK getParameter(AEffect* e, VstInt32 index) {
    return index >= 0 && index < kParamCount ? probeOf(e)->params[index] : 0.0f;
}

void VSTCALLBACK processReplacing(AEffect* e, float** inputs, float** outputs, VstInt32 frames) {
    Probe* p = probeOf(e);
    const bool markers = p->params[1] >= 0.5f;
    const float gain = p->params[0];
    for (VstInt32 i = 0; i < frames; ++i) {
        float right = markers ? 0.0f : inputs[1][i] * gain;
        for (int k = 0; k < p->eventCount; ++k) {
            const VstInt32 at = p->events[static_cast<size_t>(k)].deltaFrames;
            if (at == i) {
                right += markerOf(p->events[static_cast<size_t>(k)]);
            } else if (i == 0 && (at < 0 || at >= frames)) {
                right += kBadEventMarker;
            }
        }
        const float left = inputs[0][i] * gain;
        outputs[0][i] = p->delayLeft[static_cast<size_t>(p->delayPos)];
        outputs[1][i] = p->delayRight[static_cast<size_t>(p->delayPos)];
        p->delayLeft[static_cast<size_t>(p->delayPos)] = left;
        p->delayRight[static_cast<size_t>(p->delayPos)] = right;
        p->delayPos = (p->delayPos + 1) % kDelay;
    }
    p->eventCount = 0; // events belong to one block
}

} // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host) {
    if (host == nullptr || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) {
        return nullptr;
    }
    auto* p = new Probe();
    AEffect& e = p->effect;
    e.magic = kEffectMagic;
    e.dispatcher = dispatcher;
    e.setParameter = setParameter;
    e.getParameter = getParameter;
    e.processReplacing = processReplacing;
    e.numPrograms = kProgramCount;
    e.numParams = kParamCount;
    e.numInputs = 2;
    e.numOutputs = 2;
    e.flags = effFlagsCanReplacing;
    e.initialDelay = kDelay;
    e.object = p;
    e.uniqueID = 0x50726f62; // 'Prob'
    e.version = 1;
    e.ioRatio = 1.0f;
    return &e;
}
