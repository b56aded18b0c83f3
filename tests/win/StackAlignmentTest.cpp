// 32-bit Windows hosts built with other compilers call a plug-in with the stack aligned to 4
// bytes only, while the plug-in's SSE code keeps 16. This host loads Halvo.dll and calls
// every entry with the stack at each offset from 16-byte alignment: the plug-in must realign
// before its own code runs, so that the results match an aligned run bit for bit and every
// call it makes back to the host arrives on an aligned stack.
#include "platform/clap/ClapAbi.h"
#include "platform/vst/VstDefs.h"

#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

extern "C" {
// Calls function with count 32-bit argument words so that esp is offset (mod 16) at the call
// instruction; an aligned call has 0. Works for cdecl and stdcall callees alike. The float
// variant is the same code: the callee's st(0) result passes through untouched.
std::uint32_t callWithStackOffset(const void* function, const std::uint32_t* words, int count,
                                  int offset);
float callWithStackOffsetFloat(const void* function, const std::uint32_t* words, int count,
                               int offset);

// The host callback handed to the plug-in: notes esp's offset from 16-byte alignment as the
// plug-in left it before its call, then continues in probeHost with the arguments in place.
VstIntPtr alignmentProbe(AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float);
VST_ENTRY_ALIGN VstIntPtr probeHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float);
// The same for a CLAP host's getExtension and requestFlush.
const void* clapExtensionProbe(const halvo::clap::Host*, const char*);
CLAP_ENTRY_ALIGN const void* clapProbeHost(const halvo::clap::Host*, const char*);
std::uint32_t seenOffsets = 0; // bit k: a callback came with esp at k mod 16
}

__asm__(".text\n"
        ".globl _callWithStackOffset\n"
        ".globl _callWithStackOffsetFloat\n"
        "_callWithStackOffset:\n"
        "_callWithStackOffsetFloat:\n"
        "    pushl %ebp\n"
        "    movl %esp, %ebp\n"
        "    pushl %esi\n"
        "    pushl %ebx\n"
        "    movl 8(%ebp), %eax\n"
        "    movl 12(%ebp), %esi\n"
        "    movl 16(%ebp), %ecx\n"
        "    movl 20(%ebp), %edx\n"
        "    andl $-16, %esp\n"
        // Padding so that esp is offset mod 16 once the arguments are pushed.
        "    leal (%edx,%ecx,4), %ebx\n"
        "    negl %ebx\n"
        "    andl $15, %ebx\n"
        "    subl %ebx, %esp\n"
        "1:  testl %ecx, %ecx\n"
        "    jz 2f\n"
        "    pushl -4(%esi,%ecx,4)\n"
        "    decl %ecx\n"
        "    jmp 1b\n"
        "2:  call *%eax\n"
        "    leal -8(%ebp), %esp\n"
        "    popl %ebx\n"
        "    popl %esi\n"
        "    popl %ebp\n"
        "    ret\n"
        ".globl _alignmentProbe\n"
        "_alignmentProbe:\n"
        "    leal 4(%esp), %eax\n"
        "    andl $15, %eax\n"
        "    btsl %eax, _seenOffsets\n"
        "    jmp _probeHost\n"
        ".globl _clapExtensionProbe\n"
        "_clapExtensionProbe:\n"
        "    leal 4(%esp), %eax\n"
        "    andl $15, %eax\n"
        "    btsl %eax, _seenOffsets\n"
        "    jmp _clapProbeHost\n");

namespace {

int callbackCount = 0;
int callsOf[128] = {}; // per host opcode

} // namespace

VstIntPtr probeHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    ++callbackCount;
    if (opcode >= 0 && opcode < 128) {
        ++callsOf[opcode];
    }
    switch (opcode) {
    case audioMasterVersion:
        return 2400;
    case audioMasterAutomate:
    case audioMasterWantMidi:
    case audioMasterBeginEdit:
    case audioMasterEndEdit:
        return 1;
    default:
        return 0;
    }
}

const void* clapProbeHost(const halvo::clap::Host*, const char*) {
    ++callbackCount;
    return nullptr; // a host that offers no extension
}

