#include "Harness.h"

#include "Realtime.h"

#include <cmath>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace halvo::validate {

const double kCommonRates[3] = {44100.0, 48000.0, 96000.0};

VstIntPtr ValidatorHost::handle(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                void* ptr, float opt) {
    const VstIntPtr answer = HostState::handle(effect, opcode, index, value, ptr, opt);
    if (silent && opcode != audioMasterVersion) {
        return 0;
    }
    if (reentrantAutomate && opcode == audioMasterAutomate && effect != nullptr &&
        depth.load() == 0) {
        // A host that reads the value back and sets it again, as some automation lanes do.
        depth.fetch_add(1);
        reentries.fetch_add(1);
        const float current = effect->getParameter(effect, index);
        effect->setParameter(effect, index, current);
        effect->getParameter(effect, index);
        depth.fetch_sub(1);
    }
    return answer;
}

Plugin::Plugin(const Context& context) {
    std::string error;
    lib = host::PluginLibrary::load(context.pluginPath(), error);
    if (!lib) {
        fail("cannot load the plug-in: %s", error.c_str());
    }
}

std::unique_ptr<Instance> Plugin::tryCreate(std::shared_ptr<ValidatorHost> host,
                                            std::string& error) const {
    if (!host) {
        host = std::make_shared<ValidatorHost>();
    }
    return Instance::create(*lib, host, error);
}

std::unique_ptr<Instance> Plugin::create(std::shared_ptr<ValidatorHost> host) const {
    std::string error;
    auto instance = tryCreate(std::move(host), error);
    if (!instance) {
        fail("no instance: %s", error.c_str());
    }
    return instance;
}

void startInstance(Instance& instance, double sampleRate, int blockSize) {
    instance.start(static_cast<float>(sampleRate), blockSize);
}

OutputRules outputRules(const Context& ctx, bool parametersMoved) {
    return OutputRules{ctx.strictness() >= (parametersMoved ? 9 : 5), ctx.strictness() >= 5};
}

// --- audio buffers ----------------------------------------------------------------------

namespace {

constexpr std::uint32_t kUnwritten = 0x7fc0dead; // a NaN no arithmetic produces
constexpr std::uint32_t kGuardMark = 0x7fa5a5a5;

bool isMark(float x, std::uint32_t mark) {
    return bitsOf(x) == mark;
}

} // namespace

AudioBuffers::AudioBuffers(int inputs, int outputs, int capacity) : cap(capacity) {
    const size_t total = static_cast<size_t>(capacity) + 2 * kGuard;
    in.assign(static_cast<size_t>(inputs), std::vector<float>(total, 0.0f));
    out.assign(static_cast<size_t>(outputs), std::vector<float>(total, 0.0f));
    for (auto& c : in) {
        inPtr.push_back(c.data() + kGuard);
    }
    for (auto& c : out) {
        outPtr.push_back(c.data() + kGuard);
    }
    if (inPtr.empty()) {
        inPtr.push_back(nullptr);
    }
    if (outPtr.empty()) {
        outPtr.push_back(nullptr);
    }
    markOutputs();
}

void AudioBuffers::markOutputs() {
    for (auto& c : out) {
        for (int i = 0; i < kGuard; ++i) {
            c[static_cast<size_t>(i)] = floatOf(kGuardMark);
            c[c.size() - 1 - static_cast<size_t>(i)] = floatOf(kGuardMark);
        }
        for (size_t i = kGuard; i < c.size() - kGuard; ++i) {
            c[i] = floatOf(kUnwritten);
        }
    }
}

