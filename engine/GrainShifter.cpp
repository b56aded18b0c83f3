// The grain shifter: delay line, two alternating capture machines, 16 voices and the launch
// clock that sets the output pitch; frame by frame, and in blocks whose voice samples are
// rendered several frames at a time.
#include "GrainShifter.h"

#include "SimdSupport.h"

#include <algorithm>
#include <cmath>
#include <new>

#ifdef HALVO_SSE2_KERNELS
#include <emmintrin.h>
#endif
#ifdef HALVO_AVX_KERNELS
#include <immintrin.h>
#endif

namespace halvo {

namespace {
constexpr float kReferenceNote = 69.0f;
constexpr float kFallbackPeriodSeconds = 0.002f; // both periods when no source note is known
constexpr float kGrainPeriods = 1.5f;            // a grain lasts one and a half source periods
constexpr float kFadeShare = 0.5f;               // each ramp is half the captured length
constexpr float kMinFade = 1.0f;
constexpr float kHalfFrame = 0.5f;
} // namespace

GrainShifter::GrainShifter()
    : grainStore(static_cast<std::size_t>(kSlots) * kSlotFrames, Frame{0.0f, 0.0f}),
      eightWide(avxKernelsUsable()) {}

void GrainShifter::setSampleRate(float rate) {
    sampleRate = rate;
    std::int32_t frames = kSlotFrames;
    float limit = kCaptureLimit;
    if (rate > kSizedRate) {
        // Sized up to the highest rate a host can set.
        const double scale = std::min(static_cast<double>(rate), kLargestSizedRate) / kSizedRate;
        frames = static_cast<std::int32_t>(std::ceil(kSlotFrames * scale));
        limit = static_cast<float>(kCaptureLimit * scale);
    }
    if (frames != slotFrames) {
        try {
            std::vector<Frame>(static_cast<std::size_t>(kSlots) * static_cast<std::size_t>(frames),
                               Frame{0.0f, 0.0f})
                .swap(grainStore);
            slotFrames = frames;
        } catch (const std::bad_alloc&) {
            // Without the memory the slots and the limit stay as they were.
            return;
        }
    }
    captureLimit = limit;
}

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
    Frame* const grain = slot(s);
    float p = capturePhase[i];

    switch (captureState[i]) {
    case kStart:
        captureStartClock[s] = frameClock;
        grain[0] = delayed;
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
        grain[static_cast<std::size_t>(p)] = delayed;
        p = p + 1.0f;
        if (p + kHalfFrame >= sourcePeriod[s] || p >= captureLimit) {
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
        grain[static_cast<std::size_t>(p)] = delayed;
        p = p + 1.0f;
        if (p >= captureEnd[s] || p >= captureLimit) {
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

template <bool Vex>
inline GrainShifter::Frame GrainShifter::voiceSample(std::size_t s, float pos, float x) const {
    const std::int32_t n = grainLength[s];
    const auto j = static_cast<std::int32_t>(x);
    const Frame* const grain = slot(s);
    const Frame a = grain[static_cast<std::size_t>(j)];
    const Frame b = j + 1 < n ? grain[static_cast<std::size_t>(j) + 1] : Frame{0.0f, 0.0f};
    const float f = x - static_cast<float>(j);
    float sampleL = addFor<Vex>((b.left - a.left) * f, a.left);
    float sampleR = addFor<Vex>((b.right - a.right) * f, a.right);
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
    return Frame{sampleL, sampleR};
}

void GrainShifter::noteLaunch(std::uint32_t frame, float rate, std::int32_t blockFrame) {
    // Frame k of a slot holds the delayed input of the frame after its start, and a voice
    // reads rate frames of it per output frame: the middle of the grain sounds this late.
    const auto s = static_cast<std::size_t>(lastGrain);
    const float start = static_cast<float>(frame - captureStartClock[s]);
    const float middle = 0.5f * static_cast<float>(grainLength[s]);
    launchLag = start - 1.0f - startOffset[s] + (rate > 0.0f ? middle / rate - middle : 0.0f);
    if (blockFrame >= 0 && launchCount < kLaunchRecord) {
        launchFrame[static_cast<std::size_t>(launchCount)] = blockFrame;
        launchFrameLag[static_cast<std::size_t>(launchCount)] = launchLag;
        ++launchCount;
    }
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
        const Frame sample = voiceSample<false>(s, pos, x);
        sumL = addInOrder(sumL, sample.left);
        sumR = addInOrder(sumR, sample.right);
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
                launchSpacing = targetPeriod[static_cast<std::size_t>(lastGrain)];
                noteLaunch(frameClock, playbackRate, -1);
                break;
            }
        }
    }

    left = sumL;
    right = sumR;
}

void GrainShifter::clear() {
    delayLine.fill(Frame{0.0f, 0.0f});
    std::fill(grainStore.begin(), grainStore.end(), Frame{0.0f, 0.0f});
}

} // namespace halvo