namespace {

std::uint32_t word(float v) {
    return std::bit_cast<std::uint32_t>(v);
}
std::uint32_t word(int v) {
    return static_cast<std::uint32_t>(v);
}
std::uint32_t word(unsigned v) {
    return v;
}
std::uint32_t word(long v) {
    return static_cast<std::uint32_t>(v);
}
template <typename T> std::uint32_t word(T* p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

template <typename F, typename... Args>
std::uint32_t callAt(int offset, F* function, Args... args) {
    const std::uint32_t words[] = {word(args)...};
    return callWithStackOffset(reinterpret_cast<const void*>(function), words, sizeof...(Args),
                               offset);
}

template <typename F, typename... Args> float callFloatAt(int offset, F* function, Args... args) {
    const std::uint32_t words[] = {word(args)...};
    return callWithStackOffsetFloat(reinterpret_cast<const void*>(function), words, sizeof...(Args),
                                    offset);
}

constexpr int kFrames = 512;
constexpr int kBlocks = 12;
constexpr int kBankChunkSize = 3508;

// What one life of the plug-in, called at one stack offset, produced.
struct Life {
    std::vector<float> output;
    std::vector<unsigned char> bank;
    float pitch = 0.0f;
    float volAfterController = 0.0f;
    int callbacks = 0;
};

VstMidiEvent midi(int delta, unsigned char status, unsigned char data1, unsigned char data2) {
    VstMidiEvent e{};
    e.type = kVstMidiType;
    e.byteSize = sizeof e;
    e.deltaFrames = delta;
    e.midiData[0] = static_cast<char>(status);
    e.midiData[1] = static_cast<char>(data1);
    e.midiData[2] = static_cast<char>(data2);
    return e;
}

Life runAt(int offset) {
    Life run;
    const int callbacksBefore = callbackCount;
    HMODULE module = reinterpret_cast<HMODULE>(callAt(offset, &LoadLibraryA, HALVO_PLUGIN_PATH));
    EXPECT_NE(module, nullptr) << "cannot load " << HALVO_PLUGIN_PATH;
    if (module == nullptr) {
        return run;
    }
    auto* entry = reinterpret_cast<void*>(GetProcAddress(module, "VSTPluginMain"));
    auto* effect =
        reinterpret_cast<AEffect*>(callAt(offset, entry, reinterpret_cast<void*>(&alignmentProbe)));
    EXPECT_NE(effect, nullptr);
    if (effect != nullptr) {
        auto dispatch = [&](VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                            float opt) {
            return static_cast<VstIntPtr>(callAt(offset, effect->dispatcher, effect, opcode, index,
                                                 static_cast<int>(value), ptr, opt));
        };
        dispatch(effOpen, 0, 0, nullptr, 0.0f);
        dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
        dispatch(effSetBlockSize, 0, kFrames, nullptr, 0.0f);
        dispatch(effMainsChanged, 0, 1, nullptr, 0.0f);
        callAt(offset, effect->setParameter, effect, 5, 0.75f);
        run.pitch = callFloatAt(offset, effect->getParameter, effect, 5);

        std::vector<float> left(kFrames);
        std::vector<float> right(kFrames);
        std::vector<float> outLeft(kFrames);
        std::vector<float> outRight(kFrames);
        float* inputs[] = {left.data(), right.data()};
        float* outputs[] = {outLeft.data(), outRight.data()};
        for (int block = 0; block < kBlocks; ++block) {
            if (block == 2) {
                // A held key and the volume controller: the controller reaches the host as
                // automation from inside processReplacing.
                VstMidiEvent events[] = {midi(0, 0x90, 64, 100), midi(100, 0xB0, 7, 90)};
                struct {
                    VstInt32 numEvents;
                    VstIntPtr reserved;
                    VstEvent* events[2];
                } list{2,
                       0,
                       {reinterpret_cast<VstEvent*>(&events[0]),
                        reinterpret_cast<VstEvent*>(&events[1])}};
                dispatch(effProcessEvents, 0, 0, &list, 0.0f);
            }
            for (int k = 0; k < kFrames; ++k) {
                const double t = static_cast<double>(block * kFrames + k) / 44100.0;
                const float x =
                    static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 196.0 * t) +
                                       0.1 * std::sin(2.0 * std::numbers::pi * 392.0 * t));
                left[static_cast<size_t>(k)] = x;
                right[static_cast<size_t>(k)] = 0.5f * x;
            }
            callAt(offset, effect->processReplacing, effect, inputs, outputs, kFrames);
            run.output.insert(run.output.end(), outLeft.begin(), outLeft.end());
            run.output.insert(run.output.end(), outRight.begin(), outRight.end());
        }
        run.volAfterController = callFloatAt(offset, effect->getParameter, effect, 0);

        void* chunk = nullptr;
        const VstIntPtr size = dispatch(effGetChunk, 0, 0, &chunk, 0.0f);
        EXPECT_EQ(size, kBankChunkSize);
        if (chunk != nullptr && size > 0) {
            const auto* bytes = static_cast<const unsigned char*>(chunk);
            run.bank.assign(bytes, bytes + size);
        }
        dispatch(effMainsChanged, 0, 0, nullptr, 0.0f);
        dispatch(effClose, 0, 0, nullptr, 0.0f);
    }
    callAt(offset, &FreeLibrary, module);
    run.callbacks = callbackCount - callbacksBefore;
    return run;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(StackAlignment, TheHarnessReallyMisalignsTheStack) {
    for (int offset : {0, 4, 8, 12}) {
        seenOffsets = 0;
        callAt(offset, &alignmentProbe, static_cast<AEffect*>(nullptr), 0, 0, 0,
               static_cast<void*>(nullptr), 0.0f);
        EXPECT_EQ(seenOffsets, 1u << offset) << "offset " << offset;
    }
}

TEST(StackAlignment, EveryEntryRealignsAMisalignedStack) {
    seenOffsets = 0;
    callsOf[audioMasterAutomate] = 0;
    const Life aligned = runAt(0);
    ASSERT_FALSE(aligned.output.empty());
    EXPECT_EQ(seenOffsets, 1u) << "the plug-in calls the host on a misaligned stack";
    EXPECT_GT(callsOf[audioMasterAutomate], 0) << "no callback came from inside processReplacing";
    EXPECT_EQ(aligned.pitch, 0.75f);
    EXPECT_GT(aligned.volAfterController, 0.0f);
    bool sound = false;
    for (float v : aligned.output) {
        ASSERT_TRUE(std::isfinite(v));
        sound = sound || v != 0.0f;
    }
    EXPECT_TRUE(sound);

    for (int offset : {4, 8, 12}) {
        SCOPED_TRACE(testing::Message() << "esp = " << offset << " mod 16 at every call");
        seenOffsets = 0;
        const Life misaligned = runAt(offset);
        EXPECT_EQ(seenOffsets, 1u) << "the plug-in ran on the host's misaligned stack";
        EXPECT_EQ(misaligned.callbacks, aligned.callbacks);
        EXPECT_TRUE(sameBits(misaligned.output, aligned.output));
        EXPECT_EQ(misaligned.bank, aligned.bank);
        EXPECT_EQ(misaligned.pitch, aligned.pitch);
        EXPECT_EQ(misaligned.volAfterController, aligned.volAfterController);
    }
}

// The editor's window procedure is an entry too: a host's message loop may call it on any
// stack. It is called here directly, as a host's own dispatch would reach it.
TEST(StackAlignment, TheEditorWindowRealignsAMisalignedStack) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "HalvoAlignmentHost";
    RegisterClassA(&wc);
    HWND parent = CreateWindowExA(0, wc.lpszClassName, "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                  0, 420, 160, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(parent, nullptr);
    HMODULE module = LoadLibraryA(HALVO_PLUGIN_PATH);
    ASSERT_NE(module, nullptr);
    auto* entry = reinterpret_cast<void*>(GetProcAddress(module, "VSTPluginMain"));

    for (int offset : {4, 8, 12}) {
        SCOPED_TRACE(testing::Message() << "esp = " << offset << " mod 16 at every call");
        seenOffsets = 0;
        callsOf[audioMasterBeginEdit] = callsOf[audioMasterEndEdit] = 0;
        auto* effect = reinterpret_cast<AEffect*>(
            callAt(offset, entry, reinterpret_cast<void*>(&alignmentProbe)));
        ASSERT_NE(effect, nullptr);
        const auto dispatch = [&](VstInt32 opcode, void* ptr) {
            return callAt(offset, effect->dispatcher, effect, opcode, 0, 0, ptr, 0.0f);
        };
        dispatch(effOpen, nullptr);
        callAt(offset, effect->setParameter, effect, 4, 0.0f); // Mix
        EXPECT_EQ(dispatch(effEditOpen, parent), 1u);
        HWND window = GetWindow(parent, GW_CHILD);
        ASSERT_NE(window, nullptr);
        auto* procedure = reinterpret_cast<void*>(GetWindowLongPtrA(window, GWLP_WNDPROC));
        HMODULE owner = nullptr;
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(procedure), &owner);
        ASSERT_EQ(owner, module) << "the editor window's procedure is not the plug-in's";

        // A drag on the Mix knob, then a paint and an idle.
        callAt(offset, procedure, window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(228, 32));
        for (int x = 238; x <= 318; x += 10) {
            callAt(offset, procedure, window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, 32));
        }
        callAt(offset, procedure, window, WM_LBUTTONUP, 0u, MAKELPARAM(318, 32));
        InvalidateRect(window, nullptr, FALSE);
        callAt(offset, procedure, window, WM_PAINT, 0u, 0L);
        dispatch(effEditIdle, nullptr);
        EXPECT_NEAR(callFloatAt(offset, effect->getParameter, effect, 4), 0.3f, 0.01f);
        EXPECT_EQ(callsOf[audioMasterBeginEdit], 1);
        EXPECT_EQ(callsOf[audioMasterEndEdit], 1);