std::string AudioBuffers::checkOutputs(int frames, const OutputRules& rules) const {
    for (size_t ch = 0; ch < out.size(); ++ch) {
        const std::vector<float>& c = out[ch];
        for (int i = 0; i < kGuard; ++i) {
            if (!isMark(c[static_cast<size_t>(i)], kGuardMark)) {
                return format("output %zu was written %d samples before its start", ch, kGuard - i);
            }
        }
        const float* p = c.data() + kGuard;
        for (int i = 0; i < frames; ++i) {
            const float x = p[i];
            if (isMark(x, kUnwritten)) {
                return format("output %zu frame %d of %d was left unwritten", ch, i, frames);
            }
            if (!std::isfinite(x)) {
                return format("output %zu frame %d is %s", ch, i, describeFloat(x).c_str());
            }
            if (rules.bounded && std::fabs(x) > 1.0f) {
                return format("output %zu frame %d is %s, beyond -1 to 1", ch, i,
                              describeFloat(x).c_str());
            }
            if (rules.noSubnormals && isSubnormal(x)) {
                return format("output %zu frame %d is the subnormal %s", ch, i,
                              describeFloat(x).c_str());
            }
        }
        for (size_t i = static_cast<size_t>(kGuard + frames); i < c.size(); ++i) {
            const bool inCapacity = i < c.size() - kGuard;
            if (!isMark(c[i], inCapacity ? kUnwritten : kGuardMark)) {
                return format("output %zu was written at frame %zu, past the %d frames of the call",
                              ch, i - kGuard, frames);
            }
        }
    }
    return {};
}

std::string AudioBuffers::checkFinite(int frames) const {
    for (size_t ch = 0; ch < out.size(); ++ch) {
        const float* p = out[ch].data() + kGuard;
        for (int i = 0; i < frames; ++i) {
            if (!std::isfinite(p[i])) {
                return format("output %zu frame %d is %s", ch, i, describeFloat(p[i]).c_str());
            }
        }
    }
    return {};
}

// --- signals ----------------------------------------------------------------------------

const char* signalName(Signal signal) {
    switch (signal) {
    case Signal::Speech:
        return "speech";
    case Signal::Noise:
        return "noise";
    case Signal::Silence:
        return "silence";
    case Signal::Subnormal:
        return "subnormal";
    }
    return "?";
}

SignalSource::SignalSource(Signal signal, double sampleRate, std::uint64_t seed)
    : kind(signal), rate(sampleRate), rng(seed) {}

float SignalSource::nextSpeech() {
    constexpr double kPi = 3.14159265358979323846;
    // Pitch glides between about 90 and 250 Hz; one pulse per period, slightly jittered.
    const double f0 =
        160.0 + 60.0 * std::sin(2 * kPi * 0.7 * time) + 25.0 * std::sin(2 * kPi * 3.1 * time);
    phase += f0 / rate;
    double excitation = 0.0;
    if (phase >= 1.0) {
        phase -= 1.0 + 0.02 * (rng.uniform() - 0.5);
        excitation = 1.0;
    }
    excitation += 0.02 * (rng.uniform() - 0.5);
    const double formants[2] = {600.0 + 200.0 * std::sin(2 * kPi * 1.3 * time),
                                1500.0 + 500.0 * std::sin(2 * kPi * 0.9 * time + 1.0)};
    double y = 0.0;
    for (int k = 0; k < 2; ++k) {
        const double f = std::min(formants[k], 0.4 * rate);
        const double r = std::exp(-kPi * 120.0 / rate);
        const double a1 = 2.0 * r * std::cos(2 * kPi * f / rate);
        const double a2 = -r * r;
        const double out = excitation * (1.0 - r) + a1 * y1[k] + a2 * y2[k];
        y2[k] = y1[k];
        y1[k] = out;
        y += out;
    }
    const double syllable = 0.25 + 0.75 * std::max(0.0, std::sin(2 * kPi * 4.0 * time));
    time += 1.0 / rate;
    return static_cast<float>(0.5 * std::tanh(4.0 * y * syllable));
}

void SignalSource::fill(float* const* channels, int numChannels, int frames) {
    for (int i = 0; i < frames; ++i) {
        float x = 0.0f;
        switch (kind) {
        case Signal::Speech:
            x = nextSpeech();
            break;
        case Signal::Noise:
            x = rng.sample();
            break;
        case Signal::Silence:
            x = 0.0f;
            break;
        case Signal::Subnormal:
            x = floatOf(static_cast<std::uint32_t>(rng.next() & 0x807fffffu) | 1u);
            break;
        }
        for (int ch = 0; ch < numChannels; ++ch) {
            // The second channel is a slightly different mix, as a stereo microphone pair.
            channels[ch][i] = ch == 0 || kind != Signal::Speech ? x : 0.9f * x;
        }
    }
}

