// Halvo as a VST 3 audio effect over halvo::Processor.
#include "formats/vst3/HalvoVst3.h"

#include "formats/vst3/HalvoView.h"
#include "platform/os/Os.h"
#include "platform/vst3/Vst3Strings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace halvo::vst3 {

namespace {

constexpr int32 kHostParams = halvo::Processor::kParamCount;
constexpr int32 kProgramSteps = halvo::Processor::kProgramCount - 1;
constexpr int32 kControllerSteps = 127;
constexpr int32 kBendSteps = 16383;
constexpr int32 kStateLimit = 1 << 16; // far above any chunk the processor writes
constexpr const char* kModeNames[] = {"Classic", "Precise"};
// After the processor's chunk, whose readers stop at its empty record: the bypass, when on.
constexpr char kBypassRecord[] = "Bypass=1";
constexpr int32 kBypassRecordSize = sizeof kBypassRecord; // with its NUL

bool isControllerId(ParamID id) {
    return id >= kFirstControllerId && id < kFirstControllerId + kControllerCount;
}
bool isMidiId(ParamID id) {
    return isControllerId(id) || id == kPitchBendId;
}
// The shown parameters: the host parameters, Mode and Bypass by their ids, then the Program.
bool isShownId(ParamID id) {
    return id <= static_cast<ParamID>(halvo::kBypassId) || id == kProgramId;
}
int32 shownSlot(ParamID id) {
    return id == kProgramId ? halvo::kBypassId + 1 : static_cast<int32>(id);
}
bool validValue(ParamValue v) {
    return v >= 0.0 && v <= 1.0;
} // false for NaN too

int32 stepsOf(halvo::Processor& p, ParamID id) {
    if (id < static_cast<ParamID>(kHostParams)) {
        const int32 values = p.parameterSteps(static_cast<int32>(id));
        return values > 1 ? values - 1 : 0;
    }
    if (id == static_cast<ParamID>(halvo::kModeId) ||
        id == static_cast<ParamID>(halvo::kBypassId)) {
        return 1;
    }
    if (id == kProgramId) {
        return kProgramSteps;
    }
    if (isControllerId(id)) {
        return kControllerSteps;
    }
    return id == kPitchBendId ? kBendSteps : 0;
}

int32 toIndex(ParamValue v, int32 steps) {
    return static_cast<int32>(std::lround(std::clamp(v, 0.0, 1.0) * steps));
}

// The settings file of the controller map: beside the module binary, named like it with
// ".ini", as the VST 2.4 plug-in keeps it.
bool settingsPath(char* out, std::size_t size) {
    if (!halvo::os::ownModulePath(out, size)) {
        return false;
    }
    char* slash = std::max(std::strrchr(out, '/'), std::strrchr(out, '\\'));
    char* dot = std::strrchr(slash != nullptr ? slash : out, '.');
    const std::size_t stem =
        dot != nullptr ? static_cast<std::size_t>(dot - out) : std::strlen(out);
    if (stem + 5 > size) {
        out[0] = 0;
        return false;
    }
    std::memcpy(out + stem, ".ini", 5);
    return true;
}

// A stable sort in place (std::stable_sort may allocate): insertion, for the few and mostly
// ordered changes and events of one block.
template <class T, class Key> void sortByOffset(T* items, int32 count, Key key) {
    for (int32 i = 1; i < count; ++i) {
        const T item = items[i];
        int32 j = i;
        while (j > 0 && key(items[j - 1]) > key(item)) {
            items[j] = items[j - 1];
            --j;
        }
        items[j] = item;
    }
}

bool sameText(const char* a, const char* b) {
    for (; *a != 0 && *b != 0; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b))) {
            return false;
        }
    }
    return *a == *b;
}

} // namespace

HalvoVst3::HalvoVst3() {
    char path[1024] = {};
    halvo::ProcessorSetup setup;
    setup.alignment = halvo::Alignment::Aligned;
    setup.factoryPrograms = true;
    setup.settingsPath = settingsPath(path, sizeof path) ? path : nullptr;
    setup.listener = this;
    processor = std::make_unique<halvo::Processor>(setup);
    for (auto& v : midiShadow) {
        v.store(0.0f, std::memory_order_relaxed);
    }
    midiShadow[kControllerCount].store(8192.0f / 16383.0f, std::memory_order_relaxed);
    refreshShadow();
    reportedLatency = processor->latency();
}

HalvoVst3::~HalvoVst3() {
    if (view != nullptr) {
        view->detachController();
    }
    if (handler != nullptr) {
        handler->release();
    }
    if (hostContext != nullptr) {
        hostContext->release();
    }
}

// --- FUnknown -------------------------------------------------------------------------------

