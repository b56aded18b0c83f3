// A tiny stereo gain effect written straight against the VST 2.4 record, to prove the
// validator: without a fault it passes every test; the environment variable
// HALVO_BROKEN_FAULT, read when an instance is made, switches on one fault of the kind real
// plug-ins have, each of which a particular validator test must catch.
#include "platform/vst/VstDefs.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#define BROKEN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kParams = 2;
constexpr int kPrograms = 2;
constexpr int kQueue = 600;
constexpr VstInt32 kMagic = fourCharCode('B', 'r', 'k', 'n');

enum class Fault {
    None,
    Nan,           // a NaN in blocks of 7 frames
    Unwritten,     // the last frame of the second output left alone in blocks of 89
    Overrun,       // one frame written past the end in blocks of 255
    Subnormal,     // a subnormal output in blocks of 64
    InPlace,       // reads an input after writing an output that may be the same buffer
    String,        // parameter names longer than the host's buffer
    Record,        // writes 200 bytes into a 128-byte pin record
    Unknown,       // answers 1 to an opcode VST 2.4 does not define
    CrashProgram,  // dereferences null for a negative program number
    HangRate,      // slices of rate / 500 frames: none at rates below 500 Hz, and no progress
    Poison,        // a smoothing filter that NaN poisons for ever
    Alloc,         // a temporary vector in processReplacing
    Lock,          // a mutex in processReplacing
    Syscall,       // asks for its process id in processReplacing
    MidiOverflow,  // copies every event into its 600-slot queue
    ChunkOverread, // reads a 64-byte header whatever the chunk's size
    ChunkName,     // takes program names from a chunk without their NUL
    ParamRange,    // stores any value, inside 0 to 1 or not
    TimeNull,      // uses audioMasterGetTime's answer without looking
    SharedState,   // keeps its smoothing state in one place for every instance
};

Fault faultFromEnvironment() {
    const char* f = std::getenv("HALVO_BROKEN_FAULT");
    if (f == nullptr) {
        return Fault::None;
    }
    const std::string s = f;
    const std::pair<const char*, Fault> names[] = {
        {"nan", Fault::Nan},
        {"unwritten", Fault::Unwritten},
        {"overrun", Fault::Overrun},
        {"subnormal", Fault::Subnormal},
        {"inplace", Fault::InPlace},
        {"string", Fault::String},
        {"record", Fault::Record},
        {"unknown", Fault::Unknown},
        {"crash-program", Fault::CrashProgram},
        {"hang-rate", Fault::HangRate},
        {"poison", Fault::Poison},
        {"alloc", Fault::Alloc},
        {"lock", Fault::Lock},
        {"syscall", Fault::Syscall},
        {"midi-overflow", Fault::MidiOverflow},
        {"chunk-overread", Fault::ChunkOverread},
        {"chunk-name", Fault::ChunkName},
        {"param-range", Fault::ParamRange},
        {"time-null", Fault::TimeNull},
        {"shared-state", Fault::SharedState},
    };
    for (const auto& [name, fault] : names) {
        if (s == name) {
            return fault;
        }
    }
    return Fault::None;
}

struct Program {
    float values[kParams];
    char name[kVstMaxProgNameLen];
};

struct PresetChunk {
    VstInt32 magic;
    VstInt32 isPreset;
    float values[kParams];
    char name[kVstMaxProgNameLen];
};

struct BankChunk {
    VstInt32 magic;
    VstInt32 isPreset;
    VstInt32 current;
    Program programs[kPrograms];
};

// A program as the instance keeps it: values that any thread may set, stored whole.
struct Slot {
    std::atomic<float> values[kParams] = {};
    char name[kVstMaxProgNameLen] = {};
};

float sharedSmooth = 0.0f; // the SharedState fault's one state for all

struct Broken {
    AEffect effect{};
    audioMasterCallback host = nullptr;
    Fault fault = Fault::None;
    Slot programs[kPrograms];
    std::atomic<int> current{0};
    std::atomic<float> values[kParams] = {0.5f, 0.0f};
    float sampleRate = 44100.0f;
    float smooth = 0.0f;
    std::mutex mutex;
    VstMidiEvent* queue = nullptr; // kQueue slots that end at an inaccessible page
    void* queueMapping = nullptr;
    size_t queueMappingSize = 0;
    int queued = 0;
    BankChunk chunk{};

