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
#include <vector>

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
    // The wet path runs the delay line, then a grain of 1.5 source periods that is launched on
    // average half a period after it is complete: two periods late. The figure reported in the
    // aligned mode takes the period of a voice at the middle of the speaking range.
    static constexpr float kGrainLagPeriods = 2.0f;
    static constexpr float kReferenceVoiceHz = 160.0f;
    // The aligned dry share follows the wet path's lag; it moves by a crossfade of this length.
    static constexpr float kDryFadeSeconds = 0.002f;

    // The wet path's delay in frames at rate, as the aligned mode reports it.
    static std::int32_t alignedDelay(std::int32_t rate);

    // Appends itself to chain as the last step.
    explicit MoVoiceChanger(ModuleChain& chain);
    ~MoVoiceChanger() = default;

    void setSampleRate(std::int32_t rate) override;
    void paramChanged(std::int32_t index, float value) override;
    void process(std::int32_t frames, std::int32_t tick) override;
    void clear() override;

    // Aligned: the shifter runs at every frame, Mix 0 included, and the dry share comes as late
    // as the voice the shifter plays (at Mix 0 exactly dryDelay late). Set before processing.
    bool aligned = false;
    std::int32_t dryDelay = 0; // alignedDelay at the current rate; 0 unless aligned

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
    template <bool Vex> void offsetFrames(const float* in, std::int32_t first, std::int32_t end);
    // The estimate, and the notes it sets for the shifter from the given frame on.
    GrainShifter::NoteChange estimateNotes(std::int32_t frame);
    // The dry and wet mix of the slice's first `end` frames, from the offset samples, with the
    // shifter taking the estimates' notes at their frames.
    template <bool Vex>
    void mixFrames(std::int32_t end, const GrainShifter::NoteChange* changes,
                   std::int32_t changeCount);
    template <bool Vex>
    void mixFramesAligned(std::int32_t end, const GrainShifter::NoteChange* changes,
                          std::int32_t changeCount);
    // process's body, built once in the SSE encoding and, for processors with AVX, once in the
    // VEX one, whose three-operand forms need none of the former's register copies.
    template <bool Vex> void processRun(std::int32_t frames);
    void processVex(std::int32_t frames);

    // A slice's input with the offset added, and the mono sum the detector analyses.
    alignas(16) std::array<float, kMaxSliceFrames> offsetLeft{};
    alignas(16) std::array<float, kMaxSliceFrames> offsetRight{};
    alignas(16) std::array<float, kMaxSliceFrames> analysisFeed{};
    // The aligned dry share's delay line (a power of two of frames, sized with the rate for
    // the longest lag a grain has), its lag and the crossfade to the next lag.
    std::vector<GrainShifter::Frame> dryLine;
    std::uint32_t dryMask = 0;
    std::uint32_t dryWrite = 0;
    std::int32_t dryLag = 0;
    std::int32_t dryNextLag = 0;
    std::int32_t dryFade = 0; // frames into the crossfade, 0 when none runs
    std::int32_t dryFadeFrames = 1;
    float lastLaunchLag = 0.0f; // the newest grain's lag as the last block left it
};

} // namespace halvo
