// The voice changer frame: offset, analysis feed, the millisecond estimate clock, the choice of
// the target note, the shifter and the dry/wet mix.
#include "MoVoiceChanger.h"

#include "frame/KeyAllocator.h"

#include <algorithm>
#include <cmath>

namespace halvo {

namespace {
constexpr float kKeysPerPitchUnit = 120.0f; // a key-allocator pitch unit spans 120 keys
constexpr float kPitchCentre = 0.5f;        // Pitch 0.5 transposes by nothing
} // namespace

MoVoiceChanger::MoVoiceChanger(SynthCore* owner, ModuleChain& chain) : Module(owner) {
    detector.setSampleRate(kDefaultSampleRate);
    shifter.sampleRate = static_cast<float>(kDefaultSampleRate);
    paramChanged(0, 0.0f);
    estimatePhase = 0.0f;
    estimatePeriod = 44.1f;
    dcOffset = kDcOffset;
    referencePitch = kReferencePitch;
    shifter.referencePitch = kReferencePitch;
    detector.referencePitch = kReferencePitch;
    detector.setSampleRate(detector.sampleRate);
    detector.responsiveness = kResponsiveness;
    detector.setTimeConstant(kTimeConstant);
    chain.addModule(this);
}

void MoVoiceChanger::setSampleRate(std::int32_t rate) {
    estimatePhase = 0.0f;
    sampleRate = rate;
    estimatePeriod = static_cast<float>(rate) * kEstimateSeconds;
    detector.setSampleRate(rate);
    shifter.sampleRate = static_cast<float>(rate);
}

void MoVoiceChanger::paramChanged(std::int32_t /*index*/, float /*value*/) {
    if (referencePitch != kReferencePitch) {
        referencePitch = kReferencePitch;
        shifter.referencePitch = kReferencePitch;
        detector.referencePitch = kReferencePitch;
        detector.setSampleRate(detector.sampleRate);
    }
    write(pitchOffset, (read(pitchSource) - kPitchCentre) * 2.0f * kPitchRange);
    write(mix, read(mixSource));
    const float octaves = read(formantSource) * 2.0f - 1.0f;
    shifter.formantRatio.store(static_cast<float>(std::pow(2.0, static_cast<double>(octaves))),
                               std::memory_order_relaxed);
    shifter.delayLength.store(kShifterDelay, std::memory_order_relaxed);
}

void MoVoiceChanger::process(std::int32_t frames, std::int32_t /*tick*/) {
    frames = std::clamp(frames, std::int32_t{0}, std::int32_t{kMaxSliceFrames});
    const float* in = inputSource->data;
    float* out = outputBuffer.data;
    for (std::int32_t k = 0; k < frames; ++k) {
        const float left = in[2 * k] + dcOffset;
        const float right = in[2 * k + 1] + dcOffset;
        dcOffset = -dcOffset;

        detector.pushSample((right + left) * 0.5f);

        estimatePhase = estimatePhase + 1.0f;
        if (estimatePhase >= estimatePeriod) {
            estimatePhase = estimatePhase - estimatePeriod;
            const float detectedNote = detector.estimate(voiced);
            const float offset = read(&pitchOffset);
            float targetNote = detectedNote + offset;
            if (voiced != 0) {
                if (read(keyGateSource) != 0.0f) {
                    targetNote = (read(keyPitchSource) - kPitchOffset) * kKeysPerPitchUnit;
                } else if (read(robotSource) != 0.0f) {
                    targetNote = kRobotNote + offset;
                }
            }
            if (detectedNote > 0.0f) {
                shifter.sourceNote = detectedNote;
                shifter.targetNote = targetNote;
            } else {
                shifter.sourceNote = 0.0f;
                shifter.targetNote = 0.0f;
            }
        }

        const float wetShare = read(&mix);
        float outL = (1.0f - wetShare) * left;
        float outR = (1.0f - wetShare) * right;
        if (wetShare != 0.0f) {
            float wetL = left;
            float wetR = right;
            shifter.processFrame(wetL, wetR);
            outL = wetShare * wetL + outL;
            outR = wetShare * wetR + outR;
        }

        // NaN passes unchanged.
        if (outL > 1.0f) {
            outL = 1.0f;
        } else if (outL < -1.0f) {
            outL = -1.0f;
        }
        if (outR > 1.0f) {
            outR = 1.0f;
        } else if (outR < -1.0f) {
            outR = -1.0f;
        }
        out[2 * k] = outL;
        out[2 * k + 1] = outR;
    }
}

void MoVoiceChanger::clear() {
    outputBuffer.clear();
    detector.clear();
    shifter.clear();
}

} // namespace halvo
