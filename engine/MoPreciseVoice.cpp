// The Precise voice changer frame: offset, tracker feed, the millisecond estimate clock, the
// steering of the target note, the shifter and the dry/wet mix.
#include "MoPreciseVoice.h"

#include "frame/KeyAllocator.h"

#include <algorithm>
#include <cmath>

namespace halvo {

namespace {
constexpr float kKeysPerPitchUnit = 120.0f;
constexpr float kPitchCentre = 0.5f;

inline float clampUnit(float x) {
    if (x > 1.0f) {
        return 1.0f;
    }
    return x < -1.0f ? -1.0f : x;
}
} // namespace

MoPreciseVoice::MoPreciseVoice(ModuleChain* chain) {
    setSampleRate(kDefaultSampleRate);
    paramChanged(0, 0.0f);
    if (chain != nullptr) {
        chain->addModule(this);
    }
}

void MoPreciseVoice::setSampleRate(std::int32_t rate) {
    sampleRate = rate;
    estimatePhase = 0.0f;
    estimatePeriod = static_cast<float>(rate) * kEstimateSeconds;
    tracker.setSampleRate(rate);
    shifter.setSampleRate(rate);
    shifter.referencePitch = kReferencePitch;
    dryLine.fill({0.0f, 0.0f});
    dryWrite = 0;
}

void MoPreciseVoice::paramChanged(std::int32_t /*index*/, float /*value*/) {
    write(pitchOffset, (read(pitchSource) - kPitchCentre) * 2.0f * kPitchRange);
    write(mix, read(mixSource));
    const float octaves = read(formantSource) * 2.0f - 1.0f;
    write(formantRatio, static_cast<float>(std::pow(2.0, static_cast<double>(octaves))));
}

void MoPreciseVoice::updateSteering() {
    tracker.estimate();
    PreciseShifter::Steering s;
    s.offset = read(&pitchOffset);
    s.keyHeld = read(keyGateSource) != 0.0f;
    s.keyNote = (read(keyPitchSource) - kPitchOffset) * kKeysPerPitchUnit;
    s.robot = read(robotSource) != 0.0f;
    s.robotNote = kRobotNote;
    shifter.steering = s;
}

void MoPreciseVoice::process(std::int32_t frames, std::int32_t /*tick*/) {
    frames = std::clamp(frames, std::int32_t{0}, std::int32_t{kMaxSliceFrames});
    const float* in = inputSource->data;
    float* out = outputBuffer.data;
    shifter.formantRatio = read(&formantRatio);
    for (std::int32_t k = 0; k < frames; ++k) {
        const float left = in[2 * k] + dcOffset;
        const float right = in[2 * k + 1] + dcOffset;
        dcOffset = -dcOffset;
        tracker.push((right + left) * 0.5f);
        estimatePhase = estimatePhase + 1.0f;
        if (estimatePhase >= estimatePeriod) {
            estimatePhase = estimatePhase - estimatePeriod;
            updateSteering();
        }
        // The shifter runs whatever the mix, so that its marks stay in step with the tracker.
        float wetL = left;
        float wetR = right;
        shifter.processFrame(wetL, wetR);
        float dryL = left;
        float dryR = right;
        if (alignDry) {
            // A ring of delay + 1 frames: the cell about to be written is delay frames old.
            const auto length = static_cast<std::int32_t>(std::min<std::size_t>(
                static_cast<std::size_t>(shifter.delay()) + 1, dryLine.size()));
            auto& cell = dryLine[static_cast<std::size_t>(dryWrite)];
            cell = {left, right};
            dryWrite = dryWrite + 1 >= length ? 0 : dryWrite + 1;
            const auto& old = dryLine[static_cast<std::size_t>(dryWrite)];
            dryL = old[0];
            dryR = old[1];
        }
        const float wetShare = read(&mix);
        float outL = (1.0f - wetShare) * dryL;
        float outR = (1.0f - wetShare) * dryR;
        if (wetShare != 0.0f) {
            outL = wetShare * wetL + outL;
            outR = wetShare * wetR + outR;
        }
        out[2 * k] = clampUnit(outL);
        out[2 * k + 1] = clampUnit(outR);
    }
}

void MoPreciseVoice::clear() {
    dryLine.fill({0.0f, 0.0f});
    dryWrite = 0;
    outputBuffer.clear();
    tracker.clear();
    shifter.clear();
}

} // namespace halvo