tresult VST3_CALL HalvoVst3::queryInterface(const char* iid, void** obj) {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    void* found = nullptr;
    if (FUnknown::iid.matches(iid) || IPluginBase::iid.matches(iid) ||
        IComponent::iid.matches(iid)) {
        found = static_cast<IComponent*>(this);
    } else if (IAudioProcessor::iid.matches(iid)) {
        found = static_cast<IAudioProcessor*>(this);
    } else if (IEditController::iid.matches(iid)) {
        found = static_cast<IEditController*>(this);
    } else if (IMidiMapping::iid.matches(iid)) {
        found = static_cast<IMidiMapping*>(this);
    } else if (IUnitInfo::iid.matches(iid)) {
        found = static_cast<IUnitInfo*>(this);
    } else if (IProcessContextRequirements::iid.matches(iid)) {
        found = static_cast<IProcessContextRequirements*>(this);
    }
    *obj = found;
    if (found == nullptr) {
        return kNoInterface;
    }
    addRef();
    return kResultOk;
}

uint32 VST3_CALL HalvoVst3::addRef() {
    return ++refs;
}

uint32 VST3_CALL HalvoVst3::release() {
    const uint32 left = --refs;
    if (left == 0) {
        delete this;
    }
    return left;
}

// --- IPluginBase ------------------------------------------------------------------------------

tresult VST3_CALL HalvoVst3::initialize(FUnknown* context) {
    if (initialized) {
        return kResultFalse; // the component and the controller are one: once is enough
    }
    initialized = true;
    if (context != nullptr) {
        context->addRef();
        hostContext = context;
    }
    return kResultOk;
}

tresult VST3_CALL HalvoVst3::terminate() {
    if (active.load()) {
        setActive(0);
    }
    if (hostContext != nullptr) {
        hostContext->release();
        hostContext = nullptr;
    }
    initialized = false;
    return kResultOk;
}

// --- IComponent -------------------------------------------------------------------------------

tresult VST3_CALL HalvoVst3::getControllerClassId(char* classId) {
    // No separate controller: the host finds IEditController on this object.
    if (classId != nullptr) {
        std::memset(classId, 0, 16);
    }
    return kNotImplemented;
}

tresult VST3_CALL HalvoVst3::setIoMode(int32) {
    return kResultOk;
}

int32 VST3_CALL HalvoVst3::getBusCount(int32 type, int32 dir) {
    if (type == kAudio && (dir == kInput || dir == kOutput)) {
        return 1;
    }
    return type == kEvent && dir == kInput ? 1 : 0;
}

tresult VST3_CALL HalvoVst3::getBusInfo(int32 type, int32 dir, int32 index, BusInfo& bus) {
    if (index != 0 || getBusCount(type, dir) == 0) {
        return kInvalidArgument;
    }
    std::memset(&bus, 0, sizeof bus);
    bus.mediaType = type;
    bus.direction = dir;
    bus.busType = kMain;
    bus.flags = BusInfo::kDefaultActive;
    if (type == kAudio) {
        bus.channelCount = dir == kInput && monoInput ? 1 : 2;
        toUtf16(dir == kInput ? "Input" : "Output", bus.name, 128);
    } else {
        bus.channelCount = 16;
        toUtf16("MIDI In", bus.name, 128);
    }
    return kResultOk;
}

tresult VST3_CALL HalvoVst3::getRoutingInfo(RoutingInfo&, RoutingInfo&) {
    return kResultFalse;
}

tresult VST3_CALL HalvoVst3::activateBus(int32 type, int32 dir, int32 index, TBool state) {
    if (index != 0 || getBusCount(type, dir) == 0) {
        return kInvalidArgument;
    }
    if (type == kEvent) {
        eventBusOn = state != 0;
    }
    return kResultOk;
}

tresult VST3_CALL HalvoVst3::setActive(TBool state) {
    if (state != 0) {
        processor->setMaxBlock(maxBlock);
        processor->reset();
        delayLine = {};
        delayWrite = 0;
        bypassMix = bypass.load() ? 1.0f : 0.0f;
        active.store(true);
    } else {
        active.store(false);
        processing.store(false);
    }
    return kResultOk;
}

tresult HalvoVst3::setComponentChunk(IBStream* state) {
    if (state == nullptr) {
        return kInvalidArgument;
    }
    // The chunk is small; anything larger than the limit is not ours.
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[kStateLimit]);
    int32 size = 0;
    while (size < kStateLimit) {
        int32 got = 0;
        if (state->read(bytes.get() + size, kStateLimit - size, &got) != kResultOk || got <= 0) {
            break;
        }
        size += got;
    }
    if (size <= 0 || size >= kStateLimit || !processor->setState(bytes.get(), size, false, true)) {
        return kResultFalse;
    }
    // The bypass follows the processor's chunk as a record of its own (none: not bypassed).
    const unsigned char* ours = nullptr;
    const int32 chunk = processor->getState(&ours, false, true);
    const bool bypassed = size >= chunk + kBypassRecordSize &&
                          std::memcmp(bytes.get() + chunk, kBypassRecord, kBypassRecordSize) == 0;
    bypass.store(bypassed);
    refreshShadow();
    if (!onAudioThread()) {
        restart(kParamValuesChanged |
                (processor->latency() != reportedLatency ? kLatencyChanged : 0));
    }
    return kResultOk;
}