namespace halvo {

namespace {

// What a span's kernel needs of the slot it reads: none of it changes while the span lasts.
struct SpanGrain {
    const float* frames; // left, right of frame 0, then frame 1, ...
    float offset;
    std::int32_t length;
    float fade;
    float fadeOutStart;
};

// The samples of one voice at frames first to end - 1, from its read positions there, added to
// the sums of those frames; the same steps as voiceSample.
void renderScalar(const SpanGrain& g, const float* positions, std::int32_t first, std::int32_t end,
                  float* sumL, float* sumR) {
    for (std::int32_t t = first; t < end; ++t) {
        const float pos = positions[t];
        const float x = pos + g.offset;
        const auto j = static_cast<std::int32_t>(x);
        const float* a = g.frames + 2 * static_cast<std::ptrdiff_t>(j);
        const float bL = j + 1 < g.length ? a[2] : 0.0f;
        const float bR = j + 1 < g.length ? a[3] : 0.0f;
        const float f = x - static_cast<float>(j);
        float sampleL = addInOrder((bL - a[0]) * f, a[0]);
        float sampleR = addInOrder((bR - a[1]) * f, a[1]);
        if (pos < g.fade) {
            const float w = pos / g.fade;
            sampleL = sampleL * w;
            sampleR = sampleR * w;
        }
        if (pos > g.fadeOutStart) {
            const float w = (static_cast<float>(g.length) - pos) / g.fade;
            sampleL = sampleL * w;
            sampleR = sampleR * w;
        }
        sumL[t] = addInOrder(sumL[t], sampleL);
        sumR[t] = addInOrder(sumR[t], sampleR);
    }
}

#ifdef HALVO_SSE2_KERNELS
// The window of four samples at read positions pos: a lane fading in is multiplied by
// pos / fade, then one fading out by (n - pos) / fade. A lane does one of the two unless the
// grain is shorter than two frames, so one division serves all four when none does both.
inline void window4(const SpanGrain& g, __m128 pos, __m128& sampleL, __m128& sampleR) {
    const __m128 fade = _mm_set1_ps(g.fade);
    const __m128 n = _mm_set1_ps(static_cast<float>(g.length));
    const __m128 fadingIn = _mm_cmplt_ps(pos, fade);
    const __m128 fadingOut = _mm_cmpgt_ps(pos, _mm_set1_ps(g.fadeOutStart));
    if (_mm_movemask_ps(_mm_and_ps(fadingIn, fadingOut)) == 0) {
        const __m128 w = _mm_div_ps(select4(fadingIn, pos, _mm_sub_ps(n, pos)), fade);
        const __m128 fading = _mm_or_ps(fadingIn, fadingOut);
        sampleL = select4(fading, _mm_mul_ps(sampleL, w), sampleL);
        sampleR = select4(fading, _mm_mul_ps(sampleR, w), sampleR);
        return;
    }
    const __m128 in = _mm_div_ps(pos, fade);
    sampleL = select4(fadingIn, _mm_mul_ps(sampleL, in), sampleL);
    sampleR = select4(fadingIn, _mm_mul_ps(sampleR, in), sampleR);
    const __m128 out = _mm_div_ps(_mm_sub_ps(n, pos), fade);
    sampleL = select4(fadingOut, _mm_mul_ps(sampleL, out), sampleL);
    sampleR = select4(fadingOut, _mm_mul_ps(sampleR, out), sampleR);
}

// The samples at frames t to t + 3.
inline void samples4(const SpanGrain& g, const float* positions, std::int32_t t, __m128& outL,
                     __m128& outR) {
    const __m128 pos = _mm_loadu_ps(positions + t);
    const __m128 x = _mm_add_ps(pos, _mm_set1_ps(g.offset));
    const __m128i whole = _mm_cvttps_epi32(x);
    const __m128 f = _mm_sub_ps(x, _mm_cvtepi32_ps(whole));
    // The frames are never negative: taken unsigned, they need no sign extension.
    alignas(16) std::uint32_t j[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(j), whole);
    // Each lane's frames j and j + 1: (aL, aR, bL, bR).
    const __m128 m0 = _mm_loadu_ps(g.frames + 2 * static_cast<std::size_t>(j[0]));
    const __m128 m1 = _mm_loadu_ps(g.frames + 2 * static_cast<std::size_t>(j[1]));
    const __m128 m2 = _mm_loadu_ps(g.frames + 2 * static_cast<std::size_t>(j[2]));
    const __m128 m3 = _mm_loadu_ps(g.frames + 2 * static_cast<std::size_t>(j[3]));
    const __m128 lo01 = _mm_unpacklo_ps(m0, m1), hi01 = _mm_unpackhi_ps(m0, m1);
    const __m128 lo23 = _mm_unpacklo_ps(m2, m3), hi23 = _mm_unpackhi_ps(m2, m3);
    const __m128 hasNext = _mm_castsi128_ps(_mm_cmplt_epi32(whole, _mm_set1_epi32(g.length - 1)));
    const __m128 aL = _mm_movelh_ps(lo01, lo23);
    const __m128 aR = _mm_movehl_ps(lo23, lo01);
    const __m128 bL = _mm_and_ps(_mm_movelh_ps(hi01, hi23), hasNext);
    const __m128 bR = _mm_and_ps(_mm_movehl_ps(hi23, hi01), hasNext);
    outL = addInOrder(_mm_mul_ps(_mm_sub_ps(bL, aL), f), aL);
    outR = addInOrder(_mm_mul_ps(_mm_sub_ps(bR, aR), f), aR);
    window4(g, pos, outL, outR);
}

// renderScalar four frames at a time, the last few frames one at a time.
void render4(const SpanGrain& span, const float* positions, std::int32_t first, std::int32_t end,
             float* sumL, float* sumR) {
    // A copy the stores into the sums cannot reach, so that its values stay in registers.
    const SpanGrain g = span;
    std::int32_t t = first;
    __m128 sampleL, sampleR;
    for (; t + 4 <= end; t += 4) {
        samples4(g, positions, t, sampleL, sampleR);
        _mm_storeu_ps(sumL + t, addInOrder(_mm_loadu_ps(sumL + t), sampleL));
        _mm_storeu_ps(sumR + t, addInOrder(_mm_loadu_ps(sumR + t), sampleR));
    }
    renderScalar(g, positions, t, end, sumL, sumR);
}
#endif

#ifdef HALVO_AVX_KERNELS
// window4 eight lanes wide.
HALVO_TARGET_AVX inline void window8(const SpanGrain& g, __m256 pos, __m256& sampleL,
                                     __m256& sampleR) {
    const __m256 fade = _mm256_set1_ps(g.fade);
    const __m256 n = _mm256_set1_ps(static_cast<float>(g.length));
    const __m256 fadingIn = _mm256_cmp_ps(pos, fade, _CMP_LT_OQ);
    const __m256 fadingOut = _mm256_cmp_ps(pos, _mm256_set1_ps(g.fadeOutStart), _CMP_GT_OQ);
    if (_mm256_testz_ps(fadingIn, fadingOut) != 0) {
        const __m256 w = _mm256_div_ps(select8(fadingIn, pos, _mm256_sub_ps(n, pos)), fade);
        const __m256 fading = _mm256_or_ps(fadingIn, fadingOut);
        sampleL = select8(fading, _mm256_mul_ps(sampleL, w), sampleL);
        sampleR = select8(fading, _mm256_mul_ps(sampleR, w), sampleR);
        return;
    }
    const __m256 in = _mm256_div_ps(pos, fade);
    sampleL = select8(fadingIn, _mm256_mul_ps(sampleL, in), sampleL);
    sampleR = select8(fadingIn, _mm256_mul_ps(sampleR, in), sampleR);
    const __m256 out = _mm256_div_ps(_mm256_sub_ps(n, pos), fade);
    sampleL = select8(fadingOut, _mm256_mul_ps(sampleL, out), sampleL);
    sampleR = select8(fadingOut, _mm256_mul_ps(sampleR, out), sampleR);
}

// Frames lo, lo + 1 of a grain in the low half, hi, hi + 1 in the high one. The frames are
// never negative: taken unsigned, they need no sign extension.
HALVO_TARGET_AVX inline __m256 framePair(const float* frames, std::uint32_t lo, std::uint32_t hi) {
    const __m128 a = _mm_loadu_ps(frames + 2 * static_cast<std::size_t>(lo));
    const __m128 b = _mm_loadu_ps(frames + 2 * static_cast<std::size_t>(hi));
    return _mm256_insertf128_ps(_mm256_castps128_ps256(a), b, 1);
}

// renderScalar eight frames at a time, then four, then one at a time.
HALVO_TARGET_AVX void render8(const SpanGrain& span, const float* positions, std::int32_t first,
                              std::int32_t end, float* sumL, float* sumR) {
    const SpanGrain g = span; // in registers, as in render4
    std::int32_t t = first;
    const __m256 offset = _mm256_set1_ps(g.offset);
    const __m256 lastWithNext = _mm256_set1_ps(static_cast<float>(g.length - 1));
    for (; t + 8 <= end; t += 8) {
        const __m256 pos = _mm256_loadu_ps(positions + t);
        const __m256 x = _mm256_add_ps(pos, offset);
        const __m256i whole = _mm256_cvttps_epi32(x);
        const __m256 j = _mm256_cvtepi32_ps(whole); // exact: frames are far below 2^24
        const __m256 f = _mm256_sub_ps(x, j);
        alignas(32) std::uint32_t at[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), whole);
        // Frames 0 to 3 in the low halves, 4 to 7 in the high ones, as samples4 takes them.
        const __m256 m0 = framePair(g.frames, at[0], at[4]);
        const __m256 m1 = framePair(g.frames, at[1], at[5]);
        const __m256 m2 = framePair(g.frames, at[2], at[6]);
        const __m256 m3 = framePair(g.frames, at[3], at[7]);
        const __m256 lo01 = _mm256_unpacklo_ps(m0, m1), hi01 = _mm256_unpackhi_ps(m0, m1);
        const __m256 lo23 = _mm256_unpacklo_ps(m2, m3), hi23 = _mm256_unpackhi_ps(m2, m3);
        const __m256 hasNext = _mm256_cmp_ps(j, lastWithNext, _CMP_LT_OQ);
        const __m256 aL = _mm256_shuffle_ps(lo01, lo23, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 aR = _mm256_shuffle_ps(lo01, lo23, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256 bL =
            _mm256_and_ps(_mm256_shuffle_ps(hi01, hi23, _MM_SHUFFLE(1, 0, 1, 0)), hasNext);
        const __m256 bR =
            _mm256_and_ps(_mm256_shuffle_ps(hi01, hi23, _MM_SHUFFLE(3, 2, 3, 2)), hasNext);
        __m256 sampleL = addInOrder(_mm256_mul_ps(_mm256_sub_ps(bL, aL), f), aL);
        __m256 sampleR = addInOrder(_mm256_mul_ps(_mm256_sub_ps(bR, aR), f), aR);
        window8(g, pos, sampleL, sampleR);
        _mm256_storeu_ps(sumL + t, addInOrder(_mm256_loadu_ps(sumL + t), sampleL));
        _mm256_storeu_ps(sumR + t, addInOrder(_mm256_loadu_ps(sumR + t), sampleR));
    }
    // The compiler leaves out the clearing of the upper halves before a tail call; without it
    // every SSE instruction after it waits on them.
    _mm256_zeroupper();
    render4(g, positions, t, end, sumL, sumR);
}
#endif

// The chains' stopping tests, on one value or as a mask of four lanes.
// A voice reading from offset into a grain of n frames ends where !(pos + offset < n).
struct GrainEnd {
    float offset, n;
    bool operator()(float pos) const { return !(pos + offset < n); }
#ifdef HALVO_SSE2_KERNELS
    int operator()(__m128 pos) const {
        return _mm_movemask_ps(_mm_cmpnlt_ps(_mm_add_ps(pos, _mm_set1_ps(offset)), _mm_set1_ps(n)));
    }
#endif
#ifdef HALVO_AVX_KERNELS
    HALVO_TARGET_AVX int operator()(__m256 pos) const {
        return _mm256_movemask_ps(_mm256_cmp_ps(_mm256_add_ps(pos, _mm256_set1_ps(offset)),
                                                _mm256_set1_ps(n), _CMP_NLT_UQ));
    }
#endif
};
// A capture stage ends where phase + margin >= end or phase >= limit.
struct StageEnd {
    float margin, end, limit;
    bool operator()(float p) const { return p + margin >= end || p >= limit; }
#ifdef HALVO_SSE2_KERNELS
    int operator()(__m128 p) const {
        return _mm_movemask_ps(
            _mm_or_ps(_mm_cmpge_ps(_mm_add_ps(p, _mm_set1_ps(margin)), _mm_set1_ps(end)),
                      _mm_cmpge_ps(p, _mm_set1_ps(limit))));
    }
#endif
#ifdef HALVO_AVX_KERNELS
    HALVO_TARGET_AVX int operator()(__m256 p) const {
        return _mm256_movemask_ps(
            _mm256_or_ps(_mm256_cmp_ps(_mm256_add_ps(p, _mm256_set1_ps(margin)),
                                       _mm256_set1_ps(end), _CMP_GE_OQ),
                         _mm256_cmp_ps(p, _mm256_set1_ps(limit), _CMP_GE_OQ)));
    }
#endif
};
} // namespace

void GrainShifter::processBlock(const float* left, const float* right, float* outLeft,
                                float* outRight, std::int32_t count, const NoteChange* changes,
                                std::int32_t changeCount) {
    launchCount = 0;
    for (std::int32_t base = 0; base < count; base += kChunkFrames) {
        const std::int32_t n = std::min(count - base, std::int32_t{kChunkFrames});
        processChunk(left + base, right + base, outLeft + base, outRight + base, n, changes,
                     changeCount, base);
    }
}

template <bool Vex>
inline __attribute__((always_inline)) void
GrainShifter::chunkBody(const float* left, const float* right, float* outLeft, float* outRight,
                        std::int32_t count, const NoteChange* changes, std::int32_t changeCount,
                        std::int32_t base) {
    // The chunk's note changes. The notes are read only where a capture starts, so they are
    // brought up to date at each frame that is stepped, and at the end.
    std::int32_t change = 0;
    while (change < changeCount && changes[change].frame < base) {
        ++change;
    }
    const auto takeNotes = [&](std::int32_t upTo) {
        for (; change < changeCount && changes[change].frame <= base + upTo; ++change) {
            sourceNote = changes[change].sourceNote;
            targetNote = changes[change].targetNote;
        }
    };
    const std::int32_t length = std::clamp(delayLength.load(std::memory_order_relaxed),
                                           std::int32_t{1}, std::int32_t{kDelayFrames});
    const float rate = formantRatio.load(std::memory_order_relaxed);
    playbackRate = rate;

    // The delayed frames: read in the line itself when the chunk's frames lie there in one
    // piece (the input takes their place once the frames' steps are done, before the outputs,
    // which may be the inputs, are written), copied otherwise.
    std::array<Frame, kChunkFrames> copied;
    const bool inOnePiece = delayWriteIndex + count <= length;
    Frame* const line = &delayLine[static_cast<std::size_t>(inOnePiece ? delayWriteIndex : 0)];
    const Frame* const delayed = inOnePiece ? line : copied.data();
    for (std::int32_t t = 0; !inOnePiece && t < count; ++t) {
        auto& cell = delayLine[static_cast<std::size_t>(delayWriteIndex)];
        copied[static_cast<std::size_t>(t)] = cell;
        cell = Frame{left[t], right[t]};
        ++delayWriteIndex;
        if (delayWriteIndex >= length) {
            delayWriteIndex = 0;
        }
    }

    // A span: frames first to end - 1 of one voice playing one slot. A voice whose slot a
    // capture machine may write while it plays (the slot is one being captured) has its samples
    // rendered frame by frame, as processFrame does, since its grain changes under it; every
    // other span is rendered after the frames' control steps.
    struct Span {
        std::int32_t voice, slot, first, end;
        bool rendered;
    };
    std::array<Span, kVoices + kChunkFrames> spans;
    std::int32_t spanCount = 0;
    std::array<std::int32_t, kVoices> opened;
    std::array<std::int32_t, kVoices> openSlot;
    std::array<bool, kVoices> renderNow;
    // The chains below write up to eight values past the chunk.
    constexpr std::size_t kRow = kChunkFrames + 16;
    alignas(32) float positions[kVoices][kRow];
    alignas(32) float renderedL[kVoices][kChunkFrames];
    alignas(32) float renderedR[kVoices][kChunkFrames];

    // The state that changes at every frame, in locals that the stores into the grains cannot
    // reach: the clock, the voices' positions with their slots' offsets and lengths, and the
    // machines that are writing a grain with their slots' limits. Between frames the members
    // hold it only where a step that reads them (a capture's start or end) runs.
    float clock = launchClock;
    float spacing = launchSpacing;
    std::array<float, kVoices> position = voicePosition;
    std::array<float, kVoices> offset;
    std::array<float, kVoices> frames;
    // A voice whose grain stays as it is has its positions worked out up to its end or the
    // chunk's when it starts playing: the frame of its next event (it ends, or its position
    // turns negative and it stops) and the position it then takes.
    std::array<std::int32_t, kVoices> eventAt;
    std::array<bool, kVoices> eventEnds;
    std::array<float, kVoices> eventPosition;
    std::int32_t nextEvent = count;
    // Each capture machine's state, phase, slot and the limits of its stages.
    struct Machine {
        std::int32_t state;
        float phase;
        Frame* grain;
        float periodEnd, grainEnd;
    };
    const auto machine = [this](std::size_t i) {
        const auto s = static_cast<std::size_t>(captureSlot[i]);
        return Machine{captureState[i], capturePhase[i], slot(s), sourcePeriod[s], captureEnd[s]};
    };
    Machine m0 = machine(0), m1 = machine(1);
    const float limit = captureLimit;

    // Between the frames that are stepped one by one, the frames in which nothing but the
    // clock, the positions and the capture writes move: each machine's phases from the frame
    // it was last planned at (the phase at the start of each frame) up to the frame its stage
    // ends, and the clock after each frame up to the frame a launch is due.
    alignas(16) float phaseAt[2][kRow];
    std::array<std::int32_t, 2> stageEndsAt;
    alignas(16) float clockAt[kRow];
    std::int32_t launchDueAt = count;
    const auto plan = [&](std::size_t i, const Machine& m, std::int32_t from) {
        if (m.state == kFirstPeriod || m.state == kTail) {
            phaseAt[i][from] = m.phase;
            const StageEnd ends = m.state == kFirstPeriod ? StageEnd{kHalfFrame, m.periodEnd, limit}
                                                          : StageEnd{0.0f, m.grainEnd, limit};
            stageEndsAt[i] =
                from + chainRun<Vex>(m.phase, 1.0f, &phaseAt[i][from + 1], count - from, ends);
        } else {
            // A start is stepped; an idle machine waits for the other to start it.
            stageEndsAt[i] = m.state == kStart ? from : count;
        }
    };
    const auto planClock = [&](std::int32_t from) {
        launchDueAt =
            from + chainRun<Vex>(clock, 1.0f, &clockAt[from], count - from, AtLeast{spacing});
    };

    const auto captured = [this](std::int32_t s) {
        return s == captureSlot[0] || s == captureSlot[1];
    };
    const auto follow = [&](std::size_t v) {
        const auto s = static_cast<std::size_t>(voiceSlot[v]);
        offset[v] = startOffset[s];
        frames[v] = static_cast<float>(grainLength[s]);
    };
    // Inlined, as is open below, so that in the VEX build it is built in that encoding too.
    const auto lookAhead = [&](std::size_t v, std::int32_t from) __attribute__((always_inline)) {
        float pos = position[v];
        const float off = offset[v], n = frames[v];
        std::int32_t t = from;
        if (rate >= 0.0f && off >= 0.0f) {
            // Moving forward from a position that is not negative, the voice can only end at
            // the grain's end.
            t = from +
                chainRun<Vex>(pos, rate, &positions[v][from], count - from, GrainEnd{off, n});
            if (t < count) {
                eventAt[v] = t;
                eventEnds[v] = true;
                eventPosition[v] = -1.0f;
                nextEvent = std::min(nextEvent, t);
                return;
            }
            eventAt[v] = count;
            eventPosition[v] = count > from ? positions[v][count - 1] : pos;
            return;
        }
        for (; t < count; ++t) {
            pos = pos + rate;
            const float x = pos + off;
            if (!(x >= 0.0f && x < n)) {
                eventAt[v] = t;
                eventEnds[v] = true;
                eventPosition[v] = -1.0f;
                nextEvent = std::min(nextEvent, t);
                return;
            }
            positions[v][t] = pos;
            if (!(pos >= 0.0f)) {
                eventAt[v] = t;
                eventEnds[v] = false;
                eventPosition[v] = pos;
                nextEvent = std::min(nextEvent, t);
                return;
            }
        }
        eventAt[v] = count;
        eventPosition[v] = pos;
    };
    // The voices whose grain is being captured, stepped frame by frame.
    std::uint32_t changing = 0;
    const auto open = [&](std::size_t v, std::int32_t t) __attribute__((always_inline)) {
        opened[v] = t;
        openSlot[v] = voiceSlot[v];
        renderNow[v] = captured(voiceSlot[v]);
        follow(v);
        if (renderNow[v]) {
            changing |= 1u << v;
        } else {
            lookAhead(v, t);
        }
    };
    const auto close = [&](std::size_t v, std::int32_t end) {
        if (end > opened[v]) {
            spans[static_cast<std::size_t>(spanCount++)] = {
                static_cast<std::int32_t>(v), openSlot[v], opened[v], end, renderNow[v]};
        }
    };
    // A span's samples alone, as the sums would take them (0 + sample adds like the sample).
    const auto renderSpan = [&](Span& span) {
        const auto v = static_cast<std::size_t>(span.voice);
        std::fill(&renderedL[v][span.first], &renderedL[v][span.end], 0.0f);
        std::fill(&renderedR[v][span.first], &renderedR[v][span.end], 0.0f);
        renderInto(span.slot, positions[v], span.first, span.end, renderedL[v], renderedR[v]);
        span.rendered = true;
    };

    // A frame of a grain's first period or tail that ends neither takes the quick way;
    // any other step goes as processFrame takes it.
    const auto quick = [limit](Machine& m, const Frame& in) {
        if (m.state != kFirstPeriod && m.state != kTail) {
            return m.state != kStart;
        }
        const float next = m.phase + 1.0f;
        const bool ends = m.state == kFirstPeriod
                              ? next + kHalfFrame >= m.periodEnd || next >= limit
                              : next >= m.grainEnd || next >= limit;
        if (ends) {
            return false;
        }
        m.grain[static_cast<std::size_t>(m.phase)] = in;
        m.phase = next;
        return true;
    };
    const auto step = [&](int i, const Frame& in) {
        captureState[0] = m0.state;
        capturePhase[0] = m0.phase;
        captureState[1] = m1.state;
        capturePhase[1] = m1.phase;
        const std::int32_t capturing0 = captureSlot[0], capturing1 = captureSlot[1];
        runCapture(i, in);
        m0 = machine(0);
        m1 = machine(1);
        // Start offsets and lengths of the slots being captured may have changed.
        for (std::uint32_t m = changing; m != 0; m &= m - 1) {
            follow(static_cast<std::size_t>(__builtin_ctz(m)));
        }
        if (captureSlot[0] != capturing0 || captureSlot[1] != capturing1) {
            // A machine moved on to a slot that no voice plays now, but that a voice may
            // have played earlier in this chunk: render that before the slot is written.
            for (std::int32_t n = 0; n < spanCount; ++n) {
                Span& span = spans[static_cast<std::size_t>(n)];
                if (!span.rendered && captured(span.slot)) {
                    renderSpan(span);
                }
            }
        }
    };
    std::uint32_t playing = 0;
    for (std::size_t v = 0; v < kVoices; ++v) {
        if (position[v] >= 0.0f) {
            playing |= 1u << v;
            open(v, 0);
        }
    }
    plan(0, m0, 0);
    plan(1, m1, 0);
    planClock(0);

    const std::uint32_t firstFrame = frameClock + 1;
    std::int32_t t = 0;
    for (;;) {
        // The quiet frames up to the next one that is stepped: the machines' writes, the
        // clock, and the positions already worked out.
        const std::int32_t quietEnd =
            changing != 0 ? t : std::min({nextEvent, stageEndsAt[0], stageEndsAt[1], launchDueAt});
        if (quietEnd > t) {
            for (Machine* m : {&m0, &m1}) {
                if (m->state == kFirstPeriod || m->state == kTail) {
                    const float* const phases = phaseAt[m == &m0 ? 0 : 1];
                    // A phase grows by one frame, or by two where a rounding at a power of two
                    // carries: when the frames run on one by one the writes are one copy.
                    const auto at = static_cast<std::int32_t>(phases[t]);
                    if (static_cast<std::int32_t>(phases[quietEnd - 1]) - at == quietEnd - 1 - t) {
                        std::copy(delayed + t, delayed + quietEnd, m->grain + at);
                    } else {
                        for (std::int32_t k = t; k < quietEnd; ++k) {
                            m->grain[static_cast<std::int32_t>(phases[k])] = delayed[k];
                        }
                    }
                    m->phase = phases[quietEnd];
                }
            }
            clock = clockAt[quietEnd - 1];
            t = quietEnd;
        }
        if (t >= count) {
            break;
        }

        const Frame in = delayed[t];
        takeNotes(t);
        // A machine's plan holds while it takes the quick way and the other one's step leaves
        // it alone (a step that changes the other machine starts it).
        const std::int32_t state0 = m0.state, state1 = m1.state;
        bool stepped0 = false, stepped1 = false;
        if (!quick(m0, in)) {
            frameClock = firstFrame + static_cast<std::uint32_t>(t);
            step(0, in);
            stepped0 = true;
        }
        if (!quick(m1, in)) {
            frameClock = firstFrame + static_cast<std::uint32_t>(t);
            step(1, in);
            stepped1 = true;
        }

        clock = clock + 1.0f;

        if (t == nextEvent) {
            nextEvent = count;
            for (std::uint32_t m = playing & ~changing; m != 0; m &= m - 1) {
                const auto v = static_cast<std::size_t>(__builtin_ctz(m));
                if (eventAt[v] == t) {
                    position[v] = eventPosition[v];
                    playing &= ~(1u << v);
                    if (eventEnds[v]) {
                        voiceSlot[v] = kFree;
                        close(v, t);
                    } else {
                        close(v, t + 1);
                    }
                } else {
                    nextEvent = std::min(nextEvent, eventAt[v]);
                }
            }
        }

        for (std::uint32_t m = changing; m != 0; m &= m - 1) {
            const auto v = static_cast<std::size_t>(__builtin_ctz(m));
            const float pos = position[v] + rate;
            position[v] = pos;
            const float x = pos + offset[v];
            if (!(x >= 0.0f && x < frames[v])) {
                position[v] = -1.0f;
                voiceSlot[v] = kFree;
                playing &= ~(1u << v);
                changing &= ~(1u << v);
                close(v, t);
                continue;
            }
            positions[v][t] = pos;
            const Frame sample = voiceSample<Vex>(static_cast<std::size_t>(voiceSlot[v]), pos, x);
            renderedL[v][t] = sample.left;
            renderedR[v][t] = sample.right;
            if (!(pos >= 0.0f)) {
                // Before its grain's start: skipped from the next frame on, and free to launch.
                playing &= ~(1u << v);
                changing &= ~(1u << v);
                close(v, t + 1);
            }
        }

        const bool due = clock >= spacing;
        if (due) {
            clock = spacing > 0.0f ? clock - spacing : 0.0f;
            for (std::size_t v = 0; v < kVoices; ++v) {
                // A playing voice's position is not negative, whether or not it is kept up.
                if (position[v] < 0.0f) {
                    position[v] = 0.0f;
                    voiceSlot[v] = lastGrain;
                    spacing = targetPeriod[static_cast<std::size_t>(lastGrain)];
                    noteLaunch(firstFrame + static_cast<std::uint32_t>(t), rate, base + t);
                    playing |= 1u << v;
                    open(v, t + 1);
                    break;
                }
            }
        }
        ++t;
        if (stepped0 || m0.state != state0) {
            plan(0, m0, t);
        }
        if (stepped1 || m1.state != state1) {
            plan(1, m1, t);
        }
        if (due) {
            planClock(t);
        }
    }
    takeNotes(count - 1);
    for (std::uint32_t m = playing; m != 0; m &= m - 1) {
        const auto v = static_cast<std::size_t>(__builtin_ctz(m));
        if ((changing & (1u << v)) == 0) {
            position[v] = eventPosition[v];
        }
        close(v, count);
    }
    frameClock = firstFrame + static_cast<std::uint32_t>(count) - 1;
    launchClock = clock;
    launchSpacing = spacing;
    voicePosition = position;
    captureState[0] = m0.state;
    capturePhase[0] = m0.phase;
    captureState[1] = m1.state;
    capturePhase[1] = m1.phase;

    if (inOnePiece) {
        static_assert(sizeof(Frame) == 2 * sizeof(float));
        interleave<Vex>(left, right, &line->left, count);
        delayWriteIndex += count;
        if (delayWriteIndex >= length) {
            delayWriteIndex = 0;
        }
    }

    // The sums, voice after voice as each frame adds them, in the outputs.
    std::fill_n(outLeft, count, 0.0f);
    std::fill_n(outRight, count, 0.0f);
    // In voice order; a voice's spans do not overlap, so their own order does not matter.
    std::array<std::int32_t, kVoices + kChunkFrames> order;
    for (std::int32_t i = 0; i < spanCount; ++i) {
        std::int32_t at = i;
        for (; at > 0 && spans[static_cast<std::size_t>(order[at - 1])].voice >
                             spans[static_cast<std::size_t>(i)].voice;
             --at) {
            order[static_cast<std::size_t>(at)] = order[static_cast<std::size_t>(at - 1)];
        }
        order[static_cast<std::size_t>(at)] = i;
    }
    for (std::int32_t i = 0; i < spanCount; ++i) {
        const Span& span = spans[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])];
        const auto voice = static_cast<std::size_t>(span.voice);
        if (span.rendered) {
            for (std::int32_t k = span.first; k < span.end; ++k) {
                outLeft[k] = addFor<Vex>(outLeft[k], renderedL[voice][k]);
                outRight[k] = addFor<Vex>(outRight[k], renderedR[voice][k]);
            }
        } else {
            renderInto(span.slot, positions[voice], span.first, span.end, outLeft, outRight);
        }
    }
}

