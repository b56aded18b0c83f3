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
    : grainStore(static_cast<std::size_t>(kSlots) * kSlotFrames, Frame{0.0f, 0.0f}) {}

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

inline GrainShifter::Frame GrainShifter::voiceSample(std::size_t s, float pos, float x) const {
    const std::int32_t n = grainLength[s];
    const auto j = static_cast<std::int32_t>(x);
    const Frame* const grain = slot(s);
    const Frame a = grain[static_cast<std::size_t>(j)];
    const Frame b = j + 1 < n ? grain[static_cast<std::size_t>(j) + 1] : Frame{0.0f, 0.0f};
    const float f = x - static_cast<float>(j);
    float sampleL = addInOrder((b.left - a.left) * f, a.left);
    float sampleR = addInOrder((b.right - a.right) * f, a.right);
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
        const Frame sample = voiceSample(s, pos, x);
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
// mask ? a : b, lane by lane.
inline __m128 select4(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// The samples at frames t to t + 3.
inline void samples4(const SpanGrain& g, const float* positions, std::int32_t t, __m128& outL,
                     __m128& outR) {
    const __m128 pos = _mm_loadu_ps(positions + t);
    const __m128 x = _mm_add_ps(pos, _mm_set1_ps(g.offset));
    const __m128i whole = _mm_cvttps_epi32(x);
    const __m128 f = _mm_sub_ps(x, _mm_cvtepi32_ps(whole));
    alignas(16) std::int32_t j[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(j), whole);
    // Each lane's frames j and j + 1: (aL, aR, bL, bR).
    const __m128 m0 = _mm_loadu_ps(g.frames + 2 * static_cast<std::ptrdiff_t>(j[0]));
    const __m128 m1 = _mm_loadu_ps(g.frames + 2 * static_cast<std::ptrdiff_t>(j[1]));
    const __m128 m2 = _mm_loadu_ps(g.frames + 2 * static_cast<std::ptrdiff_t>(j[2]));
    const __m128 m3 = _mm_loadu_ps(g.frames + 2 * static_cast<std::ptrdiff_t>(j[3]));
    const __m128 lo01 = _mm_unpacklo_ps(m0, m1), hi01 = _mm_unpackhi_ps(m0, m1);
    const __m128 lo23 = _mm_unpacklo_ps(m2, m3), hi23 = _mm_unpackhi_ps(m2, m3);
    const __m128 hasNext = _mm_castsi128_ps(_mm_cmplt_epi32(whole, _mm_set1_epi32(g.length - 1)));
    const __m128 aL = _mm_movelh_ps(lo01, lo23);
    const __m128 aR = _mm_movehl_ps(lo23, lo01);
    const __m128 bL = _mm_and_ps(_mm_movelh_ps(hi01, hi23), hasNext);
    const __m128 bR = _mm_and_ps(_mm_movehl_ps(hi23, hi01), hasNext);
    __m128 sampleL = addInOrder(_mm_mul_ps(_mm_sub_ps(bL, aL), f), aL);
    __m128 sampleR = addInOrder(_mm_mul_ps(_mm_sub_ps(bR, aR), f), aR);
    const __m128 fade = _mm_set1_ps(g.fade);
    const __m128 fadingIn = _mm_cmplt_ps(pos, fade);
    const __m128 in = _mm_div_ps(pos, fade);
    sampleL = select4(fadingIn, _mm_mul_ps(sampleL, in), sampleL);
    sampleR = select4(fadingIn, _mm_mul_ps(sampleR, in), sampleR);
    const __m128 fadingOut = _mm_cmpgt_ps(pos, _mm_set1_ps(g.fadeOutStart));
    const __m128 out = _mm_div_ps(_mm_sub_ps(_mm_set1_ps(static_cast<float>(g.length)), pos), fade);
    outL = select4(fadingOut, _mm_mul_ps(sampleL, out), sampleL);
    outR = select4(fadingOut, _mm_mul_ps(sampleR, out), sampleR);
}

// renderScalar four frames at a time, the last few frames one at a time.
void render4(const SpanGrain& g, const float* positions, std::int32_t first, std::int32_t end,
             float* sumL, float* sumR) {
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

void GrainShifter::processChunk(const float* left, const float* right, float* outLeft,
                                float* outRight, std::int32_t count, const NoteChange* changes,
                                std::int32_t changeCount, std::int32_t base) {
    // The chunk's note changes.
    std::int32_t change = 0;
    while (change < changeCount && changes[change].frame < base) {
        ++change;
    }
    const std::int32_t length = std::clamp(delayLength.load(std::memory_order_relaxed),
                                           std::int32_t{1}, std::int32_t{kDelayFrames});
    const float rate = formantRatio.load(std::memory_order_relaxed);
    playbackRate = rate;

    // The delayed frames first: the delay line is read and written by nothing else.
    std::array<Frame, kChunkFrames> delayed;
    const bool inOnePiece = delayWriteIndex + count <= length;
    if (inOnePiece) {
        // The chunk's frames of the line in one piece.
        Frame* const line = &delayLine[static_cast<std::size_t>(delayWriteIndex)];
        std::copy_n(line, count, delayed.begin());
        for (std::int32_t t = 0; t < count; ++t) {
            line[t] = Frame{left[t], right[t]};
        }
        delayWriteIndex += count;
        if (delayWriteIndex >= length) {
            delayWriteIndex = 0;
        }
    }
    for (std::int32_t t = inOnePiece ? count : 0; t < count; ++t) {
        auto& cell = delayLine[static_cast<std::size_t>(delayWriteIndex)];
        delayed[static_cast<std::size_t>(t)] = cell;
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
    alignas(32) float positions[kVoices][kChunkFrames];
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

    const auto captured = [this](std::int32_t s) {
        return s == captureSlot[0] || s == captureSlot[1];
    };
    const auto follow = [&](std::size_t v) {
        const auto s = static_cast<std::size_t>(voiceSlot[v]);
        offset[v] = startOffset[s];
        frames[v] = static_cast<float>(grainLength[s]);
    };
    const auto lookAhead = [&](std::size_t v, std::int32_t from) {
        float pos = position[v];
        const float off = offset[v], n = frames[v];
        std::int32_t t = from;
        if (rate >= 0.0f && off >= 0.0f) {
            // Moving forward from a position that is not negative, the voice can only end at
            // the grain's end.
            for (; t < count; ++t) {
                const float next = pos + rate;
                if (!(next + off < n)) {
                    break;
                }
                pos = next;
                positions[v][t] = pos;
            }
            if (t < count) {
                eventAt[v] = t;
                eventEnds[v] = true;
                eventPosition[v] = -1.0f;
                nextEvent = std::min(nextEvent, t);
                return;
            }
            eventAt[v] = count;
            eventPosition[v] = pos;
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
    const auto open = [&](std::size_t v, std::int32_t t) {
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

    const std::uint32_t firstFrame = frameClock + 1;
    for (std::int32_t t = 0; t < count; ++t) {
        const Frame in = delayed[static_cast<std::size_t>(t)];
        while (change < changeCount && changes[change].frame == base + t) {
            sourceNote = changes[change].sourceNote;
            targetNote = changes[change].targetNote;
            ++change;
        }
        if (!quick(m0, in)) {
            frameClock = firstFrame + static_cast<std::uint32_t>(t);
            step(0, in);
        }
        if (!quick(m1, in)) {
            frameClock = firstFrame + static_cast<std::uint32_t>(t);
            step(1, in);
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
            const Frame sample = voiceSample(static_cast<std::size_t>(voiceSlot[v]), pos, x);
            renderedL[v][t] = sample.left;
            renderedR[v][t] = sample.right;
            if (!(pos >= 0.0f)) {
                // Before its grain's start: skipped from the next frame on, and free to launch.
                playing &= ~(1u << v);
                changing &= ~(1u << v);
                close(v, t + 1);
            }
        }

        if (clock >= spacing) {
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
    }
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

    // The sums, voice after voice as each frame adds them.
    alignas(32) float sumL[kChunkFrames] = {};
    alignas(32) float sumR[kChunkFrames] = {};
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
            for (std::int32_t t = span.first; t < span.end; ++t) {
                sumL[t] = addInOrder(sumL[t], renderedL[voice][t]);
                sumR[t] = addInOrder(sumR[t], renderedR[voice][t]);
            }
        } else {
            renderInto(span.slot, positions[voice], span.first, span.end, sumL, sumR);
        }
    }
    std::copy_n(sumL, count, outLeft);
    std::copy_n(sumR, count, outRight);
}

void GrainShifter::renderInto(std::int32_t slotIndex, const float* positions, std::int32_t first,
                              std::int32_t end, float* sumL, float* sumR) const {
    const auto s = static_cast<std::size_t>(slotIndex);
    const SpanGrain g{&slot(s)->left, startOffset[s], grainLength[s], fadeLength[s],
                      fadeOutStart[s]};
#ifdef HALVO_SSE2_KERNELS
    render4(g, positions, first, end, sumL, sumR);
#else
    renderScalar(g, positions, first, end, sumL, sumR);
#endif
}

} // namespace halvo
