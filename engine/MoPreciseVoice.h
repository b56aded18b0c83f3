// The voice changer module of the Precise engine: the same frame, controls and bindings as
// MoVoiceChanger, over the Precise tracker and shifter. process runs on the audio thread;
// paramChanged on whichever thread changed a parameter; setSampleRate and clear while
// processing is stopped.
#pragma once

#include "Module.h"
#include "PreciseShifter.h"
#include "PreciseTracker.h"
#include "core/ParamUnits.h"
#include "frame/ModuleChain.h"
#include "frame/StereoBuffer.h"

#include <array>
#include <cstdint>

namespace halvo {

class MoPreciseVoice final : public Module {
public:
    static constexpr float kReferencePitch = 440.0f;
    static constexpr float kDcOffset = 1e-20f;
    static constexpr float kEstimateSeconds = 0.001f; // the pitch is estimated every millisecond
    static constexpr float kRobotNote = 48.0f;
    static constexpr float kPitchRange = kPitchRangeSemitones;

    // Appends itself to chain when one is given.
    explicit MoPreciseVoice(ModuleChain* chain = nullptr);
    ~MoPreciseVoice() = default;

    void setSampleRate(std::int32_t rate) override;
    void paramChanged(std::int32_t index, float value) override;
    void process(std::int32_t frames, std::int32_t tick) override;
    void clear() override;

    // Frames from an input frame to the wet output made from it.
    std::int32_t latency() const { return shifter.delay(); }

    // The dry share delayed as the wet one is (every front end but VST 2.4, which never runs
    // this engine). Set before processing.
    bool alignDry = false;

    PreciseTracker tracker;
    PreciseShifter shifter{tracker};
    Value pitchOffset{0.0f};
    Value mix{0.0f};
    Value formantRatio{1.0f};
    float estimatePhase = 0.0f;
    float estimatePeriod = 44.1f;
    float dcOffset = kDcOffset;
    StereoBuffer outputBuffer;
    const StereoBuffer* inputSource = &silentBuffer;
    const Value* keyPitchSource = &kConstantZero;
    const Value* keyGateSource = &kConstantZero;
    const Value* mixSource = &kConstantZero;
    const Value* pitchSource = &kConstantZero;
    const Value* robotSource = &kConstantZero;
    const Value* formantSource = &kConstantZero;

private:
    void updateSteering();

    // The dry share's delay line: its write position and latency() frames behind it.
    std::array<std::array<float, 2>, PreciseShifter::kRingFrames / 2 + 1> dryLine{};
    std::int32_t dryWrite = 0;
};

} // namespace halvo
