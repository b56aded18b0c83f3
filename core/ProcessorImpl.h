// What a Processor holds: the parameter records and programs, the key allocator, the module
// chain with the voice changer, the controller map and the slice loop's event queue. Only the
// processor's own sources and tests see it.
#pragma once

#include "Param.h"
#include "Processor.h"
#include "engine/MoPreciseVoice.h"
#include "engine/MoVoiceChanger.h"
#include "frame/Capacities.h"
#include "frame/KeyAllocator.h"
#include "frame/MidiCcMap.h"
#include "frame/ModuleChain.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace halvo {

// The Precise engine: a chain of its own with the same controls as the Classic one.
struct PreciseEngine {
    explicit PreciseEngine(const Value* volumeSource) : chain(volumeSource), voice(&chain) {}
    ModuleChain chain;
    MoPreciseVoice voice;
    // During a change of Mode, the output of the engine being left.
    alignas(16) std::array<float, kMaxSliceFrames> leftOut0{};
    alignas(16) std::array<float, kMaxSliceFrames> leftOut1{};
};

class ProcessorImpl {
public:
    ProcessorImpl(ParameterTarget& target, const ProcessorSetup& setup);
    ProcessorImpl(const ProcessorImpl&) = delete;
    ProcessorImpl& operator=(const ProcessorImpl&) = delete;

    void dispatchEvent(const MidiEvent& event);
    // The chain of the Mode in force, switched over when the Mode has changed (audio thread).
    ModuleChain& runningChain();
    ModuleChain& chainOf(std::int32_t mode);
    // Runs one slice of the engine in force, and during a change of Mode the engine being left
    // as well, handing over from it to the new one.
    void processSlice(std::int32_t frames, const float*& in0, const float*& in1, float*& out0,
                      float*& out1, std::int32_t tick);

    std::array<Param, kParamRecordCount> paramRecords;
    std::array<Program, kProgramCount> programs;
    std::atomic<std::int32_t> curProgram{0};
    std::int32_t sampleRateInt = kCoreInitialSampleRate;
    double exactRate = kCoreInitialSampleRate;
    KeyAllocator keyAllocator;
    ModuleChain moduleChain;
    MidiCcMap midiCcMap;
    MoVoiceChanger voiceChanger;
    // The Precise engine; process runs the chain of the Mode in force, the other one waits,
    // kept up to date but silent. The VST 2.4 plug-in (the Fixed alignment) only ever runs
    // Classic and holds none.
    std::unique_ptr<PreciseEngine> precise;
    // The Mode process last ran, read and written on the audio thread only.
    std::int32_t runningMode = static_cast<std::int32_t>(Mode::Classic);
    // A change of Mode: the engine left keeps sounding while the one taken up fills its delay
    // line (fillFrames), then the two cross-fade, the new one's share rising to 1 by shareStep
    // a frame.
    std::int32_t leftMode = -1;
    bool handingOver = false;
    bool sounding = false; // the engine in force has run since it was last silenced
    std::int32_t fillFrames = 0;
    float share = 1.0f;
    float shareStep = 0.0f;

    // The frame: events of the current block, consumed between slices.
    std::array<MidiEvent, kEventQueueSize> eventQueue{};
    std::int32_t readPosition = 0;
    std::int32_t writePosition = 0;
    std::int32_t maxSlice = 0;
    std::int32_t tickPeriod = 0;
    std::int32_t tickCountdown = 0;
    std::int32_t sampleCount = 0;

    const Alignment alignment;
    // A fresh instance starts on Precise, but the VST 2.4 plug-in (the Fixed alignment) always
    // runs Classic.
    std::atomic<std::int32_t> mode;
    ProcessorListener* listener;
    std::atomic<ParameterView*> view{nullptr};
    // setParameter calls that may be showing a value in the view; setView waits for them, so
    // a window is never freed under one.
    std::atomic<std::int32_t> viewUsers{0};

    alignas(4) unsigned char chunkBuffer[kBankChunkSize] = {};
};

} // namespace halvo