void GrainShifter::processChunk(const float* left, const float* right, float* outLeft,
                                float* outRight, std::int32_t count, const NoteChange* changes,
                                std::int32_t changeCount, std::int32_t base) {
#ifdef HALVO_AVX_KERNELS
    if (eightWide) {
        processChunkVex(left, right, outLeft, outRight, count, changes, changeCount, base);
        return;
    }
#endif
    chunkBody<false>(left, right, outLeft, outRight, count, changes, changeCount, base);
}

#ifdef HALVO_AVX_KERNELS
HALVO_TARGET_AVX void GrainShifter::processChunkVex(const float* left, const float* right,
                                                    float* outLeft, float* outRight,
                                                    std::int32_t count, const NoteChange* changes,
                                                    std::int32_t changeCount, std::int32_t base) {
    chunkBody<true>(left, right, outLeft, outRight, count, changes, changeCount, base);
}
#endif

void GrainShifter::renderInto(std::int32_t slotIndex, const float* positions, std::int32_t first,
                              std::int32_t end, float* sumL, float* sumR) const {
    const auto s = static_cast<std::size_t>(slotIndex);
    const SpanGrain g{&slot(s)->left, startOffset[s], grainLength[s], fadeLength[s],
                      fadeOutStart[s]};
#ifdef HALVO_AVX_KERNELS
    if (eightWide) {
        render8(g, positions, first, end, sumL, sumR);
        return;
    }
#endif
#ifdef HALVO_SSE2_KERNELS
    render4(g, positions, first, end, sumL, sumR);
#else
    renderScalar(g, positions, first, end, sumL, sumR);
#endif
}

} // namespace halvo