tresult HalvoVst3::getComponentChunk(IBStream* state) {
    if (state == nullptr) {
        return kInvalidArgument;
    }
    const unsigned char* data = nullptr;
    const std::int32_t size = processor->getState(&data, false, true);
    if (data == nullptr || size <= 0) {
        return kInternalError;
    }
    int32 written = 0;
    if (state->write(const_cast<unsigned char*>(data), size, &written) != kResultOk ||
        written != size) {
        return kResultFalse;
    }
    if (bypass.load()) {
        char record[kBypassRecordSize];
        std::memcpy(record, kBypassRecord, kBypassRecordSize);
        if (state->write(record, kBypassRecordSize, &written) != kResultOk ||
            written != kBypassRecordSize) {
            return kResultFalse;
        }
    }
    return kResultOk;
}

// --- IAudioProcessor --------------------------------------------------------------------------

tresult VST3_CALL HalvoVst3::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                SpeakerArrangement* outputs, int32 numOuts) {
    if (numIns != 1 || numOuts != 1 || inputs == nullptr || outputs == nullptr ||
        outputs[0] != kArrStereo || (inputs[0] != kArrStereo && inputs[0] != kArrMono)) {
        return kResultFalse;
    }
    if (active.load()) {
        return kResultFalse;
    }
    monoInput = inputs[0] == kArrMono;
    return kResultOk;
}

tresult VST3_CALL HalvoVst3::getBusArrangement(int32 dir, int32 index, SpeakerArrangement& arr) {
    if (index != 0 || (dir != kInput && dir != kOutput)) {
        return kInvalidArgument;
    }
    arr = dir == kInput && monoInput ? kArrMono : kArrStereo;
    return kResultOk;
}