    Broken() {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t bytes = kQueue * sizeof(VstMidiEvent);
        const size_t pages = (bytes + page - 1) / page;
        queueMappingSize = (pages + 1) * page;
        queueMapping = mmap(nullptr, queueMappingSize, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        auto* base = static_cast<unsigned char*>(queueMapping);
        mprotect(base + pages * page, page, PROT_NONE);
        queue = reinterpret_cast<VstMidiEvent*>(base + pages * page - bytes);
        for (int p = 0; p < kPrograms; ++p) {
            programs[p].values[0] = 0.5f;
            programs[p].values[1] = 0.0f;
            std::snprintf(programs[p].name, sizeof programs[p].name, "Program %d", p + 1);
        }
    }
    ~Broken() { munmap(queueMapping, queueMappingSize); }

    float gain() const { return values[0] * 1.5f; }

    void setParameter(VstInt32 index, float value) {
        if (index < 0 || index >= kParams) {
            return;
        }
        if (fault != Fault::ParamRange && !(value >= 0.0f && value <= 1.0f)) {
            return;
        }
        values[index] = value;
        programs[current].values[index] = value;
    }

    void setProgram(VstIntPtr program) {
        if (fault == Fault::CrashProgram && program < 0) {
            *static_cast<volatile int*>(nullptr) = 1;
        }
        if (program < 0 || program >= kPrograms) {
            return;
        }
        current = static_cast<int>(program);
        for (int i = 0; i < kParams; ++i) {
            setParameter(i, programs[current].values[i]);
        }
    }

    VstIntPtr getChunk(void** data, bool preset) {
        std::memset(&chunk, 0, sizeof chunk);
        if (preset) {
            auto* p = reinterpret_cast<PresetChunk*>(&chunk);
            p->magic = kMagic;
            p->isPreset = 1;
            for (int i = 0; i < kParams; ++i) {
                p->values[i] = values[i];
            }
            std::memcpy(p->name, programs[current].name, sizeof p->name);
            *data = p;
            return sizeof(PresetChunk);
        }
        chunk.magic = kMagic;
        chunk.current = current;
        for (int k = 0; k < kPrograms; ++k) {
            for (int i = 0; i < kParams; ++i) {
                chunk.programs[k].values[i] = programs[k].values[i];
            }
            std::memcpy(chunk.programs[k].name, programs[k].name, kVstMaxProgNameLen);
        }
        *data = &chunk;
        return sizeof(BankChunk);
    }

    VstIntPtr setChunk(const void* data, VstIntPtr size, bool preset) {
        unsigned char header[64];
        if (fault == Fault::ChunkOverread) {
            std::memcpy(header, data, sizeof header); // whatever the size
        } else {
            std::memset(header, 0, sizeof header);
            std::memcpy(header, data, std::min<size_t>(sizeof header, static_cast<size_t>(size)));
        }
        VstInt32 magic;
        std::memcpy(&magic, header, sizeof magic);
        if (magic != kMagic) {
            return 0;
        }
        auto takeName = [&](char* to, const char* from) {
            std::memcpy(to, from, kVstMaxProgNameLen);
            if (fault != Fault::ChunkName) {
                to[kVstMaxProgNameLen - 1] = 0;
            }
        };
        auto takeValue = [&](std::atomic<float>& to, float from) {
            if (from >= 0.0f && from <= 1.0f) {
                to = from;
            }
        };
        if (preset && size == sizeof(PresetChunk)) {
            PresetChunk p;
            std::memcpy(&p, data, sizeof p);
            for (int i = 0; i < kParams; ++i) {
                takeValue(programs[current].values[i], p.values[i]);
            }
            takeName(programs[current].name, p.name);
        } else if (!preset && size == sizeof(BankChunk)) {
            BankChunk b;
            std::memcpy(&b, data, sizeof b);
            for (int k = 0; k < kPrograms; ++k) {
                for (int i = 0; i < kParams; ++i) {
                    takeValue(programs[k].values[i], b.programs[k].values[i]);
                }
                takeName(programs[k].name, b.programs[k].name);
            }
            if (b.current >= 0 && b.current < kPrograms) {
                current = b.current;
            }
        } else {
            return 0;
        }
        for (int i = 0; i < kParams; ++i) {
            setParameter(i, programs[current].values[i]);
        }
        return 1;
    }

    VstIntPtr processEvents(const VstEvents* events) {
        queued = 0;
        for (int i = 0; i < events->numEvents; ++i) {
            const VstEvent* e = events->events[i];
            if (e == nullptr || e->type != kVstMidiType) {
                continue;
            }
            if (queued >= kQueue && fault != Fault::MidiOverflow) {
                break;
            }
            std::memcpy(&queue[queued++], e, sizeof(VstMidiEvent));
        }
        return 1;
    }

    void process(float** in, float** out, VstInt32 frames) {
        if (fault == Fault::Alloc) {
            std::vector<float> scratch(static_cast<size_t>(frames) + 1);
            scratch[0] = 1.0f;
            asm volatile("" : : "r"(scratch.data()) : "memory");
        }
        std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
        if (fault == Fault::Lock) {
            lock.lock();
        }
        if (fault == Fault::Syscall) {
            syscall(SYS_getppid);
        }
        if (fault == Fault::TimeNull) {
            auto* time = reinterpret_cast<VstTimeInfo*>(
                host(&effect, audioMasterGetTime, 0, kVstTempoValid, nullptr, 0.0f));
            sampleRate = static_cast<float>(time->sampleRate);
        }
        // Slices of a control period, as many effects cut their blocks.
        const int slice =
            fault == Fault::HangRate
                ? static_cast<int>(sampleRate) / 500
                : std::max(1,
                           std::min(256, static_cast<int>(sampleRate > 500.0f && sampleRate < 1e7f
                                                              ? sampleRate / 500.0f
                                                              : 64.0f)));
        const float g = gain();
        float& state = fault == Fault::SharedState ? sharedSmooth : smooth;
        for (int start = 0; start < frames;) {
            const int n = std::min(slice, frames - start);
            for (int i = start; i < start + n; ++i) {
                const float a = in[0][i];
                const float b = in[1][i];
                float left = a * g;
                if (fault == Fault::Poison || fault == Fault::SharedState) {
                    state += 0.01f * (a - state);
                    if (std::fabs(state) < 1e-20f) {
                        state = 0.0f;
                    }
                    left = left * 0.9f + 0.1f * state;
                }
                out[0][i] = left;
                const float again = fault == Fault::InPlace ? in[0][i] : a;
                float right = b * g + 0.001f * again;
                if (std::fabs(left) < 1e-30f) {
                    out[0][i] = 0.0f;
                }
                if (std::fabs(right) < 1e-30f) {
                    right = 0.0f;
                }
                if (fault != Fault::Unwritten || frames != 89 || i != 88) {
                    out[1][i] = right;
                }
            }
            start += n;
        }
        if (fault == Fault::Nan && frames == 7) {
            out[1][3] = std::nanf("");
        }
        if (fault == Fault::Overrun && frames == 255) {
            out[0][255] = 0.0f;
        }
        if (fault == Fault::Subnormal && frames == 64) {
            out[0][0] = 1e-40f;
        }
    }

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);
};