void processBlock(Instance& instance, float** inputs, float** outputs, int frames) {
    rt::enter("processReplacing");
    instance.processReplacing(inputs, outputs, frames);
    rt::leave();
}

VstIntPtr processEventsCall(Instance& instance, void* events) {
    rt::enter("processEvents");
    const VstIntPtr r = instance.dispatch(effProcessEvents, 0, 0, events);
    rt::leave();
    return r;
}

// --- guarded memory ---------------------------------------------------------------------

GuardedBytes::GuardedBytes(size_t size) : length(size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t dataPages = (size + page - 1) / page;
    mappingSize = (dataPages + 1) * page;
    mapping =
        mmap(nullptr, mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        throw std::runtime_error("cannot map guarded memory");
    }
    auto* base = static_cast<unsigned char*>(mapping);
    mprotect(base + dataPages * page, page, PROT_NONE);
    start = base + dataPages * page - size;
}

GuardedBytes::~GuardedBytes() {
    munmap(mapping, mappingSize);
}

CanaryBuffer::CanaryBuffer(size_t size, unsigned char fill)
    : bytes(size + kZone, fill), before(bytes), logical(size) {}

size_t CanaryBuffer::written() const {
    for (size_t i = bytes.size(); i > 0; --i) {
        if (bytes[i - 1] != before[i - 1]) {
            return i;
        }
    }
    return 0;
}

bool CanaryBuffer::terminatedWithin(size_t limit) const {
    for (size_t i = 0; i < limit && i < bytes.size(); ++i) {
        if (bytes[i] == 0) {
            return true;
        }
    }
    return false;
}

// --- events -----------------------------------------------------------------------------

EventList::EventList(int capacity) : cap(capacity) {
    order.reserve(static_cast<size_t>(capacity));
}

EventList::~EventList() = default;

void EventList::clear() {
    count = 0;
    midi.clear();
    sysexData.clear();
    sysexEvents.clear();
    order.clear();
    list.reset();
}

void EventList::addMidi(int deltaFrames, unsigned char status, unsigned char data1,
                        unsigned char data2) {
    if (count >= cap) {
        return;
    }
    VstMidiEvent e{};
    e.type = kVstMidiType;
    e.byteSize = sizeof(VstMidiEvent);
    e.deltaFrames = deltaFrames;
    e.midiData[0] = static_cast<char>(status);
    e.midiData[1] = static_cast<char>(data1);
    e.midiData[2] = static_cast<char>(data2);
    midi.push_back(e);
    order.push_back(reinterpret_cast<VstEvent*>(&midi.back()));
    ++count;
    list.reset();
}

// The VST system-exclusive event: type, byteSize, deltaFrames, flags, dumpBytes, resvd1,
// sysexDump, resvd2.
struct SysexEvent {
    VstInt32 type;
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 dumpBytes;
    VstIntPtr resvd1;
    char* sysexDump;
    VstIntPtr resvd2;
};

void EventList::addSysex(int deltaFrames, size_t bytes) {
    if (count >= cap) {
        return;
    }
    auto dump = std::make_unique<GuardedBytes>(bytes);
    if (bytes > 0) {
        dump->data()[0] = 0xF0;
        for (size_t i = 1; i + 1 < bytes; ++i) {
            dump->data()[i] = static_cast<unsigned char>(i & 0x7f);
        }
        dump->data()[bytes - 1] = 0xF7;
    }
    std::vector<unsigned char> record(sizeof(SysexEvent), 0);
    SysexEvent e{};
    e.type = kVstSysExType;
    e.byteSize = sizeof(SysexEvent);
    e.deltaFrames = deltaFrames;
    e.dumpBytes = static_cast<VstInt32>(bytes);
    e.sysexDump = reinterpret_cast<char*>(dump->data());
    std::memcpy(record.data(), &e, sizeof e);
    sysexData.push_back(std::move(dump));
    sysexEvents.push_back(std::move(record));
    order.push_back(reinterpret_cast<VstEvent*>(sysexEvents.back().data()));
    ++count;
    list.reset();
}