tresult VST3_CALL HalvoVst3::canProcessSampleSize(int32 symbolicSampleSize) {
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

uint32 VST3_CALL HalvoVst3::getLatencySamples() {
    reportedLatency = processor->latency();
    return static_cast<uint32>(std::max(reportedLatency.load(), 0));
}

uint32 VST3_CALL HalvoVst3::getTailSamples() {
    return static_cast<uint32>(std::max(processor->tailFrames(), 0));
}

tresult VST3_CALL HalvoVst3::setupProcessing(ProcessSetup& setup) {
    if (active.load() || setup.symbolicSampleSize != kSample32 ||
        !std::isfinite(setup.sampleRate) || setup.sampleRate <= 0.0 ||
        setup.maxSamplesPerBlock <= 0) {
        return kResultFalse;
    }
    processor->setSampleRate(setup.sampleRate);
    maxBlock = setup.maxSamplesPerBlock;
    processor->setMaxBlock(maxBlock);
    return kResultOk;
}

tresult VST3_CALL HalvoVst3::setProcessing(TBool state) {
    if (!active.load()) {
        return state != 0 ? kNotInitialized : kResultOk;
    }
    processing.store(state != 0);
    return kResultOk;
}

bool HalvoVst3::onAudioThread() const {
    return inProcess.load(std::memory_order_relaxed) &&
           audioThread.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void HalvoVst3::applyChange(ParamID id, ParamValue value) {
    const auto v = static_cast<float>(value);
    if (id < static_cast<ParamID>(kHostParams)) {
        if (processor->setParameter(static_cast<std::int32_t>(id), v)) {
            shadow[id].store(processor->getParameter(static_cast<std::int32_t>(id)),
                             std::memory_order_relaxed);
        }
    } else if (id == static_cast<ParamID>(halvo::kBypassId)) {
        bypass.store(value >= 0.5, std::memory_order_relaxed);
        shadow[id].store(value >= 0.5 ? 1.0f : 0.0f, std::memory_order_relaxed);
    } else if (id == static_cast<ParamID>(halvo::kModeId)) {
        applyMode(toIndex(value, 1) == 0 ? halvo::Mode::Classic : halvo::Mode::Precise);
    } else if (id == kProgramId) {
        applyProgram(toIndex(value, kProgramSteps));
    }
}

void HalvoVst3::applyProgram(std::int32_t program) {
    if (program < 0 || program >= halvo::Processor::kProgramCount) {
        return;
    }
    if (program != processor->currentProgram()) {
        processor->setProgram(program);
    }
    shadow[kProgramSlot].store(static_cast<float>(program) / static_cast<float>(kProgramSteps),
                               std::memory_order_relaxed);
    for (int32 i = 0; i < kHostParams; ++i) {
        const float value = processor->getParameter(i);
        shadow[static_cast<std::size_t>(i)].store(value, std::memory_order_relaxed);
        // The host learns the program's values from the block that changed it.
        if (onAudioThread() && current != nullptr && current->outputParameterChanges != nullptr) {
            int32 index = 0;
            ParamID id = static_cast<ParamID>(i);
            if (IParamValueQueue* q =
                    current->outputParameterChanges->addParameterData(id, index)) {
                q->addPoint(currentOffset, value, index);
            }
        }
    }
}

void HalvoVst3::applyMode(halvo::Mode mode) {
    if (mode != processor->mode()) {
        processor->setMode(mode);
        // A host hears of a new latency on its user-interface thread only.
        if (processor->latency() != reportedLatency.load()) {
            latencyChanged.store(true);
        }
    }
    shadow[halvo::kModeId].store(mode == halvo::Mode::Classic ? 0.0f : 1.0f,
                                 std::memory_order_relaxed);
}

void HalvoVst3::runSegment(ProcessData& data, int32 offset, int32 frames) {
    AudioBusBuffers& out = data.outputs[0];
    float* outputs[2] = {out.channelBuffers32[0] + offset, out.channelBuffers32[1] + offset};
    const float* inputs[2] = {silence.data(), silence.data()};
    const bool haveInput = data.numInputs > 0 && data.inputs != nullptr &&
                           data.inputs[0].channelBuffers32 != nullptr &&
                           data.inputs[0].numChannels > 0 &&
                           data.inputs[0].channelBuffers32[0] != nullptr;
    if (haveInput) {
        AudioBusBuffers& in = data.inputs[0];
        inputs[0] = in.channelBuffers32[0] + offset;
        // A mono input is heard on both sides.
        inputs[1] = in.numChannels > 1 && in.channelBuffers32[1] != nullptr
                        ? in.channelBuffers32[1] + offset
                        : inputs[0];
    }
    // The events of this stretch, counted from its start.
    int32 count = 0;
    for (int32 i = 0; i < eventCount; ++i) {
        const int32 frame = events[static_cast<std::size_t>(i)].frame;
        if (frame >= offset && (frame < offset + frames || (frames == 0 && frame == offset))) {
            segmentEvents[static_cast<std::size_t>(count)] = events[static_cast<std::size_t>(i)];
            segmentEvents[static_cast<std::size_t>(count)].frame = frame - offset;
            ++count;
        }
    }
    // The dry signal goes into the delay line before an in-place call overwrites it.
    const int32 latency = std::clamp(reportedLatency.load(std::memory_order_relaxed), 0,
                                     kDelayCapacity - kMaxStretch - 1);
    for (int32 i = 0; i < frames; ++i) {
        const int32 at = (delayWrite + i) & (kDelayCapacity - 1);
        delayLine[0][static_cast<std::size_t>(at)] = inputs[0][i];
        delayLine[1][static_cast<std::size_t>(at)] = inputs[1][i];
    }
    processor->process(inputs, outputs, frames, segmentEvents.data(), count);
    // Bypassed or fading: the dry signal, delayed by the latency, crossfaded in or out.
    const float target = bypass.load(std::memory_order_relaxed) ? 1.0f : 0.0f;
    if (bypassMix != 0.0f || target != 0.0f) {
        const float step = 1.0f / static_cast<float>(formats::kBypassFadeFrames);
        for (int32 i = 0; i < frames; ++i) {
            bypassMix = formats::fadeToward(bypassMix, target, step);
            const auto at =
                static_cast<std::size_t>((delayWrite + i - latency) & (kDelayCapacity - 1));
            for (int c = 0; c < 2; ++c) {
                outputs[c][i] = formats::bypassBlend(outputs[c][i], delayLine[c][at], bypassMix);
            }
        }
    }
    delayWrite = (delayWrite + frames) & (kDelayCapacity - 1);
}

tresult VST3_CALL HalvoVst3::process(ProcessData& data) {
    audioThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    inProcess.store(true, std::memory_order_relaxed);
    current = &data;
    currentOffset = 0;
    const int32 frames = std::max<int32>(data.numSamples, 0);

    // Parameter changes, in offset order; unknown ids and values outside 0..1 are dropped.
    changeCount = 0;
    eventCount = 0;
    if (IParameterChanges* in = data.inputParameterChanges) {
        const int32 queues = in->getParameterCount();
        for (int32 q = 0; q < queues; ++q) {
            IParamValueQueue* queue = in->getParameterData(q);
            if (queue == nullptr) {
                continue;
            }
            const ParamID id = queue->getParameterId();
            if (!isShownId(id) && !isMidiId(id)) {
                continue;
            }
            const int32 points = queue->getPointCount();
            for (int32 p = 0; p < points; ++p) {
                int32 offset = 0;
                ParamValue value = 0.0;
                if (queue->getPoint(p, offset, value) != kResultOk || !validValue(value)) {
                    continue;
                }
                offset = std::clamp(offset, 0, std::max(frames - 1, 0));
                if (isMidiId(id)) {
                    // A controller or the bend becomes the MIDI message it came from.
                    if (eventCount < kMaxEvents) {
                        halvo::MidiEvent& e = events[static_cast<std::size_t>(eventCount++)];
                        e.frame = offset;
                        if (id == kPitchBendId) {
                            const int32 bend = toIndex(value, kBendSteps);
                            e.bytes[0] = 0xE0;
                            e.bytes[1] = static_cast<std::uint8_t>(bend & 0x7F);
                            e.bytes[2] = static_cast<std::uint8_t>(bend >> 7);
                            midiShadow[kControllerCount].store(static_cast<float>(value),
                                                               std::memory_order_relaxed);
                        } else {
                            e.bytes[0] = 0xB0;
                            e.bytes[1] = static_cast<std::uint8_t>(id - kFirstControllerId);
                            e.bytes[2] = static_cast<std::uint8_t>(toIndex(value, 127));
                            midiShadow[id - kFirstControllerId].store(static_cast<float>(value),
                                                                      std::memory_order_relaxed);
                        }
                    }
                } else if (changeCount < kMaxChanges) {
                    changes[static_cast<std::size_t>(changeCount++)] = {offset, id, value};
                }
            }
        }
    }
    sortByOffset(changes.data(), changeCount, [](const Change& c) { return c.offset; });

    // Notes from the event bus.
    if (IEventList* list = eventBusOn ? data.inputEvents : nullptr) {
        const int32 count = list->getEventCount();
        for (int32 i = 0; i < count && eventCount < kMaxEvents; ++i) {
            Event e{};
            if (list->getEvent(i, e) != kResultOk || e.busIndex != 0) {
                continue;
            }
            halvo::MidiEvent m{};
            m.frame = std::clamp(e.sampleOffset, 0, std::max(frames - 1, 0));
            if (e.type == Event::kNoteOnEvent && e.noteOn.pitch >= 0 && e.noteOn.pitch < 128) {
                const float velocity = std::isfinite(e.noteOn.velocity) ? e.noteOn.velocity : 0;
                const int32 v = std::clamp<int32>(std::lround(velocity * 127.0f), 0, 127);
                m.bytes[0] = static_cast<std::uint8_t>(v > 0 ? 0x90 : 0x80);
                m.bytes[1] = static_cast<std::uint8_t>(e.noteOn.pitch);
                m.bytes[2] = static_cast<std::uint8_t>(v);
            } else if (e.type == Event::kNoteOffEvent && e.noteOff.pitch >= 0 &&
                       e.noteOff.pitch < 128) {
                m.bytes[0] = 0x80;
                m.bytes[1] = static_cast<std::uint8_t>(e.noteOff.pitch);
                m.bytes[2] = 0x40;
            } else {
                continue;
            }
            events[static_cast<std::size_t>(eventCount++)] = m;
        }
    }
    sortByOffset(events.data(), eventCount, [](const halvo::MidiEvent& e) { return e.frame; });

    const bool haveOutput = data.numOutputs > 0 && data.outputs != nullptr &&
                            data.outputs[0].numChannels >= 2 &&
                            data.outputs[0].channelBuffers32 != nullptr &&
                            data.outputs[0].channelBuffers32[0] != nullptr &&
                            data.outputs[0].channelBuffers32[1] != nullptr;
    tresult result = kResultOk;
    if (!active.load(std::memory_order_relaxed)) {
        // Processing before activation plays nothing and changes nothing.
        if (haveOutput) {
            for (int c = 0; c < 2; ++c) {
                std::fill(data.outputs[0].channelBuffers32[c],
                          data.outputs[0].channelBuffers32[c] + frames, 0.0f);
            }
        }
        result = kNotInitialized;
    } else if (!haveOutput || data.symbolicSampleSize != kSample32 || frames == 0) {
        // No audio to make: the changes still apply (a host flushing parameters).
        for (int32 i = 0; i < changeCount; ++i) {
            const Change& c = changes[static_cast<std::size_t>(i)];
            applyChange(c.id, c.value);
        }
        if (haveOutput || frames == 0) {
            processor->queueEvents(events.data(), eventCount);
        }
        result = haveOutput || frames == 0 ? kResultOk : kInvalidArgument;
    } else {
        // Stretches between changes; each change acts from its offset on.
        int32 at = 0;
        int32 next = 0;
        while (at < frames) {
            while (next < changeCount && changes[static_cast<std::size_t>(next)].offset <= at) {
                const Change& c = changes[static_cast<std::size_t>(next++)];
                currentOffset = at;
                applyChange(c.id, c.value);
            }
            int32 end =
                next < changeCount ? changes[static_cast<std::size_t>(next)].offset : frames;
            end = std::min(end, at + kMaxStretch);
            currentOffset = at;
            runSegment(data, at, end - at);
            at = end;
        }
        data.outputs[0].silenceFlags = 0;
    }
    current = nullptr;
    inProcess.store(false, std::memory_order_relaxed);
    return result;
}

// --- ProcessorListener ------------------------------------------------------------------------

void HalvoVst3::parameterAutomated(std::int32_t index, float value) {
    if (index < 0 || index >= kHostParams) {
        return;
    }
    shadow[static_cast<std::size_t>(index)].store(value, std::memory_order_relaxed);
    if (onAudioThread()) {
        // A MIDI controller moved it: the host hears of it through the block's output.
        if (current != nullptr && current->outputParameterChanges != nullptr) {
            int32 q = 0;
            const ParamID id = static_cast<ParamID>(index);
            if (IParamValueQueue* queue =
                    current->outputParameterChanges->addParameterData(id, q)) {
                queue->addPoint(currentOffset, value, q);
            }
        }
    } else if (handler != nullptr) {
        handler->performEdit(static_cast<ParamID>(index), value);
    }
}

void HalvoVst3::beginEdit(std::int32_t index) {
    if (!onAudioThread() && handler != nullptr && index >= 0 && index < kHostParams) {
        handler->beginEdit(static_cast<ParamID>(index));
    }
}

void HalvoVst3::endEdit(std::int32_t index) {
    if (!onAudioThread() && handler != nullptr && index >= 0 && index < kHostParams) {
        handler->endEdit(static_cast<ParamID>(index));
    }
}

// --- IEditController --------------------------------------------------------------------------

tresult VST3_CALL HalvoVst3::setComponentState(IBStream* state) {
    // The component is this object: its state is already in force.
    if (state == nullptr) {
        return kInvalidArgument;
    }
    refreshShadow();
    return kResultOk;
}

tresult HalvoVst3::setControllerChunk(IBStream* state) {
    return state != nullptr ? kResultOk : kInvalidArgument;
}

tresult HalvoVst3::getControllerChunk(IBStream* state) {
    return state != nullptr ? kResultOk : kInvalidArgument;
}

int32 VST3_CALL HalvoVst3::getParameterCount() {
    return kShownCount + kControllerCount + 1;
}

tresult VST3_CALL HalvoVst3::getParameterInfo(int32 paramIndex, ParameterInfo& info) {
    if (paramIndex < 0 || paramIndex >= getParameterCount()) {
        return kInvalidArgument;
    }
    std::memset(&info, 0, sizeof info);
    info.unitId = kRootUnitId;
    char title[64] = {};
    const char* units = "";
    if (paramIndex < kHostParams) {
        info.id = static_cast<ParamID>(paramIndex);
        copyText(processor->parameterName(paramIndex), title, sizeof title);
        units = processor->parameterUnit(paramIndex);
        info.defaultNormalizedValue = processor->parameterDefault(paramIndex);
        info.flags = ParameterInfo::kCanAutomate;
    } else if (paramIndex == halvo::kModeId) {
        info.id = static_cast<ParamID>(halvo::kModeId);
        copyText("Mode", title, sizeof title);
        // A new instance starts on Precise.
        info.defaultNormalizedValue = 1.0;
        info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsList;
    } else if (paramIndex == halvo::kBypassId) {
        info.id = static_cast<ParamID>(halvo::kBypassId);
        copyText("Bypass", title, sizeof title);
        info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass;
    } else if (paramIndex == kProgramSlot) {
        info.id = kProgramId;
        copyText("Program", title, sizeof title);
        info.flags = ParameterInfo::kIsList | ParameterInfo::kIsProgramChange;
    } else if (paramIndex < kShownCount + kControllerCount) {
        const int32 controller = paramIndex - kShownCount;
        info.id = kFirstControllerId + static_cast<ParamID>(controller);
        std::snprintf(title, sizeof title, "MIDI CC %d", controller);
        info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsHidden;
    } else {
        info.id = kPitchBendId;
        copyText("Pitch Bend", title, sizeof title);
        info.defaultNormalizedValue = 8192.0 / 16383.0;
        info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsHidden;
    }
    info.stepCount = stepsOf(*processor, info.id);
    toUtf16(title, info.title, 128);
    toUtf16(title, info.shortTitle, 128);
    toUtf16(units, info.units, 128);
    return kResultOk;
}

tresult VST3_CALL HalvoVst3::getParamStringByValue(ParamID id, ParamValue value, char16* string) {
    if (string == nullptr || !validValue(value)) {
        return kInvalidArgument;
    }
    char text[128] = {};
    if (id < static_cast<ParamID>(kHostParams)) {
        processor->parameterText(static_cast<std::int32_t>(id), static_cast<float>(value), text,
                                 sizeof text);
    } else if (id == static_cast<ParamID>(halvo::kModeId)) {
        copyText(kModeNames[toIndex(value, 1)], text, sizeof text);
    } else if (id == static_cast<ParamID>(halvo::kBypassId)) {
        copyText(value >= 0.5 ? "on" : "off", text, sizeof text);
    } else if (id == kProgramId) {
        copyText(processor->programName(toIndex(value, kProgramSteps)), text, sizeof text);
    } else if (isMidiId(id)) {
        std::snprintf(text, sizeof text, "%d", toIndex(value, stepsOf(*processor, id)));
    } else {
        return kInvalidArgument;
    }
    toUtf16(text, string, 128);
    return kResultOk;
}

tresult VST3_CALL HalvoVst3::getParamValueByString(ParamID id, char16* string,
                                                   ParamValue& valueNormalized) {
    if (string == nullptr) {
        return kInvalidArgument;
    }
    char text[128] = {};
    toUtf8(string, 128, text, sizeof text);
    if (id < static_cast<ParamID>(kHostParams)) {
        float value = 0.0f;
        if (!processor->parseParameterText(static_cast<std::int32_t>(id), text, value)) {
            return kResultFalse;
        }
        valueNormalized = value;
        return kResultOk;
    }
    if (id == static_cast<ParamID>(halvo::kModeId) ||
        id == static_cast<ParamID>(halvo::kBypassId)) {
        const bool mode = id == static_cast<ParamID>(halvo::kModeId);
        for (int v = 0; v < 2; ++v) {
            if (sameText(text, mode ? kModeNames[v] : (v != 0 ? "on" : "off"))) {
                valueNormalized = v;
                return kResultOk;
            }
        }
        return kResultFalse;
    }
    if (id == kProgramId) {
        for (int32 p = 0; p < halvo::Processor::kProgramCount; ++p) {
            if (sameText(text, processor->programName(p))) {
                valueNormalized = static_cast<double>(p) / kProgramSteps;
                return kResultOk;
            }
        }
        return kResultFalse;
    }
    if (isMidiId(id)) {
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        const int32 steps = stepsOf(*processor, id);
        if (end == text || n < 0 || n > steps) {
            return kResultFalse;
        }
        valueNormalized = static_cast<double>(n) / steps;
        return kResultOk;
    }
    return kInvalidArgument;
}

ParamValue VST3_CALL HalvoVst3::normalizedParamToPlain(ParamID id, ParamValue valueNormalized) {
    const int32 steps = stepsOf(*processor, id);
    return steps > 0 ? static_cast<ParamValue>(toIndex(valueNormalized, steps)) : valueNormalized;
}

ParamValue VST3_CALL HalvoVst3::plainParamToNormalized(ParamID id, ParamValue plainValue) {
    const int32 steps = stepsOf(*processor, id);
    if (std::isnan(plainValue)) {
        return 0.0;
    }
    return steps > 0 ? std::clamp(plainValue / steps, 0.0, 1.0) : std::clamp(plainValue, 0.0, 1.0);
}

ParamValue VST3_CALL HalvoVst3::getParamNormalized(ParamID id) {
    if (isShownId(id)) {
        return shadow[static_cast<std::size_t>(shownSlot(id))].load(std::memory_order_relaxed);
    }
    if (isControllerId(id)) {
        return midiShadow[id - kFirstControllerId].load(std::memory_order_relaxed);
    }
    return id == kPitchBendId ? midiShadow[kControllerCount].load(std::memory_order_relaxed) : 0.0;
}

void HalvoVst3::userInterfaceIdle() {
    if (latencyChanged.exchange(false)) {
        restart(kLatencyChanged);
    }
}

tresult VST3_CALL HalvoVst3::setParamNormalized(ParamID id, ParamValue value) {
    userInterfaceIdle();
    if (!validValue(value)) {
        return kInvalidArgument;
    }
    if (isMidiId(id)) {
        midiShadow[isControllerId(id) ? id - kFirstControllerId : kControllerCount].store(
            static_cast<float>(value), std::memory_order_relaxed);
        return kResultOk;
    }
    if (!isShownId(id)) {
        return kInvalidArgument;
    }
    // While processing, the host sends the same change to the processor in a block, at its
    // offset; here the controller only takes note. Otherwise it takes effect now.
    const bool running = processing.load();
    if (id == kProgramId) {
        // Programs and the mode act at once: neither is a gesture a host times to the sample.
        applyProgram(toIndex(value, kProgramSteps));
        restart(kParamValuesChanged);
        return kResultOk;
    }
    if (id == static_cast<ParamID>(halvo::kModeId)) {
        applyMode(toIndex(value, 1) == 0 ? halvo::Mode::Classic : halvo::Mode::Precise);
        userInterfaceIdle();
        return kResultOk;
    }
    if (running) {
        shadow[static_cast<std::size_t>(id)].store(static_cast<float>(value),
                                                   std::memory_order_relaxed);
        return kResultOk;
    }
    if (id == static_cast<ParamID>(halvo::kBypassId)) {
        bypass.store(value >= 0.5);
        shadow[id].store(value >= 0.5 ? 1.0f : 0.0f, std::memory_order_relaxed);
        return kResultOk;
    }
    processor->setParameter(static_cast<std::int32_t>(id), static_cast<float>(value));
    shadow[id].store(processor->getParameter(static_cast<std::int32_t>(id)),
                     std::memory_order_relaxed);
    return kResultOk;
}

tresult VST3_CALL HalvoVst3::setComponentHandler(IComponentHandler* newHandler) {
    if (newHandler == handler) {
        return kResultOk;
    }
    if (newHandler != nullptr) {
        newHandler->addRef();
    }
    if (handler != nullptr) {
        handler->release();
    }
    handler = newHandler;
    return kResultOk;
}

IPlugView* VST3_CALL HalvoVst3::createView(FIDString name) {
    if (name == nullptr || std::strcmp(name, kEditorViewName) != 0 || view != nullptr) {
        return nullptr;
    }
    view = new HalvoView(*this);
    return view;
}

void HalvoVst3::viewClosed(HalvoView* closed) {
    if (view == closed) {
        view = nullptr;
    }
}

void HalvoVst3::refreshShadow() {
    for (int32 i = 0; i < kHostParams; ++i) {
        shadow[static_cast<std::size_t>(i)].store(processor->getParameter(i),
                                                  std::memory_order_relaxed);
    }
    shadow[halvo::kModeId].store(processor->mode() == halvo::Mode::Classic ? 0.0f : 1.0f,
                                 std::memory_order_relaxed);
    shadow[halvo::kBypassId].store(bypass.load() ? 1.0f : 0.0f, std::memory_order_relaxed);
    shadow[kProgramSlot].store(static_cast<float>(processor->currentProgram()) / kProgramSteps,
                               std::memory_order_relaxed);
}

void HalvoVst3::restart(int32 flags) {
    if (flags & kLatencyChanged) {
        reportedLatency = processor->latency();
    }
    if (handler != nullptr && flags != 0) {
        handler->restartComponent(flags);
    }
}

// --- IMidiMapping -----------------------------------------------------------------------------

tresult VST3_CALL HalvoVst3::getMidiControllerAssignment(int32 busIndex, int16 channel,
                                                         CtrlNumber number, ParamID& id) {
    if (busIndex != 0 || channel < 0 || channel > 15) {
        return kResultFalse;
    }
    if (number >= 0 && number < kControllerCount) {
        id = kFirstControllerId + static_cast<ParamID>(number);
        return kResultTrue;
    }
    if (number == kPitchBend) {
        id = kPitchBendId;
        return kResultTrue;
    }
    return kResultFalse;
}

// --- IUnitInfo --------------------------------------------------------------------------------

int32 VST3_CALL HalvoVst3::getUnitCount() {
    return 1;
}

tresult VST3_CALL HalvoVst3::getUnitInfo(int32 unitIndex, UnitInfo& info) {
    if (unitIndex != 0) {
        return kInvalidArgument;
    }
    info.id = kRootUnitId;
    info.parentUnitId = kNoParentUnitId;
    toUtf16("Root", info.name, 128);
    info.programListId = kProgramListId;
    return kResultOk;
}

int32 VST3_CALL HalvoVst3::getProgramListCount() {
    return 1;
}

tresult VST3_CALL HalvoVst3::getProgramListInfo(int32 listIndex, ProgramListInfo& info) {
    if (listIndex != 0) {
        return kInvalidArgument;
    }
    info.id = kProgramListId;
    toUtf16("Programs", info.name, 128);
    info.programCount = halvo::Processor::kProgramCount;
    return kResultOk;
}

tresult VST3_CALL HalvoVst3::getProgramName(ProgramListID listId, int32 programIndex,
                                            char16* name) {
    if (listId != kProgramListId || programIndex < 0 ||
        programIndex >= halvo::Processor::kProgramCount || name == nullptr) {
        return kInvalidArgument;
    }
    toUtf16(processor->programName(programIndex), name, 128);
    return kResultOk;
}

tresult VST3_CALL HalvoVst3::getProgramInfo(ProgramListID, int32, const char*, char16*) {
    return kResultFalse;
}

tresult VST3_CALL HalvoVst3::hasProgramPitchNames(ProgramListID, int32) {
    return kResultFalse;
}

tresult VST3_CALL HalvoVst3::getProgramPitchName(ProgramListID, int32, int16, char16*) {
    return kResultFalse;
}

UnitID VST3_CALL HalvoVst3::getSelectedUnit() {
    return kRootUnitId;
}

tresult VST3_CALL HalvoVst3::selectUnit(UnitID unitId) {
    return unitId == kRootUnitId ? kResultOk : kInvalidArgument;
}

tresult VST3_CALL HalvoVst3::getUnitByBus(int32, int32, int32, int32, UnitID& unitId) {
    unitId = kRootUnitId;
    return kResultOk;
}

tresult VST3_CALL HalvoVst3::setUnitProgramData(int32, int32, IBStream*) {
    return kNotImplemented;
}

} // namespace halvo::vst3