Broken* self(AEffect* e) {
    return static_cast<Broken*>(e->object);
}

void copyText(void* ptr, const char* text, size_t size) {
    std::snprintf(static_cast<char*>(ptr), size, "%s", text);
}

VstIntPtr Broken::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    static const char* const names[kParams] = {"Gain", "Tone"};
    switch (opcode) {
    case effClose:
        delete this;
        return 1;
    case effSetProgram:
        setProgram(value);
        return 0;
    case effGetProgram:
        return current;
    case effSetProgramName:
        copyText(programs[current].name, static_cast<const char*>(ptr), kVstMaxProgNameLen);
        return 0;
    case effGetProgramName:
        copyText(ptr, programs[current].name, kVstMaxProgNameLen);
        return 0;
    case effGetParamName:
        if (index >= 0 && index < kParams) {
            if (fault == Fault::String) {
                std::strcpy(static_cast<char*>(ptr), "GainParameterX");
            } else {
                copyText(ptr, names[index], kVstMaxParamStrLen + 1);
            }
        } else {
            copyText(ptr, "", kVstMaxParamStrLen + 1);
        }
        return 0;
    case effGetParamLabel:
        copyText(ptr, index == 0 ? "x" : "", kVstMaxParamStrLen + 1);
        return 0;
    case effGetParamDisplay:
        if (index >= 0 && index < kParams) {
            std::snprintf(static_cast<char*>(ptr), kVstMaxParamStrLen + 1, "%.3f",
                          static_cast<double>(values[index].load()));
        } else {
            copyText(ptr, "", kVstMaxParamStrLen + 1);
        }
        return 0;
    case effSetSampleRate:
        sampleRate = opt;
        return 0;
    case effMainsChanged:
        smooth = 0.0f;
        if (value != 0) {
            host(&effect, audioMasterWantMidi, 0, 1, nullptr, 0.0f);
        }
        return 0;
    case effGetChunk:
        return getChunk(static_cast<void**>(ptr), index != 0);
    case effSetChunk:
        return setChunk(ptr, value, index != 0);
    case effProcessEvents:
        return processEvents(static_cast<const VstEvents*>(ptr));
    case effCanBeAutomated:
        return index >= 0 && index < kParams ? 1 : 0;
    case effGetProgramNameIndexed:
        if (index < 0 || index >= kPrograms) {
            return 0;
        }
        std::memcpy(ptr, programs[index].name, kVstMaxProgNameLen);
        return 1;
    case effGetOutputProperties:
        if (index < 0 || index >= 2) {
            return 0;
        }
        if (fault == Fault::Record) {
            std::memset(ptr, 0, 200);
        } else {
            std::memset(ptr, 0, sizeof(VstPinProperties));
        }
        copyText(static_cast<VstPinProperties*>(ptr)->label, index == 0 ? "Left" : "Right",
                 kVstMaxLabelLen);
        static_cast<VstPinProperties*>(ptr)->flags = kVstPinIsActive | kVstPinIsStereo;
        return 1;
    case effGetEffectName:
        copyText(ptr, "Broken", kVstMaxEffectNameLen);
        return 1;
    case effGetVendorString:
        copyText(ptr, "Validator", kVstMaxVendorStrLen);
        return 1;
    case effGetProductString:
        copyText(ptr, "Broken gain", kVstMaxProductStrLen);
        return 1;
    case effGetVendorVersion:
        return 1;
    case effCanDo:
        return std::strcmp(static_cast<const char*>(ptr), "receiveVstMidiEvent") == 0 ? 1 : -1;
    case effGetVstVersion:
        return kVstVersion;
    case 100:
        return fault == Fault::Unknown ? 1 : 0;
    default:
        return 0;
    }
}

