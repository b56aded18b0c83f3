// What the tests share: the plug-in loaded through host/, a host with adjustable answers,
// guarded audio buffers that show unwritten and overwritten samples, test signals, canary
// buffers for the dispatcher, and memory that ends at an inaccessible page.
#pragma once

#include "Validator.h"
#include "host/VstHost.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace halvo::validate {

// A host whose answers a test can change.
class ValidatorHost : public host::HostState {
public:
    // audioMasterAutomate calls setParameter and getParameter of the same instance.
    bool reentrantAutomate = false;
    // Answers 0 to every callback but audioMasterVersion.
    bool silent = false;

    std::atomic<std::int64_t> reentries{0};

    VstIntPtr handle(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                     float opt) override;

private:
    std::atomic<int> depth{0};
};

using Instance = host::PluginInstance;

class Plugin {
public:
    explicit Plugin(const Context& context); // fails the test when the library does not load
    std::unique_ptr<Instance> create(std::shared_ptr<ValidatorHost> host = nullptr) const;
    std::unique_ptr<Instance> tryCreate(std::shared_ptr<ValidatorHost> host,
                                        std::string& error) const;
    const host::PluginLibrary& library() const { return *lib; }

private:
    std::unique_ptr<host::PluginLibrary> lib;
};

// Opens, sets rate and block size and resumes, as a workstation does.
void startInstance(Instance& instance, double sampleRate, int blockSize);

// Rules for the output of one block.
struct OutputRules {
    bool bounded = true;      // within -1 to 1
    bool noSubnormals = true; // no denormal numbers
};

// The rules at the context's strictness. Where parameters or controllers have moved, a gain
// may legitimately exceed 1, so the bound holds from strictness 9 only (a product promise).
OutputRules outputRules(const Context& ctx, bool parametersMoved);

// Per-channel buffers with guard zones before and after the capacity. Outputs are filled with
// a marker NaN before each call, so that samples left unwritten are seen as well as samples
// written past the frame count.
class AudioBuffers {
public:
    static constexpr int kGuard = 64;

    AudioBuffers(int inputs, int outputs, int capacity);
    int capacity() const { return cap; }
    int inputs() const { return static_cast<int>(in.size()); }
    int outputs() const { return static_cast<int>(out.size()); }
    float** inputPointers() { return inPtr.data(); }
    float** outputPointers() { return outPtr.data(); }
    float* input(int channel) { return inPtr[static_cast<size_t>(channel)]; }
    float* output(int channel) { return outPtr[static_cast<size_t>(channel)]; }

    void markOutputs();
    // Empty when the outputs of a call of `frames` frames keep the rules and the guards.
    std::string checkOutputs(int frames, const OutputRules& rules) const;
    // Empty when no output sample is NaN or infinite (guards and marks not looked at).
    std::string checkFinite(int frames) const;

private:
    int cap;
    std::vector<std::vector<float>> in, out;
    std::vector<float*> inPtr, outPtr;
};

// Test signals, generated from the seed. Speech is a jittered glottal pulse train through two
// moving formant resonators with a syllable envelope; noise is white in -0.5 to 0.5.
enum class Signal { Speech, Noise, Silence, Subnormal };
const char* signalName(Signal signal);

class SignalSource {
public:
    SignalSource(Signal signal, double sampleRate, std::uint64_t seed);
    void fill(float* const* channels, int numChannels, int frames);

private:
    float nextSpeech();
    Signal kind;
    double rate;
    Rng rng;
    double time = 0, phase = 0;
    double y1[2] = {}, y2[2] = {};
};

// Processes a call in the real-time scope: allocation, lock and system-call counting applies.
void processBlock(Instance& instance, float** inputs, float** outputs, int frames);
VstIntPtr processEventsCall(Instance& instance, void* events);

// Bytes that end exactly at an inaccessible page, so a read or write past the end faults at
// once; the bytes before the start are a canary zone that checkFront reports.
class GuardedBytes {
public:
    explicit GuardedBytes(size_t size);
    ~GuardedBytes();
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    unsigned char* data() const { return start; }
    size_t size() const { return length; }

private:
    void* mapping = nullptr;
    size_t mappingSize = 0;
    unsigned char* start = nullptr;
    size_t length = 0;
};

// A buffer of `size` bytes for the plug-in to write into, followed by a canary zone, all
// filled with `fill`. A test may put input fields into it and then call snapshot();
// written() answers how far the plug-in changed it (the last changed byte + 1).
class CanaryBuffer {
public:
    static constexpr size_t kZone = 1024;
    explicit CanaryBuffer(size_t size, unsigned char fill = 0xCD);
    char* data() { return reinterpret_cast<char*>(bytes.data()); }
    template <typename T> T* as() { return reinterpret_cast<T*>(bytes.data()); }
    void snapshot() { before = bytes; }
    size_t written() const;
    bool terminatedWithin(size_t limit) const; // a NUL among the first limit bytes
    size_t size() const { return logical; }

private:
    std::vector<unsigned char> bytes, before;
    size_t logical;
};

// MIDI event lists built in guarded memory.
class EventList {
public:
    explicit EventList(int capacity);
    ~EventList();
    EventList(const EventList&) = delete;
    EventList& operator=(const EventList&) = delete;

    void clear();
    void addMidi(int deltaFrames, unsigned char status, unsigned char data1, unsigned char data2);
    void addSysex(int deltaFrames, size_t bytes); // dump of `bytes` bytes in guarded memory
    int size() const { return count; }
    void* vstEvents(); // the VstEvents record, valid until the next change

private:
    int cap;
    int count = 0;
    std::unique_ptr<GuardedBytes> list;
    std::deque<VstMidiEvent> midi; // a deque keeps the events where they are
    std::vector<std::unique_ptr<GuardedBytes>> sysexData;
    std::deque<std::vector<unsigned char>> sysexEvents;
    std::vector<VstEvent*> order;
};

// Small helpers.
bool isSubnormal(float x);
std::uint32_t bitsOf(float x);
float floatOf(std::uint32_t bits);
std::string describeFloat(float x);
// Sample rates and block sizes that every test may use safely.
extern const double kCommonRates[3];

// The plug-in's chunk of the given kind, copied; empty when it has none.
std::vector<unsigned char> getChunk(Instance& instance, bool preset);
VstIntPtr setChunk(Instance& instance, const void* data, size_t size, bool preset);
// Empty when every program name is NUL-terminated within 24 bytes and written within them.
std::string checkProgramNames(Instance& instance, int numPrograms);
// Empty when getParameter answers finite values within 0 to 1 for every parameter.
std::string checkParameters(Instance& instance, int numParams);
// Processes a few blocks of noise and answers a failure text when the output is not finite.
std::string checkStillProcesses(Instance& instance, const PluginInfo& info, double rate,
                                int blocks = 8);

} // namespace halvo::validate