        dispatch(effEditClose, nullptr);
        dispatch(effClose, nullptr);
        EXPECT_EQ(seenOffsets, 1u) << "the plug-in ran on the host's misaligned stack";
    }
    FreeLibrary(module);
    DestroyWindow(parent);
}

// Halvo.clap's entry, factory, plug-in record and extensions realign too: one life at each
// offset gives the aligned life's bits and state.
struct ClapLife {
    std::vector<float> output;
    std::vector<unsigned char> state;
    double pitch = 0.0;
};

std::uint32_t CLAPCALL eventCount(const halvo::clap::InputEvents* list) {
    return list->ctx != nullptr ? 2u : 0u;
}
const halvo::clap::EventHeader* CLAPCALL eventAt(const halvo::clap::InputEvents* list,
                                                 std::uint32_t index) {
    return static_cast<const halvo::clap::EventHeader* const*>(list->ctx)[index];
}
bool CLAPCALL pushNothing(const halvo::clap::OutputEvents*, const halvo::clap::EventHeader*) {
    return true;
}
std::int64_t CLAPCALL writeState(const halvo::clap::OutputStream* s, const void* data,
                                 std::uint64_t size) {
    auto* out = static_cast<std::vector<unsigned char>*>(s->ctx);
    out->insert(out->end(), static_cast<const unsigned char*>(data),
                static_cast<const unsigned char*>(data) + size);
    return static_cast<std::int64_t>(size);
}