VstIntPtr VSTCALLBACK dispatcherProc(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                     void* ptr, float opt) {
    return self(e)->dispatch(opcode, index, value, ptr, opt);
}

void VSTCALLBACK processProc(AEffect* e, float** in, float** out, VstInt32 frames) {
    self(e)->process(in, out, frames);
}

void VSTCALLBACK setParameterProc(AEffect* e, VstInt32 index, float value) {
    self(e)->setParameter(index, value);
}

float VSTCALLBACK getParameterProc(AEffect* e, VstInt32 index) {
    return index >= 0 && index < kParams ? self(e)->values[index].load() : 0.0f;
}

} // namespace

BROKEN_EXPORT AEffect* VSTPluginMain(audioMasterCallback host) {
    if (host == nullptr || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) {
        return nullptr;
    }
    auto* b = new (std::nothrow) Broken();
    if (b == nullptr) {
        return nullptr;
    }
    b->host = host;
    b->fault = faultFromEnvironment();
    if (b->fault == Fault::SharedState) {
        sharedSmooth = 0.0f;
    }
    AEffect& e = b->effect;
    e.magic = kEffectMagic;
    e.dispatcher = dispatcherProc;
    e.process = processProc;
    e.setParameter = setParameterProc;
    e.getParameter = getParameterProc;
    e.numPrograms = kPrograms;
    e.numParams = kParams;
    e.numInputs = 2;
    e.numOutputs = 2;
    e.flags = effFlagsCanReplacing | effFlagsProgramChunks;
    e.ioRatio = 1.0f;
    e.object = b;
    e.uniqueID = kMagic;
    e.version = 1;
    e.processReplacing = processProc;
    return &e;
}

BROKEN_EXPORT AEffect* brokenMainAlias(audioMasterCallback host) __asm__("main")
    __attribute__((alias("VSTPluginMain")));
