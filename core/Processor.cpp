// The processor: construction and wiring, parameters, programs, the slice loop and the MIDI
// dispatcher. The state chunk is in StateChunk.cpp.
#include "Processor.h"

#include "Bits.h"
#include "FactoryPrograms.h"
#include "ProcessorImpl.h"
#include "engine/MathTables.h"
#include "platform/os/Os.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

namespace halvo {

namespace {

static_assert(Processor::kParamCount == kHostParamCount);
static_assert(Processor::kProgramCount == kProgramCount);
static_assert(Processor::kMinSampleRate == kControlRate);
static_assert(Processor::kMaxSampleRate == 0x7fffffff / kTickUnit);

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

// The processor level, for front ends whose library load does not set it first.
void ensureCpuFeatureLevel() {
    static const int level = [] {
        if (cpuFeatureLevel == 0) {
            cpuFeatureLevel = os::detectCpuFeatureLevel();
        }
        return cpuFeatureLevel;
    }();
    (void)level;
}

} // namespace

void Param::fillFrom(const ParamSpec& row) {
    label[0] = 0;
    copyText(name, row.name, sizeof name);
    write(value, row.defaultValue);
    defaultValue = row.defaultValue;
    steps = row.steps;
}

ProcessorImpl::ProcessorImpl(ParameterTarget& target, const ProcessorSetup& setup)
    : moduleChain(&paramRecords[kVol].value), midiCcMap(&target, setup.settingsPath),
      voiceChanger(moduleChain),
      precise(setup.alignment == Alignment::Aligned
                  ? std::make_unique<PreciseEngine>(&paramRecords[kVol].value)
                  : nullptr),
      alignment(setup.alignment),
      mode(static_cast<std::int32_t>(setup.alignment == Alignment::Fixed ? Mode::Classic
                                                                         : Mode::Precise)),
      listener(setup.listener) {
    voiceChanger.aligned = alignment == Alignment::Aligned;
    for (size_t i = 0; i < paramRecords.size(); ++i) {
        paramRecords[i].fillFrom(kParamSpecs[i]);
    }
    // Each engine's voice: its input is its chain's work buffer, its output the chain's source;
    // it reads the held key and the Mix, Pitch, Robot and Formant values.
    const auto wire = [this](auto& voice, ModuleChain& chain) {
        voice.inputSource = &chain.inputBuffer;
        chain.outputSource = &voice.outputBuffer;
        voice.keyPitchSource = &keyAllocator.outPitch[0];
        voice.keyGateSource = &keyAllocator.gate[0];
        voice.mixSource = &paramRecords[kMix].value;
        voice.pitchSource = &paramRecords[kPitch].value;
        voice.robotSource = &paramRecords[kRobot].value;
        voice.formantSource = &paramRecords[kFormant].value;
    };
    wire(voiceChanger, moduleChain);
    if (precise) {
        precise->voice.alignDry = true;
        wire(precise->voice, precise->chain);
    }
}

ModuleChain& ProcessorImpl::chainOf(std::int32_t which) {
    // Only an instance that holds the Precise engine ever takes up its Mode.
    return which == static_cast<std::int32_t>(Mode::Precise) ? precise->chain : moduleChain;
}

ModuleChain& ProcessorImpl::runningChain() {
    // A change of Mode takes effect at the next block. The engine taken up starts silent, as
    // after a reset, while the one left goes on sounding until the new one's voice arrives;
    // then they cross-fade over 10 ms. Going back to an engine still sounding only cross-fades
    // back from where the fade stands.
    const std::int32_t wanted = mode.load(std::memory_order_relaxed);
    if (wanted != runningMode) {
        const bool backToTheOneLeft = handingOver && wanted == leftMode;
        leftMode = runningMode;
        runningMode = wanted;
        if (!sounding) {
            // Nothing to hand over from: the new engine starts as after a reset.
            chainOf(wanted).clear();
            handingOver = false;
            return chainOf(runningMode);
        }
        shareStep = 100.0f / static_cast<float>(sampleRateInt);
        if (backToTheOneLeft) {
            share = 1.0f - share;
            fillFrames = 0;
        } else {
            chainOf(wanted).clear();
            share = 0.0f;
            fillFrames = wanted == static_cast<std::int32_t>(Mode::Precise)
                             ? precise->voice.latency()
                             : voiceChanger.dryDelay;
        }
        handingOver = true;
    }
    return chainOf(runningMode);
}

void ProcessorImpl::processSlice(std::int32_t frames, const float*& in0, const float*& in1,
                                 float*& out0, float*& out1, std::int32_t tick) {
    ModuleChain& chain = chainOf(runningMode);
    sounding = true;
    if (!handingOver) {
        chain.processSlice(frames, in0, in1, out0, out1, tick);
        return;
    }
    // Only an instance that holds the Precise engine ever changes Mode.
    auto& leftOut0 = precise->leftOut0;
    auto& leftOut1 = precise->leftOut1;
    const float* leftIn0 = in0;
    const float* leftIn1 = in1;
    float* left0 = leftOut0.data();
    float* left1 = leftOut1.data();
    chainOf(leftMode).processSlice(frames, leftIn0, leftIn1, left0, left1, tick);
    float* const new0 = out0;
    float* const new1 = out1;
    chain.processSlice(frames, in0, in1, out0, out1, tick);
    for (std::int32_t k = 0; k < frames; ++k) {
        if (fillFrames > 0) {
            --fillFrames;
        } else if (share < 1.0f) {
            share = std::min(1.0f, share + shareStep);
        }
        const auto at = static_cast<std::size_t>(k);
        new0[k] = leftOut0[at] + (new0[k] - leftOut0[at]) * share;
        new1[k] = leftOut1[at] + (new1[k] - leftOut1[at]) * share;
    }
    handingOver = share < 1.0f;
}

Processor::Processor(const ProcessorSetup& setup) {
    ensureCpuFeatureLevel();
    state = new ProcessorImpl(*this, setup);
    buildMathTables();
    state->keyAllocator.clear();
    state->moduleChain.clear();
    if (state->precise) {
        state->precise->chain.clear();
    }
    if (setup.factoryPrograms) {
        for (int k = 0; k < kProgramCount; ++k) {
            const FactoryProgram& factory = kFactoryPrograms[static_cast<size_t>(k)];
            Program& program = state->programs[static_cast<size_t>(k)];
            copyText(program.name, factory.name, sizeof program.name);
            for (int i = 0; i < kHostParamCount; ++i) {
                write(program.values[static_cast<size_t>(i)],
                      floatOf(factory.bits[static_cast<size_t>(i)]));
            }
        }
        setProgram(0);
    }
    setSampleRate(kDefaultSampleRate);
}

Processor::~Processor() {
    delete state;
}

// --- set-up ----------------------------------------------------------------------------------

std::int32_t Processor::setSampleRate(double rate) {
    // A rate that is not a number, or infinite, is refused; a finite one is bounded to the
    // range in which the slice loop makes progress and the control clock fits 32 bits.
    if (!std::isfinite(rate)) {
        return state->sampleRateInt;
    }
    double whole = std::nearbyint(rate);
    if (whole < kMinSampleRate) {
        whole = kMinSampleRate;
    }
    if (whole > kMaxSampleRate) {
        whole = kMaxSampleRate;
    }
    const auto a = static_cast<std::int32_t>(whole);
    state->exactRate = whole == std::nearbyint(rate) ? rate : whole;
    state->sampleRateInt = a;
    state->tickPeriod = a * kTickUnit / kControlRate;
    state->tickCountdown = state->tickPeriod;
    state->maxSlice = state->tickPeriod >> 8;
    if (state->maxSlice > kMaxSliceFrames) {
        state->maxSlice = kMaxSliceFrames;
    }
    state->moduleChain.setSampleRate(a);
    if (state->precise) {
        state->precise->chain.setSampleRate(a);
    }
    // A handover under way is not carried into another rate.
    state->handingOver = false;
    return a;
}

std::int32_t Processor::sampleRate() const {
    return state->sampleRateInt;
}

double Processor::exactSampleRate() const {
    return state->exactRate;
}

void Processor::setMaxBlock(std::int32_t /*frames*/) {
    // Blocks of any length are cut into slices of at most one control period.
}

void Processor::reset() {
    state->moduleChain.clear();
    if (state->precise) {
        state->precise->chain.clear();
    }
    state->handingOver = false;
    state->sounding = false;
}

// --- real time -------------------------------------------------------------------------------

void Processor::queueEvents(const MidiEvent* events, std::int32_t count) {
    ProcessorImpl& s = *state;
    while (s.readPosition != s.writePosition) {
        s.dispatchEvent(s.eventQueue[static_cast<size_t>(s.readPosition++)]);
    }
    s.sampleCount = 0;
    s.readPosition = s.writePosition = 0;
    appendEvents(events, count);
}

void Processor::appendEvents(const MidiEvent* events, std::int32_t count) {
    ProcessorImpl& s = *state;
    if (events == nullptr) {
        return;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        if (s.writePosition >= kEventQueueSize) {
            break; // the queue is full: the rest of this block's events are dropped
        }
        s.eventQueue[static_cast<size_t>(s.writePosition++)] = events[i];
    }
}

void Processor::process(const float* const* inputs, float* const* outputs, std::int32_t frames) {
    if (frames <= 0 || inputs == nullptr || outputs == nullptr) {
        return;
    }
    ProcessorImpl& s = *state;
    s.runningChain();
    const float* in0 = inputs[0];
    const float* in1 = inputs[1];
    float* out0 = outputs[0];
    float* out1 = outputs[1];
    std::int32_t remaining = frames;
    while (remaining != 0) {
        if (s.listener != nullptr) {
            s.listener->sliceStarting();
        }
        const std::int32_t slice = remaining < s.maxSlice ? remaining : s.maxSlice;
        const bool tick = s.tickCountdown <= 0;
        s.processSlice(slice, in0, in1, out0, out1, tick ? 1 : 0);
        if (tick) {
            s.keyAllocator.controlTick();
            s.tickCountdown += s.tickPeriod;
        }
        // sampleCount saturates rather than wrapping on a stream that never queues events.
        s.sampleCount = s.sampleCount > std::numeric_limits<std::int32_t>::max() - slice
                            ? std::numeric_limits<std::int32_t>::max()
                            : s.sampleCount + slice;
        s.tickCountdown -= slice * kTickUnit;
        while (s.readPosition != s.writePosition &&
               s.sampleCount >= s.eventQueue[static_cast<size_t>(s.readPosition)].frame) {
            s.dispatchEvent(s.eventQueue[static_cast<size_t>(s.readPosition++)]);
        }
        remaining -= slice;
    }
}

void Processor::process(const float* const* inputs, float* const* outputs, std::int32_t frames,
                        const MidiEvent* events, std::int32_t count) {
    queueEvents(events, count);
    process(inputs, outputs, frames);
}

void ProcessorImpl::dispatchEvent(const MidiEvent& event) {
    const std::int32_t status = event.bytes[0] & 0xF0;
    const std::int32_t d1 = event.bytes[1];
    const std::int32_t d2 = event.bytes[2];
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
        const std::int32_t controller = static_cast<signed char>(event.bytes[1]);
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

// --- parameters ------------------------------------------------------------------------------

bool Processor::setParameter(std::int32_t index, float value) {
    if (static_cast<std::uint32_t>(index) >= static_cast<std::uint32_t>(kHostParamCount) ||
        !(value >= 0.0f && value <= 1.0f)) {
        return false;
    }
    Param& record = state->paramRecords[static_cast<size_t>(index)];
    if (record.steps >= 2) {
        const float n = static_cast<float>(record.steps - 1);
        value = std::trunc(n * value + 0.5f) / n;
    }
    write(record.value, value);
    write(state->programs[static_cast<size_t>(currentProgram())].values[static_cast<size_t>(index)],
          value);
    state->viewUsers.fetch_add(1, std::memory_order_seq_cst);
    if (ParameterView* shown = state->view.load(std::memory_order_seq_cst)) {
        shown->parameterChanged(index, value);
    }
    state->viewUsers.fetch_sub(1, std::memory_order_seq_cst);
    state->moduleChain.setParameter(index, value);
    if (state->precise) {
        state->precise->chain.setParameter(index, value);
    }
    return true;
}

void Processor::setParameterAutomated(std::int32_t index, float value) {
    setParameter(index, value);
    if (state->listener != nullptr) {
        state->listener->parameterAutomated(index, value);
    }
}

float Processor::getParameter(std::int32_t index) {
    if (static_cast<std::uint32_t>(index) >= static_cast<std::uint32_t>(kParamRecordCount)) {
        return 0.0f;
    }
    return read(&state->paramRecords[static_cast<size_t>(index)].value);
}

void Processor::beginEdit(std::int32_t index) {
    if (state->listener != nullptr) {
        state->listener->beginEdit(index);
    }
}

void Processor::endEdit(std::int32_t index) {
    if (state->listener != nullptr) {
        state->listener->endEdit(index);
    }
}

std::int32_t Processor::paramIndex(const char* name) const {
    if (name == nullptr) {
        return -1;
    }
    for (size_t i = 0; i < state->paramRecords.size(); ++i) {
        if (equalsIgnoringCase(state->paramRecords[i].name, name)) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

const char* Processor::parameterName(std::int32_t index) const {
    if (static_cast<std::uint32_t>(index) >= static_cast<std::uint32_t>(kHostParamCount)) {
        return "";
    }
    return state->paramRecords[static_cast<size_t>(index)].name;
}

float Processor::parameterDefault(std::int32_t index) const {
    if (static_cast<std::uint32_t>(index) >= static_cast<std::uint32_t>(kHostParamCount)) {
        return 0.0f;
    }
    return floatOf(kFactoryPrograms[0].bits[static_cast<size_t>(index)]);
}

std::int32_t Processor::parameterSteps(std::int32_t index) const {
    if (static_cast<std::uint32_t>(index) >= static_cast<std::uint32_t>(kHostParamCount)) {
        return 0;
    }
    const std::int32_t steps = kParamSpecs[static_cast<size_t>(index)].steps;
    return steps >= 2 ? steps : (index == kRobot ? 2 : 0);
}

// --- programs --------------------------------------------------------------------------------

std::int32_t Processor::currentProgram() const {
    return state->curProgram.load(std::memory_order_relaxed);
}

void Processor::setProgram(std::int32_t program) {
    if (static_cast<std::uint32_t>(program) >= static_cast<std::uint32_t>(kProgramCount)) {
        return;
    }
    state->curProgram.store(program, std::memory_order_relaxed);
    applyProgramValues();
}

void Processor::applyProgramValues() {
    // setParameter writes each value back, quantised, into the same program.
    const Program& current = state->programs[static_cast<size_t>(currentProgram())];
    for (std::int32_t i = 0; i < kHostParamCount; ++i) {
        setParameter(i, read(&current.values[static_cast<size_t>(i)]));
    }
}

const char* Processor::programName(std::int32_t program) const {
    if (static_cast<std::uint32_t>(program) >= static_cast<std::uint32_t>(kProgramCount)) {
        return "";
    }
    return state->programs[static_cast<size_t>(program)].name;
}

void Processor::setProgramName(const char* name) {
    if (name == nullptr) {
        return;
    }
    copyText(state->programs[static_cast<size_t>(currentProgram())].name, name, kProgramNameSize);
}

std::int32_t Processor::namedFactoryProgramCount() {
    return namedFactoryPrograms();
}

// --- the engine ------------------------------------------------------------------------------

Mode Processor::mode() const {
    return static_cast<Mode>(state->mode.load(std::memory_order_relaxed));
}

void Processor::setMode(Mode mode) {
    if ((mode != Mode::Classic && mode != Mode::Precise) || state->alignment == Alignment::Fixed) {
        return; // the VST 2.4 plug-in's sound is Classic's
    }
    state->mode.store(static_cast<std::int32_t>(mode), std::memory_order_relaxed);
}

std::int32_t Processor::latency() const {
    if (state->alignment == Alignment::Fixed) {
        return kInitialDelay;
    }
    return mode() == Mode::Precise ? state->precise->voice.latency() : state->voiceChanger.dryDelay;
}

std::int32_t Processor::tailFrames() const {
    if (mode() == Mode::Precise) {
        return latency() + MoVoiceChanger::kShifterDelay + GrainShifter::kSlotFrames;
    }
    // After the input ends the delay line still holds it; its last frames are cut into a grain
    // of at most one capture limit, launched at most one launch spacing later (the longest is
    // an octave below the longest period) and played at Formant's slowest rate, half speed.
    const auto grain = static_cast<std::int32_t>(state->voiceChanger.shifter.captureLimit) + 1;
    const std::int32_t wet = MoVoiceChanger::kShifterDelay + grain + 2 * (grain - 1) + 2 * grain;
    return std::max(state->voiceChanger.dryDelay, wet);
}

Alignment Processor::alignment() const {
    return state->alignment;
}

void Processor::setView(ParameterView* view) {
    state->view.store(view, std::memory_order_seq_cst);
    // A call that loaded the old view finishes before its owner may free it. The audio thread
    // never waits here: only the window's thread sets the view.
    while (state->viewUsers.load(std::memory_order_seq_cst) != 0) {
        std::this_thread::yield();
    }
}

void Processor::setListener(ProcessorListener* listener) {
    state->listener = listener;
}

} // namespace halvo
