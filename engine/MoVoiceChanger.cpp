// The voice changer frame: offset, analysis feed, the millisecond estimate clock, the choice of
// the target note, the shifter and the dry/wet mix.
#include "MoVoiceChanger.h"

#include "frame/KeyAllocator.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
#define HALVO_VOICE_SSE 1
#endif

namespace halvo {

namespace {
constexpr float kKeysPerPitchUnit = 120.0f; // a key-allocator pitch unit spans 120 keys

// Above 1 becomes 1, otherwise below -1 becomes -1; NaN passes unchanged.
inline float clampUnit(float x) {
#ifdef HALVO_VOICE_SSE
    // Without branches: minss(1, x) gives 1 when 1 < x and x otherwise, NaN included;
    // maxss(-1, m) likewise below.
    const __m128 m = _mm_min_ss(_mm_set_ss(1.0f), _mm_set_ss(x));
    return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(-1.0f), m));
#else
    if (x > 1.0f) {
        return 1.0f;
    }
    return x < -1.0f ? -1.0f : x;
#endif
}
} // namespace

MoVoiceChanger::MoVoiceChanger(ModuleChain& chain) {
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

std::int32_t MoVoiceChanger::alignedDelay(std::int32_t rate) {
    const float period =
        std::min(static_cast<float>(rate) / kReferenceVoiceHz, GrainShifter::kCaptureLimit);
    return kShifterDelay + static_cast<std::int32_t>(std::lround(kGrainLagPeriods * period));
}

void MoVoiceChanger::setSampleRate(std::int32_t rate) {
    if (aligned) {
        dryDelay = alignedDelay(rate);
        dryLag = dryNextLag = dryDelay;
        dryFade = 0;
        dryFadeFrames = std::max(1, static_cast<int>(std::lround(rate * kDryFadeSeconds)));
        shifter.launchLag = static_cast<float>(dryDelay - kShifterDelay);
    }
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
    write(pitchOffset, (read(pitchSource) - kValueCentre) * 2.0f * kPitchRange);
    write(mix, read(mixSource));
    const float octaves = read(formantSource) * 2.0f - 1.0f;
    shifter.formantRatio.store(static_cast<float>(std::pow(2.0, static_cast<double>(octaves))),
                               std::memory_order_relaxed);
    shifter.delayLength.store(kShifterDelay, std::memory_order_relaxed);
}

void MoVoiceChanger::process(std::int32_t frames, std::int32_t /*tick*/) {
    frames = std::clamp(frames, std::int32_t{0}, std::int32_t{kMaxSliceFrames});
    const float* in = inputSource->data;
    // The detector reaches the shifter only through the notes set at each estimate, so the
    // frames are taken in runs that end at an estimate or at the end of the slice: the run's
    // offset samples and its analysis feed first, the feed to the detector in one block, the
    // shifter and the mix for the frames before the estimate, then the estimate and its frame.
    std::int32_t k = 0;
    while (k < frames) {
        const std::int32_t first = k;
        bool estimateDue = false;
        while (k < frames && !estimateDue) {
            const float left = in[2 * k] + dcOffset;
            const float right = in[2 * k + 1] + dcOffset;
            dcOffset = -dcOffset;
            offsetLeft[static_cast<std::size_t>(k)] = left;
            offsetRight[static_cast<std::size_t>(k)] = right;
            analysisFeed[static_cast<std::size_t>(k)] = (right + left) * 0.5f;
            ++k;
            estimatePhase = estimatePhase + 1.0f;
            if (estimatePhase >= estimatePeriod) {
                estimatePhase = estimatePhase - estimatePeriod;
                estimateDue = true;
            }
        }
        detector.pushBlock(&analysisFeed[static_cast<std::size_t>(first)], k - first);
        if (aligned) {
            if (estimateDue) {
                mixFramesAligned(first, k - 1);
                updateNotes();
                mixFramesAligned(k - 1, k);
            } else {
                mixFramesAligned(first, k);
            }
        } else if (estimateDue) {
            mixFrames(first, k - 1);
            updateNotes();
            mixFrames(k - 1, k);
        } else {
            mixFrames(first, k);
        }
    }
}

void MoVoiceChanger::updateNotes() {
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

void MoVoiceChanger::mixFrames(std::int32_t first, std::int32_t end) {
    float* out = outputBuffer.data;
    for (std::int32_t k = first; k < end; ++k) {
        const float left = offsetLeft[static_cast<std::size_t>(k)];
        const float right = offsetRight[static_cast<std::size_t>(k)];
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
        out[2 * k] = clampUnit(outL);
        out[2 * k + 1] = clampUnit(outR);
    }
}

void MoVoiceChanger::mixFramesAligned(std::int32_t first, std::int32_t end) {
    // The same mix with the shifter fed at every frame, so that raising Mix from 0 plays the
    // present voice, not a stored one, and the dry share taken as late as the voice comes out
    // of the shifter, so that a blend is one voice. Its lag moves by a short crossfade when the
    // newest grain's lag changes; at Mix 0 it stays at the reported delay.
    float* out = outputBuffer.data;
    constexpr std::int32_t kMask = kDryCapacity - 1;
    static_assert((kDryCapacity & kMask) == 0);
    for (std::int32_t k = first; k < end; ++k) {
        float wetL = offsetLeft[static_cast<std::size_t>(k)];
        float wetR = offsetRight[static_cast<std::size_t>(k)];
        dryLine[static_cast<std::size_t>(dryWrite)] = GrainShifter::Frame{wetL, wetR};
        shifter.processFrame(wetL, wetR);
        const float wetShare = read(&mix);
        if (dryFade == 0) {
            const float lag = static_cast<float>(kShifterDelay) + shifter.launchLag + 0.5f;
            std::int32_t target = dryDelay;
            if (wetShare != 0.0f && lag >= 1.0f && lag < static_cast<float>(kDryCapacity)) {
                target = static_cast<std::int32_t>(lag);
            }
            if (target != dryLag) {
                dryNextLag = target;
                dryFade = 1;
            }
        }
        GrainShifter::Frame dry = dryLine[static_cast<std::size_t>((dryWrite - dryLag) & kMask)];
        if (dryFade != 0) {
            const GrainShifter::Frame next =
                dryLine[static_cast<std::size_t>((dryWrite - dryNextLag) & kMask)];
            const float g = static_cast<float>(dryFade) / static_cast<float>(dryFadeFrames);
            dry.left = (next.left - dry.left) * g + dry.left;
            dry.right = (next.right - dry.right) * g + dry.right;
            if (++dryFade > dryFadeFrames) {
                dryLag = dryNextLag;
                dryFade = 0;
            }
        }
        dryWrite = (dryWrite + 1) & kMask;
        float outL = (1.0f - wetShare) * dry.left;
        float outR = (1.0f - wetShare) * dry.right;
        if (wetShare != 0.0f) {
            outL = wetShare * wetL + outL;
            outR = wetShare * wetR + outR;
        }
        out[2 * k] = clampUnit(outL);
        out[2 * k + 1] = clampUnit(outR);
    }
}

void MoVoiceChanger::clear() {
    dryLine.fill(GrainShifter::Frame{0.0f, 0.0f});
    outputBuffer.clear();
    detector.clear();
    shifter.clear();
}

} // namespace halvo