void* EventList::vstEvents() {
    // The list ends exactly after its last pointer, so reading past numEvents faults.
    const size_t header = offsetof(VstEvents, events);
    const size_t bytes = header + sizeof(VstEvent*) * static_cast<size_t>(count);
    list = std::make_unique<GuardedBytes>(bytes);
    std::memset(list->data(), 0, bytes);
    auto* events = reinterpret_cast<VstEvents*>(list->data());
    events->numEvents = count;
    auto** slots = reinterpret_cast<VstEvent**>(list->data() + header);
    for (int i = 0; i < count; ++i) {
        slots[i] = order[static_cast<size_t>(i)];
    }
    return events;
}

// --- small helpers ----------------------------------------------------------------------

bool isSubnormal(float x) {
    return std::fpclassify(x) == FP_SUBNORMAL;
}

std::uint32_t bitsOf(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

float floatOf(std::uint32_t bits) {
    float x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

std::string describeFloat(float x) {
    return format("%.9g (0x%08x)", static_cast<double>(x), bitsOf(x));
}

std::vector<unsigned char> getChunk(Instance& instance, bool preset) {
    void* data = nullptr;
    const VstIntPtr size = instance.dispatch(effGetChunk, preset ? 1 : 0, 0, &data);
    if (size <= 0 || data == nullptr) {
        return {};
    }
    const auto* p = static_cast<const unsigned char*>(data);
    return std::vector<unsigned char>(p, p + size);
}

VstIntPtr setChunk(Instance& instance, const void* data, size_t size, bool preset) {
    // The bytes end at an inaccessible page, so reading past byteSize faults.
    GuardedBytes copy(size);
    if (size > 0) {
        std::memcpy(copy.data(), data, size);
    }
    return instance.dispatch(effSetChunk, preset ? 1 : 0, static_cast<VstIntPtr>(size),
                             copy.data());
}

std::string checkProgramNames(Instance& instance, int numPrograms) {
    for (int p = 0; p < numPrograms; ++p) {
        CanaryBuffer name(kVstMaxProgNameLen);
        instance.dispatch(effGetProgramNameIndexed, p, 0, name.data());
        if (name.written() > static_cast<size_t>(kVstMaxProgNameLen)) {
            return format("program %d's name was written to %zu bytes, past the %d a host gives", p,
                          name.written(), kVstMaxProgNameLen);
        }
        if (name.written() > 0 && !name.terminatedWithin(kVstMaxProgNameLen)) {
            return format("program %d's name is not NUL-terminated within %d bytes", p,
                          kVstMaxProgNameLen);
        }
    }
    return {};
}

std::string checkParameters(Instance& instance, int numParams) {
    for (int i = 0; i < numParams; ++i) {
        const float v = instance.getParameter(i);
        if (!(v >= 0.0f && v <= 1.0f)) {
            return format("getParameter(%d) answers %s", i, describeFloat(v).c_str());
        }
    }
    return {};
}

std::string checkStillProcesses(Instance& instance, const PluginInfo& info, double rate,
                                int blocks) {
    constexpr int kBlock = 256;
    AudioBuffers buffers(info.numInputs, info.numOutputs, kBlock);
    SignalSource noise(Signal::Noise, rate, 7);
    for (int b = 0; b < blocks; ++b) {
        noise.fill(buffers.inputPointers(), info.numInputs, kBlock);
        buffers.markOutputs();
        processBlock(instance, buffers.inputPointers(), buffers.outputPointers(), kBlock);
        const std::string problem = buffers.checkOutputs(kBlock, OutputRules{false, false});
        if (!problem.empty()) {
            return format("block %d: %s", b, problem.c_str());
        }
    }
    return {};
}

} // namespace halvo::validate
