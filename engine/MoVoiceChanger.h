// The voice changer module: feeds the mono sum to the pitch detector, picks the note the voice
// moves to, runs the grain shifter and mixes dry and wet. process runs on the audio thread;
// paramChanged on whichever thread changed a parameter; setSampleRate and clear while
// processing is stopped.
#pragma once

#include "GrainShifter.h"
#include "Module.h"
#include "PitchDetector.h"
#include "core/ParamUnits.h"
#include "frame/ModuleChain.h"
#include "frame/StereoBuffer.h"

#include <array>
#include <cstdint>

namespace halvo {

class MoVoiceChanger final : public Module {
public:
    static constexpr float kReferencePitch = 440.0f;
    static constexpr float kDcOffset = 1e-20f;        // alternates in sign every frame
    static constexpr float kEstimateSeconds = 0.001f; // the pitch is estimated every millisecond
    static constexpr float kRobotNote = 48.0f;
    static constexpr float kPitchRange = kPitchRangeSemitones; // semitones either way
    static constexpr std::int32_t kShifterDelay = 1800;
    static constexpr float kResponsiveness = 0.5f;
    static constexpr float kTimeConstant = 0.13f;

    // Appends itself to chain as the last step.
    explicit MoVoiceChanger(ModuleChain& chain);
    ~MoVoiceChanger() = default;

    void setSampleRate(std::int32_t rate) override;
    void paramChanged(std::int32_t index, float value) override;
    void process(std::int32_t frames, std::int32_t tick) override;
    void clear() override;

    PitchDetector detector;
    GrainShifter shifter;
    float referencePitch = kReferencePitch;
    Value pitchOffset{0.0f}; // semitones, from Pitch
    Value mix{0.0f};         // wet share, from Mix
    float estimatePhase = 0.0f;
    float estimatePeriod = 44.1f;
    std::int32_t voiced = 0;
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
    // Frames first to end - 1 of the input with the alternating offset added, and their mono
    // sum for the detector.
    void offsetFrames(const float* in, std::int32_t first, std::int32_t end);
    // The estimate, and the notes it sets for the shifter from the given frame on.
    GrainShifter::NoteChange estimateNotes(std::int32_t frame);
    // The dry and wet mix of the slice's first `end` frames, from the offset samples, with the
    // shifter taking the estimates' notes at their frames.
    void mixFrames(std::int32_t end, const GrainShifter::NoteChange* changes,
                   std::int32_t changeCount);

    // A slice's input with the offset added, and the mono sum the detector analyses.
    alignas(16) std::array<float, kMaxSliceFrames> offsetLeft{};
    alignas(16) std::array<float, kMaxSliceFrames> offsetRight{};
    alignas(16) std::array<float, kMaxSliceFrames> analysisFeed{};
};

} // namespace halvo