ClapLife runClapAt(int offset) {
    namespace clap = halvo::clap;
    ClapLife run;
    HMODULE module = LoadLibraryA(HALVO_CLAP_PATH);
    EXPECT_NE(module, nullptr) << "cannot load " << HALVO_CLAP_PATH;
    if (module == nullptr) {
        return run;
    }
    const auto* entry =
        reinterpret_cast<const clap::PluginEntry*>(GetProcAddress(module, clap::kEntrySymbol));
    EXPECT_NE(entry, nullptr);
    if (entry == nullptr) {
        return run;
    }
    callAt(offset, entry->init, HALVO_CLAP_PATH);
    const auto* factory = reinterpret_cast<const clap::PluginFactory*>(
        callAt(offset, entry->getFactory, clap::kPluginFactoryId));
    const auto* descriptor = reinterpret_cast<const clap::PluginDescriptor*>(
        callAt(offset, factory->getPluginDescriptor, factory, 0u));
    clap::Host host{clap::kVersion, nullptr, "alignment", "",     "", "",
                    nullptr,        nullptr, nullptr,     nullptr};
    host.getExtension = reinterpret_cast<decltype(host.getExtension)>(&clapExtensionProbe);
    const auto* p = reinterpret_cast<const clap::Plugin*>(
        callAt(offset, factory->createPlugin, factory, &host, descriptor->id));
    EXPECT_NE(p, nullptr);
    if (p != nullptr) {
        callAt(offset, p->init, p);
        const double rate = 44100.0;
        std::uint32_t rateWords[2];
        std::memcpy(rateWords, &rate, sizeof rate);
        callAt(offset, p->activate, p, rateWords[0], rateWords[1], 1u,
               static_cast<unsigned>(kFrames));
        callAt(offset, p->startProcessing, p);

        std::vector<float> left(kFrames), right(kFrames), outLeft(kFrames), outRight(kFrames);
        float* inputs[] = {left.data(), right.data()};
        float* outputs[] = {outLeft.data(), outRight.data()};
        clap::AudioBuffer in{inputs, nullptr, 2, 0, 0}, out{outputs, nullptr, 2, 0, 0};
        clap::EventMidi key{};
        key.header = {sizeof key, 0, clap::kCoreEventSpace, clap::kEventMidi, 0};
        key.data[0] = 0x90;
        key.data[1] = 64;
        key.data[2] = 100;
        clap::EventParamValue pitch{};
        pitch.header = {sizeof pitch, 100, clap::kCoreEventSpace, clap::kEventParamValue, 0};
        pitch.paramId = 5;
        pitch.noteId = -1;
        pitch.portIndex = pitch.channel = pitch.key = -1;
        pitch.value = 18.0;
        const clap::EventHeader* both[] = {&key.header, &pitch.header};
        clap::InputEvents none{nullptr, eventCount, eventAt}, some{both, eventCount, eventAt};
        clap::OutputEvents sink{nullptr, pushNothing};
        for (int block = 0; block < kBlocks; ++block) {
            for (int k = 0; k < kFrames; ++k) {
                const double t = static_cast<double>(block * kFrames + k) / 44100.0;
                const float x =
                    static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 196.0 * t));
                left[static_cast<size_t>(k)] = x;
                right[static_cast<size_t>(k)] = 0.5f * x;
            }
            clap::Process process{};
            process.steadyTime = block * kFrames;
            process.framesCount = kFrames;
            process.audioInputs = &in;
            process.audioOutputs = &out;
            process.audioInputsCount = process.audioOutputsCount = 1;
            process.inEvents = block == 2 ? &some : &none;
            process.outEvents = &sink;
            callAt(offset, p->process, p, &process);
            run.output.insert(run.output.end(), outLeft.begin(), outLeft.end());
            run.output.insert(run.output.end(), outRight.begin(), outRight.end());
        }
        callAt(offset, p->stopProcessing, p);
        const auto* params = reinterpret_cast<const clap::PluginParams*>(
            callAt(offset, p->getExtension, p, clap::kExtParams));
        callAt(offset, params->getValue, p, 5u, &run.pitch);
        const auto* state = reinterpret_cast<const clap::PluginState*>(
            callAt(offset, p->getExtension, p, clap::kExtState));
        const clap::OutputStream stream{&run.state, writeState};
        callAt(offset, state->save, p, &stream);
        callAt(offset, p->deactivate, p);
        callAt(offset, p->destroy, p);
    }
    callAt(offset, entry->deinit);
    FreeLibrary(module);
    return run;
}

TEST(StackAlignment, TheClapEntriesRealignAMisalignedStack) {
    seenOffsets = 0;
    const ClapLife aligned = runClapAt(0);
    ASSERT_FALSE(aligned.output.empty());
    EXPECT_EQ(seenOffsets, 1u) << "the plug-in calls the host on a misaligned stack";
    EXPECT_EQ(aligned.pitch, 18.0);
    EXPECT_EQ(aligned.state.size(), 3508u);
    for (int offset : {4, 8, 12}) {
        SCOPED_TRACE(testing::Message() << "esp = " << offset << " mod 16 at every call");
        seenOffsets = 0;
        const ClapLife misaligned = runClapAt(offset);
        EXPECT_EQ(seenOffsets, 1u) << "the plug-in ran on the host's misaligned stack";
        EXPECT_TRUE(sameBits(misaligned.output, aligned.output));
        EXPECT_EQ(misaligned.state, aligned.state);
        EXPECT_EQ(misaligned.pitch, aligned.pitch);
    }
}

} // namespace
