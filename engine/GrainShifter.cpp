// The grain shifter: delay line, two alternating capture machines, 16 voices and the launch
// clock that sets the output pitch.
#include "GrainShifter.h"

#include <algorithm>
#include <cmath>

namespace halvo {

namespace {
constexpr float kReferenceNote = 69.0f;
constexpr float kFallbackPeriodSeconds = 0.002f; // both periods when no source note is known
constexpr float kGrainPeriods = 1.5f;            // a grain lasts one and a half source periods
constexpr float kFadeShare = 0.5f;               // each ramp is half the captured length
constexpr float kMinFade = 1.0f;
constexpr float kHalfFrame = 0.5f;
} // namespace

float GrainShifter::frequency(float note) const {
    if (!(note >= 0.0f)) {
        return -1.0f;
    }
    const float octaves = (note - kReferenceNote) / 12.0f;
    return referencePitch * static_cast<float>(std::pow(2.0, static_cast<double>(octaves)));
}

std::int32_t GrainShifter::freeSlot() const {
    for (std::int32_t c = 0; c < kSlots; ++c) {
        if (c == captureSlot[0] || c == captureSlot[1]) {
            continue;
        }
        if (std::find(voiceSlot.begin(), voiceSlot.end(), c) == voiceSlot.end()) {
            return c;
        }
    }
    return kFree;
}

void GrainShifter::runCapture(int machine, const Frame& delayed) {
    const auto i = static_cast<std::size_t>(machine);
    const auto s = static_cast<std::size_t>(captureSlot[i]);
    auto& slot = grainStore[s];
    float p = capturePhase[i];

    switch (captureState[i]) {
    case kStart:
        captureStartClock[s] = frameClock;
        slot[0] = delayed;
        if (sourceNote > 0.0f) {
            sourcePeriod[s] = sampleRate / frequency(sourceNote);
            targetPeriod[s] = sampleRate / frequency(targetNote);
        } else {
            sourcePeriod[s] = sampleRate * kFallbackPeriodSeconds;
            targetPeriod[s] = sourcePeriod[s];
        }
        captureEnd[s] = kGrainPeriods * sourcePeriod[s];
        captureState[i] = kFirstPeriod;
        break;

    case kFirstPeriod:
        slot[static_cast<std::size_t>(p)] = delayed;
        p = p + 1.0f;
        if (p + kHalfFrame >= sourcePeriod[s] || p >= kCaptureLimit) {
            const std::size_t o = 1 - i;
            float v = p + kHalfFrame - sourcePeriod[s];
            // The overshoot is a fraction of a frame whenever the period is longer than a frame
            // and shorter than the capture limit. Past the limit it turns negative, below one
            // frame it can grow from grain to grain: the next grain then starts without offset,
            // so that its writes and reads stay inside the slot.
            if (!(v >= 0.0f && v < 1.0f)) {
                v = 0.0f;
            }
            startOffset[static_cast<std::size_t>(captureSlot[o])] = v;
            capturePhase[o] = v;
            captureState[o] = kStart;
            captureState[i] = kTail;
        }
        break;

    case kTail:
        slot[static_cast<std::size_t>(p)] = delayed;
        p = p + 1.0f;
        if (p >= captureEnd[s] || p >= kCaptureLimit) {
            grainLength[s] = static_cast<std::int32_t>(p);
            fadeLength[s] = std::max(kMinFade, kFadeShare * p);
            fadeOutStart[s] = p - fadeLength[s];
            lastGrain = captureSlot[i];
            const std::int32_t c = freeSlot();
            if (c != kFree) {
                captureSlot[i] = c;
            }
            p = 0.0f;
            captureState[i] = kIdle;
        }
        break;

    default:
        break;
    }
    capturePhase[i] = p;
}

void GrainShifter::processFrame(float& left, float& right) {
    ++frameClock;
    // Delay. A length outside the line is taken at its nearest end.
    const std::int32_t length = std::clamp(delayLength.load(std::memory_order_relaxed),
                                           std::int32_t{1}, std::int32_t{kDelayFrames});
    auto& cell = delayLine[static_cast<std::size_t>(delayWriteIndex)];
    const Frame delayed = cell;
    cell = Frame{left, right};
    ++delayWriteIndex;
    if (delayWriteIndex >= length) {
        delayWriteIndex = 0;
    }

    playbackRate = formantRatio.load(std::memory_order_relaxed);

    runCapture(0, delayed);
    runCapture(1, delayed);

    launchClock = launchClock + 1.0f;

    float sumL = 0.0f;
    float sumR = 0.0f;
    for (std::size_t v = 0; v < kVoices; ++v) {
        if (!(voicePosition[v] >= 0.0f)) {
            continue;
        }
        const float pos = voicePosition[v] + playbackRate;
        voicePosition[v] = pos;
        const auto s = static_cast<std::size_t>(voiceSlot[v]);
        const std::int32_t n = grainLength[s];
        const float x = pos + startOffset[s];
        // trunc(x) >= n, compared before any conversion; a read position before the grain's
        // start (a negative rate) or not a number ends the voice too.
        if (!(x >= 0.0f && x < static_cast<float>(n))) {
            voicePosition[v] = -1.0f;
            voiceSlot[v] = kFree;
            continue;
        }
        const auto j = static_cast<std::int32_t>(x);
        const auto& slot = grainStore[s];
        const Frame a = slot[static_cast<std::size_t>(j)];
        const Frame b = j + 1 < n ? slot[static_cast<std::size_t>(j) + 1] : Frame{0.0f, 0.0f};
        const float f = x - static_cast<float>(j);
        float sampleL = (b.left - a.left) * f + a.left;
        float sampleR = (b.right - a.right) * f + a.right;
        if (pos < fadeLength[s]) {
            const float g = pos / fadeLength[s];
            sampleL = sampleL * g;
            sampleR = sampleR * g;
        }
        if (pos > fadeOutStart[s]) {
            const float g = (static_cast<float>(n) - pos) / fadeLength[s];
            sampleL = sampleL * g;
            sampleR = sampleR * g;
        }
        sumL += sampleL;
        sumR += sampleR;
    }

    if (launchClock >= launchSpacing) {
        // A grain whose target note is negative has the period -sampleRate. Subtracting it
        // would add a second of samples at every frame that grain is the newest, and the
        // launches would then come at every frame for seconds; such a launch restarts the
        // clock instead.
        launchClock = launchSpacing > 0.0f ? launchClock - launchSpacing : 0.0f;
        for (std::size_t v = 0; v < kVoices; ++v) {
            if (voicePosition[v] < 0.0f) {
                voicePosition[v] = 0.0f;
                voiceSlot[v] = lastGrain;
                const auto s = static_cast<std::size_t>(lastGrain);
                launchSpacing = targetPeriod[s];
                // Frame k of a slot holds the delayed input of the frame after its start, and
                // a voice reads playbackRate frames of it per output frame.
                const float start = static_cast<float>(frameClock - captureStartClock[s]);
                const float middle = 0.5f * static_cast<float>(grainLength[s]);
                launchLag = start - 1.0f - startOffset[s] +
                            (playbackRate > 0.0f ? middle / playbackRate - middle : 0.0f);
                break;
            }
        }
    }

    left = sumL;
    right = sumR;
}

void GrainShifter::clear() {
    delayLine.fill(Frame{0.0f, 0.0f});
    for (auto& slot : grainStore) {
        slot.fill(Frame{0.0f, 0.0f});
    }
}

} // namespace halvo
