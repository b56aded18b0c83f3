// The dispatcher: every opcode with edge indices, values and options, its pointer into a
// canary-guarded buffer large enough for the record the opcode takes; nothing may be written
// past what the opcode allows, unknown opcodes answer 0, and string getters keep to the sizes
// hosts give.
#include "Harness.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace halvo::validate {

namespace {

// How an opcode uses its arguments.
enum class Arg {
    Number,     // any integer; edge values are passed
    Param,      // a parameter index
    Program,    // a program number
    Channel,    // a MIDI channel
    Pin,        // an input or output pin
    Switch,     // 0 or 1
    Zero,       // a count or a pointer that must be 0
    Rate,       // a sample rate (opt); only plausible ones here
    Block,      // a block size (value); only plausible ones here
    ChunkSize,  // the size of the data at ptr
    ArrangePtr, // value points at a speaker arrangement (in or out)
};

enum class Ptr {
    Unused,     // the opcode does not use ptr: nothing may be written
    StringOut,  // text of at most `size` bytes with its NUL
    StringIn,   // a text the plug-in reads
    RecordOut,  // a record of `size` bytes the plug-in fills
    RecordIn,   // a record the plug-in reads (and may fill back, within `size`)
    PointerOut, // the plug-in stores one pointer
    Events,     // VstEvents
    ChunkIn,    // setChunk data of `value` bytes
    VariableIo, // VstVariableIo with buffers
    Skip,       // not called here
    Any,        // vendor-specific: not checked for writes
};

struct Opcode {
    const char* name;
    Arg index;
    Arg value;
    Arg opt;
    Ptr ptr;
    size_t size;
    int minStrictness;
};

constexpr size_t kPinProperties = sizeof(VstPinProperties);
constexpr size_t kParamProperties = 152; // VstParameterProperties
constexpr size_t kMidiProgramName = sizeof(MidiProgramName);
constexpr size_t kMidiProgramCategory = sizeof(MidiProgramCategory);
constexpr size_t kMidiKeyName = sizeof(MidiKeyName);
constexpr size_t kSpeakerArrangement = 8 + 8 * 112; // type, count, eight speakers
constexpr size_t kPatchChunkInfo = 64;
constexpr size_t kErrorText = 256;
constexpr size_t kParamText = kVstMaxParamStrLen + 1; // eight characters and the NUL

// The VST 2.4 opcodes 0 to 79, from what they carry.
const Opcode kOpcodes[] = {
    {"effOpen", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 1},
    {"effClose", Arg::Number, Arg::Number, Arg::Number, Ptr::Skip, 0, 1},
    {"effSetProgram", Arg::Number, Arg::Program, Arg::Number, Ptr::Unused, 0, 1},
    {"effGetProgram", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 1},
    {"effSetProgramName", Arg::Number, Arg::Number, Arg::Number, Ptr::StringIn, 0, 1},
    {"effGetProgramName", Arg::Number, Arg::Number, Arg::Number, Ptr::StringOut, kVstMaxProgNameLen,
     1},
    {"effGetParamLabel", Arg::Param, Arg::Number, Arg::Number, Ptr::StringOut, kParamText, 1},
    {"effGetParamDisplay", Arg::Param, Arg::Number, Arg::Number, Ptr::StringOut, kParamText, 1},
    {"effGetParamName", Arg::Param, Arg::Number, Arg::Number, Ptr::StringOut, kParamText, 1},
    {"effGetVu", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 1},
    {"effSetSampleRate", Arg::Number, Arg::Number, Arg::Rate, Ptr::Unused, 0, 1},
    {"effSetBlockSize", Arg::Number, Arg::Block, Arg::Number, Ptr::Unused, 0, 1},
    {"effMainsChanged", Arg::Number, Arg::Switch, Arg::Number, Ptr::Unused, 0, 1},
    {"effEditGetRect", Arg::Number, Arg::Number, Arg::Number, Ptr::PointerOut, sizeof(void*), 1},
    {"effEditOpen", Arg::Number, Arg::Number, Arg::Number, Ptr::Skip, 0, 1},
    {"effEditClose", Arg::Number, Arg::Number, Arg::Number, Ptr::Skip, 0, 1},
    {"effEditDraw", Arg::Number, Arg::Number, Arg::Number, Ptr::RecordIn, sizeof(ERect), 8},
    {"effEditMouse", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 8},
    {"effEditKey", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 8},
    {"effEditIdle", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 1},
    {"effEditTop", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 8},
    {"effEditSleep", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 8},
    {"effIdentify", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 1},
    {"effGetChunk", Arg::Number, Arg::Number, Arg::Number, Ptr::PointerOut, sizeof(void*), 1},
    {"effSetChunk", Arg::Number, Arg::ChunkSize, Arg::Number, Ptr::ChunkIn, 0, 1},
    {"effProcessEvents", Arg::Number, Arg::Number, Arg::Number, Ptr::Events, 0, 1},
    {"effCanBeAutomated", Arg::Param, Arg::Number, Arg::Number, Ptr::Unused, 0, 1},
    {"effString2Parameter", Arg::Param, Arg::Number, Arg::Number, Ptr::StringIn, 0, 1},
    {"effGetNumProgramCategories", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 1},
    {"effGetProgramNameIndexed", Arg::Program, Arg::Number, Arg::Number, Ptr::StringOut,
     kVstMaxProgNameLen, 1},
    {"effCopyProgram", Arg::Program, Arg::Number, Arg::Number, Ptr::Unused, 0, 1},
    {"effConnectInput", Arg::Pin, Arg::Switch, Arg::Number, Ptr::Unused, 0, 1},
    {"effConnectOutput", Arg::Pin, Arg::Switch, Arg::Number, Ptr::Unused, 0, 1},
    {"effGetInputProperties", Arg::Pin, Arg::Number, Arg::Number, Ptr::RecordOut, kPinProperties,
     1},
    {"effGetOutputProperties", Arg::Pin, Arg::Number, Arg::Number, Ptr::RecordOut, kPinProperties,
     1},
    {"effGetPlugCategory", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 1},
    {"effGetCurrentPosition", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 1},
    {"effGetDestinationBuffer", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 1},
    {"effOfflineNotify", Arg::Number, Arg::Zero, Arg::Number, Ptr::RecordIn, 0, 1},
    {"effOfflinePrepare", Arg::Number, Arg::Zero, Arg::Number, Ptr::RecordIn, 0, 1},
    {"effOfflineRun", Arg::Number, Arg::Zero, Arg::Number, Ptr::RecordIn, 0, 1},
    {"effProcessVarIo", Arg::Number, Arg::Zero, Arg::Number, Ptr::VariableIo, 0, 1},
    {"effSetSpeakerArrangement", Arg::Number, Arg::ArrangePtr, Arg::Number, Ptr::RecordIn,
     kSpeakerArrangement, 1},
    {"effSetBlockSizeAndSampleRate", Arg::Number, Arg::Block, Arg::Rate, Ptr::Unused, 0, 1},
    {"effSetBypass", Arg::Number, Arg::Switch, Arg::Number, Ptr::Unused, 0, 1},
    {"effGetEffectName", Arg::Number, Arg::Number, Arg::Number, Ptr::StringOut,
     kVstMaxEffectNameLen, 1},
    {"effGetErrorText", Arg::Number, Arg::Number, Arg::Number, Ptr::StringOut, kErrorText, 1},
    {"effGetVendorString", Arg::Number, Arg::Number, Arg::Number, Ptr::StringOut,
     kVstMaxVendorStrLen, 1},
    {"effGetProductString", Arg::Number, Arg::Number, Arg::Number, Ptr::StringOut,
     kVstMaxProductStrLen, 1},
    {"effGetVendorVersion", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 1},
    {"effVendorSpecific", Arg::Number, Arg::Number, Arg::Number, Ptr::Any, 0, 1},
    {"effCanDo", Arg::Number, Arg::Number, Arg::Number, Ptr::StringIn, 0, 1},
    {"effGetTailSize", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 1},
    {"effIdle", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 1},
    {"effGetIcon", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 1},
    {"effSetViewPosition", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 8},
    {"effGetParameterProperties", Arg::Param, Arg::Number, Arg::Number, Ptr::RecordOut,
     kParamProperties, 1},
    {"effKeysRequired", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 1},
    {"effGetVstVersion", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 1},
    {"effEditKeyDown", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 8},
    {"effEditKeyUp", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 8},
    {"effSetEditKnobMode", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 1},
    {"effGetMidiProgramName", Arg::Channel, Arg::Number, Arg::Number, Ptr::RecordIn,
     kMidiProgramName, 1},
    {"effGetCurrentMidiProgram", Arg::Channel, Arg::Number, Arg::Number, Ptr::RecordIn,
     kMidiProgramName, 1},
    {"effGetMidiProgramCategory", Arg::Channel, Arg::Number, Arg::Number, Ptr::RecordIn,
     kMidiProgramCategory, 1},
    {"effHasMidiProgramsChanged", Arg::Channel, Arg::Number, Arg::Number, Ptr::Unused, 0, 1},
    {"effGetMidiKeyName", Arg::Channel, Arg::Number, Arg::Number, Ptr::RecordIn, kMidiKeyName, 1},
    {"effBeginSetProgram", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 1},
    {"effEndSetProgram", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 1},
    {"effGetSpeakerArrangement", Arg::Number, Arg::ArrangePtr, Arg::Number, Ptr::PointerOut,
     sizeof(void*), 1},
    {"effShellGetNextPlugin", Arg::Number, Arg::Number, Arg::Number, Ptr::StringOut,
     kVstMaxProductStrLen, 1},
    {"effStartProcess", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 1},
    {"effStopProcess", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 1},
    {"effSetTotalSampleToProcess", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 1},
    {"effSetPanLaw", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 1},
    {"effBeginLoadBank", Arg::Number, Arg::Number, Arg::Number, Ptr::RecordIn, kPatchChunkInfo, 1},
    {"effBeginLoadProgram", Arg::Number, Arg::Number, Arg::Number, Ptr::RecordIn, kPatchChunkInfo,
     1},
    {"effSetProcessPrecision", Arg::Number, Arg::Switch, Arg::Number, Ptr::Unused, 0, 1},
    {"effGetNumMidiInputChannels", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 1},
    {"effGetNumMidiOutputChannels", Arg::Number, Arg::Number, Arg::Number, Ptr::Unused, 0, 1},
};
static_assert(sizeof kOpcodes / sizeof kOpcodes[0] == 80);

std::vector<VstIntPtr> integerEdges(Arg kind, const PluginInfo& info, bool full) {
    const VstIntPtr big = static_cast<VstIntPtr>(INT_MAX);
    const VstIntPtr small = static_cast<VstIntPtr>(INT_MIN);
    switch (kind) {
    case Arg::Number:
        return full ? std::vector<VstIntPtr>{0, 1, -1, 2, 127, 128, 255, 256, 65536, big, small}
                    : std::vector<VstIntPtr>{0, 1, -1, big, small};
    case Arg::Param:
        return {0, info.numParams - 1, info.numParams, info.numParams + 1, -1, -2, big, small};
    case Arg::Program:
        return {0, info.numPrograms - 1, info.numPrograms, info.numPrograms + 1, -1, big, small};
    case Arg::Channel:
        return {0, 9, 15, 16, -1, 255, big, small};
    case Arg::Pin:
        return {0, 1, info.numInputs, info.numOutputs, 64, -1, big, small};
    case Arg::Switch:
        return {0, 1};
    case Arg::Zero:
        return {0};
    case Arg::Block:
        return {1, 64, 512, 4096};
    case Arg::ChunkSize:
        return {0, 1, 4, 16, 1024};
    case Arg::ArrangePtr:
        return {0};
    case Arg::Rate:
        return {0};
    }
    return {0};
}

std::vector<float> optEdges(Arg kind, bool full) {
    if (kind == Arg::Rate) {
        return {44100.0f, 48000.0f, 8000.0f, 96000.0f};
    }
    if (!full) {
        return {0.0f};
    }
    const float inf = std::numeric_limits<float>::infinity();
    return {0.0f, 1.0f, -1.0f, 0.5f,  std::numeric_limits<float>::quiet_NaN(),
            inf,  -inf, 1e30f, 1e-40f};
}

const char* const kStringsIn[] = {
    "",
    "0.5",
    "nan",
    "-1e39",
    "1e999",
    "receiveVstMidiEvent",
    "A name of exactly 23 ch",
    "A very long text that no host should send but some do: "
    "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567"
    "890123456789012345678901234567890123456789012345678901234567890123456789"};

// One dispatcher call with its buffers; answers a failure text or empty.
struct Call {
    int opcode;
    VstInt32 index;
    VstIntPtr value;
    float opt;
    int stringIn; // which of kStringsIn for StringIn opcodes
};

std::string describe(const Call& c) {
    const char* name = c.opcode >= 0 && c.opcode < 80 ? kOpcodes[c.opcode].name : "unknown";
    return format("opcode %d (%s) index %d value %lld opt %g", c.opcode, name, c.index,
                  static_cast<long long>(c.value), static_cast<double>(c.opt));
}

std::string callOnce(Context& ctx, Instance& instance, const Call& c, unsigned char fill,
                     bool unknown, VstIntPtr& answer) {
    const Opcode* op = unknown ? nullptr : &kOpcodes[c.opcode];
    const Ptr kind = op != nullptr ? op->ptr : Ptr::Unused;
    CanaryBuffer buffer(2048, fill);
    std::unique_ptr<GuardedBytes> chunk;
    std::unique_ptr<EventList> events;
    std::vector<float> audio;
    std::vector<float*> ins, outs;
    VstInt32 processedIn = 0, processedOut = 0;
    CanaryBuffer arrangement(kSpeakerArrangement, 0);
    void* ptr = buffer.data();
    VstIntPtr value = c.value;
    switch (kind) {
    case Ptr::StringIn: {
        const char* text = kStringsIn[c.stringIn];
        std::memset(buffer.data(), 0, 1024);
        std::snprintf(buffer.data(), 1024, "%s", text);
        break;
    }
    case Ptr::RecordIn:
        std::memset(buffer.data(), 0, 1024);
        if (c.opcode == effGetMidiProgramName || c.opcode == effGetCurrentMidiProgram ||
            c.opcode == effGetMidiProgramCategory) {
            // thisProgramIndex (or thisCategoryIndex) comes from the host.
            const VstInt32 edges[] = {0, 1, 127, 128, -1, INT_MAX, INT_MIN};
            *buffer.as<VstInt32>() = edges[static_cast<size_t>(c.stringIn) % 7];
        } else if (c.opcode == effGetMidiKeyName) {
            const VstInt32 keys[] = {0, 60, 127, 128, -1, INT_MAX, INT_MIN};
            buffer.as<VstInt32>()[0] = 0;
            buffer.as<VstInt32>()[1] = keys[static_cast<size_t>(c.stringIn) % 7];
        } else if (c.opcode == effBeginLoadBank || c.opcode == effBeginLoadProgram) {
            buffer.as<VstInt32>()[0] = 1;                 // version
            buffer.as<VstInt32>()[1] = ctx.info.uniqueId; // pluginUniqueID
            buffer.as<VstInt32>()[2] = 1;                 // pluginVersion
            buffer.as<VstInt32>()[3] = ctx.info.numPrograms;
        }
        break;
    case Ptr::RecordOut:
        break;
    case Ptr::ChunkIn:
        chunk = std::make_unique<GuardedBytes>(static_cast<size_t>(value));
        if (value > 0) {
            std::memset(chunk->data(), 0, static_cast<size_t>(value));
        }
        ptr = chunk->data();
        break;
    case Ptr::Events:
        events = std::make_unique<EventList>(1);
        ptr = events->vstEvents();
        break;
    case Ptr::VariableIo: {
        constexpr int kFrames = 64;
        const int nIn = ctx.info.numInputs, nOut = ctx.info.numOutputs;
        audio.assign(static_cast<size_t>((nIn + nOut) * kFrames), 0.0f);
        for (int i = 0; i < nIn + nOut; ++i) {
            (i < nIn ? ins : outs).push_back(audio.data() + i * kFrames);
        }
        ins.push_back(nullptr);
        outs.push_back(nullptr);
        struct VariableIo {
            float** inputs;
            float** outputs;
            VstInt32 numSamplesInput;
            VstInt32 numSamplesOutput;
            VstInt32* numSamplesInputProcessed;
            VstInt32* numSamplesOutputProcessed;
        };
        std::memset(buffer.data(), 0, 1024);
        auto* io = buffer.as<VariableIo>();
        *io = VariableIo{ins.data(), outs.data(), kFrames, kFrames, &processedIn, &processedOut};
        break;
    }
    default:
        break;
    }
    if (op != nullptr && op->value == Arg::ArrangePtr) {
        value = reinterpret_cast<VstIntPtr>(arrangement.data());
    }
    buffer.snapshot();
    arrangement.snapshot();
    ctx.where("%s", describe(c).c_str());
    answer = instance.dispatch(c.opcode, c.index, value, ptr, c.opt);

    size_t allowed = 0;
    switch (kind) {
    case Ptr::StringOut:
    case Ptr::RecordOut:
    case Ptr::RecordIn:
    case Ptr::PointerOut:
        allowed = op->size;
        break;
    case Ptr::VariableIo:
        allowed = 1024;
        break;
    case Ptr::Any:
        allowed = buffer.size() + CanaryBuffer::kZone;
        break;
    default:
        allowed = 0;
    }
    const size_t written = ptr == buffer.data() ? buffer.written() : 0;
    if (written > allowed) {
        return format("%s wrote %zu bytes at ptr, %s", describe(c).c_str(), written,
                      allowed == 0 ? "where it must write nothing"
                                   : format("past the %zu the opcode allows", allowed).c_str());
    }
    if (kind == Ptr::StringOut && written > 0 && !buffer.terminatedWithin(op->size)) {
        return format("%s wrote a text without a NUL within %zu bytes", describe(c).c_str(),
                      op->size);
    }
    if (op != nullptr && op->value == Arg::ArrangePtr &&
        arrangement.written() >
            (c.opcode == effGetSpeakerArrangement ? sizeof(void*) : kSpeakerArrangement)) {
        return format("%s wrote past the speaker arrangement at value", describe(c).c_str());
    }
    if (unknown && answer != 0) {
        return format("%s is unknown to VST 2.4 but answered %lld instead of 0",
                      describe(c).c_str(), static_cast<long long>(answer));
    }
    if (c.opcode == effCanDo && (answer < -1 || answer > 1)) {
        return format("%s (canDo \"%s\") answered %lld; canDo answers -1, 0 or 1",
                      describe(c).c_str(), kStringsIn[c.stringIn], static_cast<long long>(answer));
    }
    return {};
}

// After the sweep the instance must still be a working plug-in.
void checkAfterSweep(Context& ctx, Instance& instance) {
    ctx.where("processing after the sweep");
    instance.dispatch(effMainsChanged, 0, 0);
    instance.dispatch(effSetBypass, 0, 0);
    instance.dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    instance.dispatch(effSetBlockSize, 0, 256);
    instance.dispatch(effMainsChanged, 0, 1);
    std::string problem = checkStillProcesses(instance, ctx.info, 44100.0);
    if (problem.empty()) {
        problem = checkParameters(instance, ctx.info.numParams);
    }
    if (problem.empty()) {
        problem = checkProgramNames(instance, ctx.info.numPrograms);
    }
    if (!problem.empty()) {
        fail("after the sweep: %s", problem.c_str());
    }
    const VstIntPtr program = instance.dispatch(effGetProgram);
    if (ctx.info.numPrograms > 0 && (program < 0 || program >= ctx.info.numPrograms)) {
        fail("after the sweep the current program is %lld, outside 0 to %d",
             static_cast<long long>(program), ctx.info.numPrograms - 1);
    }
    instance.dispatch(effMainsChanged, 0, 0);
}

void sweepOpcodes(Context& ctx, Instance& instance, const std::vector<int>& opcodes, bool unknown,
                  long long& calls) {
    const bool full = ctx.strictness() >= 6;
    for (int opcode : opcodes) {
        const Opcode* op = unknown ? nullptr : &kOpcodes[opcode];
        if (op != nullptr && (op->ptr == Ptr::Skip || op->minStrictness > ctx.strictness())) {
            continue;
        }
        const Arg indexKind = op != nullptr ? op->index : Arg::Number;
        const Arg valueKind = op != nullptr ? op->value : Arg::Number;
        const Arg optKind = op != nullptr ? op->opt : Arg::Number;
        const int variants = op != nullptr && (op->ptr == Ptr::StringIn || op->ptr == Ptr::RecordIn)
                                 ? static_cast<int>(sizeof kStringsIn / sizeof kStringsIn[0])
                                 : 1;
        for (VstIntPtr index : integerEdges(indexKind, ctx.info, full)) {
            for (VstIntPtr value : integerEdges(valueKind, ctx.info, full)) {
                const std::vector<float> opts = optEdges(optKind, full);
                for (float opt : opts) {
                    // Texts and records vary with the first option only.
                    const int textVariants = opt == opts.front() ? variants : 1;
                    for (int v = 0; v < textVariants; ++v) {
                        const Call c{opcode, static_cast<VstInt32>(index), value, opt, v};
                        VstIntPtr answer = 0;
                        const unsigned char fill = (calls & 1) != 0 ? 0x5A : 0xCD;
                        const std::string problem =
                            callOnce(ctx, instance, c, fill, unknown, answer);
                        ++calls;
                        if (!problem.empty()) {
                            fail("%s", problem.c_str());
                        }
                    }
                }
            }
        }
    }
}

void sweep(Context& ctx) {
    Plugin plugin(ctx);
    auto instance = plugin.create();
    startInstance(*instance, 44100.0, 512);
    instance->stop();
    long long calls = 0;
    std::vector<int> known;
    for (int opcode = 0; opcode < 80; ++opcode) {
        known.push_back(opcode);
    }
    sweepOpcodes(ctx, *instance, known, false, calls);
    checkAfterSweep(ctx, *instance);
    if (ctx.strictness() >= 5) {
        // The same again while resumed, as hosts query running plug-ins.
        instance->dispatch(effMainsChanged, 0, 1);
        sweepOpcodes(ctx, *instance, known, false, calls);
        checkAfterSweep(ctx, *instance);
    }
    ctx.where("effClose after the sweep");
    instance->close();
    ctx.detail("%lld calls", calls);
}

void unknownOpcodes(Context& ctx) {
    Plugin plugin(ctx);
    auto instance = plugin.create();
    startInstance(*instance, 44100.0, 512);
    long long calls = 0;
    std::vector<int> unknown;
    for (int opcode = 80; opcode < 128; ++opcode) {
        unknown.push_back(opcode);
    }
    if (ctx.strictness() >= 8) {
        unknown.insert(unknown.end(), {128, 255, 1000, INT_MAX, -1, -2, INT_MIN});
    }
    sweepOpcodes(ctx, *instance, unknown, true, calls);
    checkAfterSweep(ctx, *instance);
    ctx.detail("%lld calls", calls);
}

// String getters with exactly the buffer a host gives, after names and values that push them.
void strings(Context& ctx) {
    Plugin plugin(ctx);
    auto instance = plugin.create();
    startInstance(*instance, 44100.0, 512);
    // Parameter texts: eight characters and the NUL, the VST limit; at low strictness the 64
    // bytes that many hosts give.
    const size_t paramLimit = ctx.strictness() >= 6 ? kParamText : 64;
    struct Getter {
        VstInt32 opcode;
        const char* name;
        size_t limit;
        bool perParam;
    };
    const Getter getters[] = {
        {effGetEffectName, "effGetEffectName", kVstMaxEffectNameLen, false},
        {effGetVendorString, "effGetVendorString", kVstMaxVendorStrLen, false},
        {effGetProductString, "effGetProductString", kVstMaxProductStrLen, false},
        {effGetProgramName, "effGetProgramName", kVstMaxProgNameLen, false},
        {effGetParamName, "effGetParamName", paramLimit, true},
        {effGetParamLabel, "effGetParamLabel", paramLimit, true},
        {effGetParamDisplay, "effGetParamDisplay", paramLimit, true},
    };
    auto checkAll = [&](const char* situation) {
        for (const Getter& g : getters) {
            const int count = g.perParam ? ctx.info.numParams : 1;
            for (int i = 0; i < count; ++i) {
                for (unsigned char fill : {0xCD, 0x00}) {
                    CanaryBuffer buffer(g.limit, fill);
                    ctx.where("%s index %d %s", g.name, i, situation);
                    instance->dispatch(g.opcode, i, 0, buffer.data());
                    if (buffer.written() > g.limit) {
                        fail("%s index %d %s wrote %zu bytes; the host's buffer holds %zu", g.name,
                             i, situation, buffer.written(), g.limit);
                    }
                    if (fill != 0 && buffer.written() > 0 && !buffer.terminatedWithin(g.limit)) {
                        fail("%s index %d %s left no NUL within %zu bytes", g.name, i, situation,
                             g.limit);
                    }
                }
            }
        }
        const std::string names = checkProgramNames(*instance, ctx.info.numPrograms);
        if (!names.empty()) {
            fail("%s: %s", situation, names.c_str());
        }
    };
    checkAll("as created");
    for (const char* text : kStringsIn) {
        char name[512];
        std::snprintf(name, sizeof name, "%s", text);
        ctx.where("effSetProgramName with %zu characters", std::strlen(name));
        instance->dispatch(effSetProgramName, 0, 0, name);
        checkAll(format("after a program name of %zu characters", std::strlen(name)).c_str());
    }
    const float values[] = {0.0f, 1.0f, 0.5f, 1e-30f, 0.99999994f, 1.0f / 3.0f};
    for (float v : values) {
        for (int i = 0; i < ctx.info.numParams; ++i) {
            instance->setParameter(i, v);
        }
        checkAll(format("with every parameter at %g", static_cast<double>(v)).c_str());
    }
    // Output pin labels inside their record.
    for (int pin = 0; pin < ctx.info.numOutputs; ++pin) {
        CanaryBuffer record(kPinProperties);
        instance->dispatch(effGetOutputProperties, pin, 0, record.data());
        if (record.written() > 0) {
            auto* p = record.as<VstPinProperties>();
            if (std::memchr(p->label, 0, sizeof p->label) == nullptr) {
                fail("output pin %d's label has no NUL within %d bytes", pin, kVstMaxLabelLen);
            }
        }
    }
}

} // namespace

void addDispatchTests(Registry& r) {
    r.add({"dispatch.sweep",
           "opcodes 0 to 79 with edge indices, values and options; nothing written past the "
           "record",
           1,
           0,
           {},
           sweep});
    r.add({"dispatch.unknown",
           "opcodes VST 2.4 does not define answer 0 and write nothing",
           1,
           0,
           {},
           unknownOpcodes});
    r.add({"dispatch.strings", "string getters keep to the buffers hosts give", 1, 0, {}, strings});
}

} // namespace halvo::validate
