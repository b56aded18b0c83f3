// The Precise engine's resynthesis: the input ring, pitch-mark placement by waveform
// similarity, output marks and the grains launched on them, and the overlap-add.
#include "PreciseShifter.h"

#include "SimdSupport.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace halvo {

namespace {
constexpr float kSearchShare = 0.1f;       // a mark is looked for within 10 % of the period
constexpr int kSegmentTerms = 64;          // products per candidate spacing, about
constexpr float kContinuity = 0.1f;        // the spacing before is kept unless this much worse
constexpr double kLongestContinuity = 0.4; // octaves between the spacing kept and the period
constexpr double kHalfSpacings = 1.5;      // a grain lasts at most three output periods
constexpr double kReachScale = 2.5;  // going down, a grain blends the periods within 2.5 of its own
constexpr double kMiddleShare = 0.5; // an output period's pitch is taken about its middle
constexpr double kMiddleMostSeconds = 0.0045; // and at most this far after its start
constexpr float kPoorMatch = 0.5f; // a best match worse than this keeps the tracker's period
constexpr double kGrainCapSeconds = 0.0116; // longest half grain
constexpr double kUnvoicedSeconds = 0.004;  // grain spacing where nothing is voiced
constexpr double kLeadShare = 2.0;          // a grain starts this share of the last half early
constexpr double kLeadFrames = 32.0;
constexpr double kHorizonShare = 0.25; // marks reach this share of a period past the blend
constexpr double kLowestTargetHz = 30.0;
constexpr double kHighestTargetHz = 4000.0;
constexpr int kWindowSteps = 1024;        // the Hann window's table
constexpr double kHannMeanSquare = 0.375; // of the window over its length
constexpr double kMostLevel = 2.0;        // the most a grain is raised to keep the level

struct WindowTable {
    std::array<float, kWindowSteps + 2> values{};
    WindowTable() {
        for (int i = 0; i <= kWindowSteps + 1; ++i) {
            const double x = std::min(i, kWindowSteps) / static_cast<double>(kWindowSteps);
            values[static_cast<std::size_t>(i)] =
                static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * x));
        }
    }
    // The window at u / half in [-1, 1].
    float at(float v) const {
        const float x = (v + 1.0f) * (0.5f * kWindowSteps);
        if (!(x > 0.0f && x < static_cast<float>(kWindowSteps))) {
            return 0.0f;
        }
        const auto i = static_cast<std::int32_t>(x);
        const float f = x - static_cast<float>(i);
        const float a = values[static_cast<std::size_t>(i)];
        return a + (values[static_cast<std::size_t>(i) + 1] - a) * f;
    }
};
const WindowTable kWindow;
} // namespace

void PreciseShifter::setSampleRate(std::int32_t rate) {
    sampleRate = static_cast<float>(std::max<std::int32_t>(rate, 1000));
    const double scale = static_cast<double>(sampleRate) / kReferenceRate;
    // The delay scales with the rate from 1,800 frames at 44.1 kHz, never below 1,800, and
    // leaves the ring room for the longest grain read behind the output.
    delayFrames =
        std::clamp(static_cast<std::int32_t>(std::lround(kDelay * scale)), kDelay, kRingFrames / 2);
    // A grain and its lead fit the output sum.
    grainCap = std::min(static_cast<float>(kGrainCapSeconds * sampleRate),
                        static_cast<float>(kSumFrames / 4));
    unvoicedSpacing = static_cast<float>(kUnvoicedSeconds * sampleRate);
    frame = 0;
    clear();
}

void PreciseShifter::clear() {
    ring.fill(Frame{0.0f, 0.0f});
    sum.fill(Frame{0.0f, 0.0f});
    lastHalf = grainCap;
    markHead = 0;
    markCount = 1;
    marks[0] = Mark{static_cast<double>(frame - delayFrames), 0};
    nextOutputMark = static_cast<double>(frame - delayFrames);
    onPulse = false;
    markDue = -1e300;
    launchDue = -1e300;
}

float PreciseShifter::noteOfPeriod(double period) const {
    return static_cast<float>(
        69.0 + 12.0 * std::log2(static_cast<double>(sampleRate) / (period * referencePitch)));
}

// A grain is read in chunks of kChunk output frames from an origin on a multiple of four: each
// chunk finds its place in every analysed period in double precision once, and its frames step
// from there in single precision, so that four frames at a time take the same steps.
PreciseShifter::GrainSpan PreciseShifter::span(const Voice& v, double now) const {
    GrainSpan g;
    g.first = std::max(static_cast<std::int64_t>(std::floor(v.centre - v.half)),
                       static_cast<std::int64_t>(now) + 1);
    g.last = std::min(static_cast<std::int64_t>(std::ceil(v.centre + v.half)),
                      static_cast<std::int64_t>(now) + kSumFrames - 4);
    g.origin = g.first & ~std::int64_t{3};
    g.inverse = 1.0f / v.half;
    return g;
}

void PreciseShifter::chunkStart(const Voice& v, std::int64_t c, ChunkStart& out) const {
    out.u = static_cast<float>(static_cast<double>(c) - v.centre);
    for (std::int32_t k = 0; k < v.sources; ++k) {
        const double at = v.from[static_cast<std::size_t>(k)] +
                          static_cast<double>(out.u) * static_cast<double>(v.rate);
        auto i = static_cast<std::int64_t>(at);
        if (at < static_cast<double>(i)) {
            --i; // rounded towards zero: one below for a negative time
        }
        out.base[static_cast<std::size_t>(k)] = i;
        out.offset[static_cast<std::size_t>(k)] = static_cast<float>(at - static_cast<double>(i));
    }
}

void PreciseShifter::addGrainReference(const Voice& v, double now) {
    const GrainSpan g = span(v, now);
    ChunkStart c;
    for (std::int64_t n = g.first; n <= g.last; ++n) {
        const std::int64_t j = (n - g.origin) % kChunk;
        if (n == g.first || j == 0) {
            chunkStart(v, n - j, c);
        }
        const auto step = static_cast<float>(j);
        const float w = kWindow.at((c.u + step) * g.inverse);
        Frame s{0.0f, 0.0f};
        for (std::int32_t k = 0; k < v.sources; ++k) {
            const float q = c.offset[static_cast<std::size_t>(k)] + step * v.rate;
            const auto i = static_cast<std::int32_t>(q);
            const float f = q - static_cast<float>(i);
            const std::int64_t at = c.base[static_cast<std::size_t>(k)] + i;
            const Frame a =
                ring[static_cast<std::size_t>(static_cast<std::uint64_t>(at) & (kRingFrames - 1))];
            const Frame b = ring[static_cast<std::size_t>(static_cast<std::uint64_t>(at + 1) &
                                                          (kRingFrames - 1))];
            const float share = v.weight[static_cast<std::size_t>(k)];
            s.left = s.left + share * (a.left + (b.left - a.left) * f);
            s.right = s.right + share * (a.right + (b.right - a.right) * f);
        }
        Frame& out =
            sum[static_cast<std::size_t>(static_cast<std::uint64_t>(n) & (kSumFrames - 1))];
        out.left = out.left + w * s.left;
        out.right = out.right + w * s.right;
    }
}

void PreciseShifter::addGrain(const Voice& v, double now) {
#ifdef HALVO_SSE2_KERNELS
    if (!useVector) {
        addGrainReference(v, now);
        return;
    }
    // Four output frames at a time, each lane taking the scalar steps in the scalar order; the
    // frames of the first and last four outside the grain add nothing (a cell of the sum is
    // never -0, so adding +0 leaves its bits).
    const GrainSpan g = span(v, now);
    ChunkStart c;
    const __m128 lanes = _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f);
    alignas(16) std::int32_t index[4];
    alignas(16) float u[4];
    for (std::int64_t n = g.origin; n <= g.last; n += 4) {
        const std::int64_t j = (n - g.origin) % kChunk;
        if (j == 0) {
            chunkStart(v, n, c);
        }
        const __m128 step = _mm_add_ps(_mm_set1_ps(static_cast<float>(j)), lanes);
        _mm_store_ps(u, _mm_mul_ps(_mm_add_ps(_mm_set1_ps(c.u), step), _mm_set1_ps(g.inverse)));
        __m128 w =
            _mm_set_ps(kWindow.at(u[3]), kWindow.at(u[2]), kWindow.at(u[1]), kWindow.at(u[0]));
        const __m128i frameIndex = _mm_add_epi32(
            _mm_set1_epi32(static_cast<std::int32_t>(n - g.first)), _mm_set_epi32(3, 2, 1, 0));
        const __m128i inside = _mm_and_si128(
            _mm_cmpgt_epi32(frameIndex, _mm_set1_epi32(-1)),
            _mm_cmplt_epi32(frameIndex,
                            _mm_set1_epi32(static_cast<std::int32_t>(g.last - g.first + 1))));
        w = _mm_and_ps(w, _mm_castsi128_ps(inside));
        const __m128 rate = _mm_set1_ps(v.rate);
        __m128 sumL = _mm_setzero_ps();
        __m128 sumR = _mm_setzero_ps();
        for (std::int32_t k = 0; k < v.sources; ++k) {
            const __m128 q = _mm_add_ps(_mm_set1_ps(c.offset[static_cast<std::size_t>(k)]),
                                        _mm_mul_ps(step, rate));
            const __m128i i = _mm_cvttps_epi32(q);
            const __m128 f = _mm_sub_ps(q, _mm_cvtepi32_ps(i));
            _mm_store_si128(reinterpret_cast<__m128i*>(index), i);
            const std::int64_t base = c.base[static_cast<std::size_t>(k)];
            const auto load = [&](int lane) {
                return _mm_loadu_ps(
                    &ring[static_cast<std::size_t>(static_cast<std::uint64_t>(base + index[lane]) &
                                                   (kRingFrames - 1))]
                         .left);
            };
            __m128 r0 = load(0), r1 = load(1), r2 = load(2), r3 = load(3);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3); // a.left, a.right, b.left, b.right by lane
            const __m128 share = _mm_set1_ps(v.weight[static_cast<std::size_t>(k)]);
            sumL = _mm_add_ps(sumL,
                              _mm_mul_ps(share, _mm_add_ps(r0, _mm_mul_ps(_mm_sub_ps(r2, r0), f))));
            sumR = _mm_add_ps(sumR,
                              _mm_mul_ps(share, _mm_add_ps(r1, _mm_mul_ps(_mm_sub_ps(r3, r1), f))));
        }
        const __m128 l = _mm_mul_ps(w, sumL);
        const __m128 r = _mm_mul_ps(w, sumR);
        float* out =
            &sum[static_cast<std::size_t>(static_cast<std::uint64_t>(n) & (kSumFrames - 1))].left;
        _mm_store_ps(out, _mm_add_ps(_mm_load_ps(out), _mm_unpacklo_ps(l, r)));
        _mm_store_ps(out + 4, _mm_add_ps(_mm_load_ps(out + 4), _mm_unpackhi_ps(l, r)));
    }
#else
    addGrainReference(v, now);
#endif
}

bool PreciseShifter::placeMark(std::int64_t newest) {
    Mark& last = marks[static_cast<std::size_t>(markHead)];
    const double a = last.at;
    const PreciseTracker::Estimate e = tracker.at(a);
    double next = a + unvoicedSpacing;
    bool voiced = false;
    if (e.voiced != 0) {
        const float period = e.period;
        const auto a0 = static_cast<std::int64_t>(std::llround(a));
        const double previous =
            a - marks[static_cast<std::size_t>((markHead - 1 + kMarks) % kMarks)].at;
        // A spacing a little away from the tracker's period may go on; one near a multiple of
        // it would repeat as well and lock the marks an octave low, so the tracker decides.
        const double apart = std::fabs(std::log2(previous / period));
        const bool continues = markCount > 1 && previousVoiced && onPulse &&
                               std::fabs(previous - period) > kSearchShare * period &&
                               apart < kLongestContinuity;
        const double longest = continues ? std::max<double>(period, previous) : period;
        // The longest spacing bestSpacing tries, and its neighbour.
        const auto hi = static_cast<std::int64_t>(longest * (1.0 + 1.25 * kSearchShare)) + 3;
        const auto half = std::max<std::int32_t>(2, static_cast<std::int32_t>(0.5f * period));
        if (a0 + hi + half >= newest) {
            return false; // the period after this mark has not arrived yet
        }
        voiced = true;
        if (!onPulse) {
            // A voiced stretch begins: the next mark goes on the highest peak of a period.
            std::int64_t peak = a0 + 1;
            const auto span = static_cast<std::int64_t>(period);
            for (std::int64_t i = a0 + 2; i <= a0 + span; ++i) {
                if (y(i) > y(peak)) {
                    peak = i;
                }
            }
            next = static_cast<double>(peak);
            voiced = false; // the stretch up to the first pulse is not a period
            onPulse = true;
        } else {
            // The spacing at which the next period best repeats the one before this mark,
            // near the tracker's period or, when it matches about as well, near the spacing
            // before: a track does not jump on one doubtful estimate.
            float score = 1.0f;
            double spacing = bestSpacing(a0, period, half, score);
            if (continues) {
                float kept = 1.0f;
                const double held = bestSpacing(a0, static_cast<float>(previous), half, kept);
                if (kept < score + kContinuity) {
                    spacing = held;
                    score = kept;
                }
            }
            if (score >= kPoorMatch) {
                spacing = period; // nothing repeats clearly: the tracker's period stands
            }
            next = a + spacing;
        }
    } else {
        onPulse = false;
    }
    previousVoiced = voiced;
    last.voiced = voiced ? 1 : 0;
    markHead = (markHead + 1) % kMarks;
    markCount = std::min(markCount + 1, kMarks);
    marks[static_cast<std::size_t>(markHead)] = Mark{next, 0};
    return true;
}

float PreciseShifter::match(std::int64_t at, std::int32_t spacing, std::int32_t half) const {
    // Two sums side by side, over alternate terms, so that an addition waits for the one two
    // terms back.
    const std::int32_t step = std::max<std::int32_t>(1, 2 * half / kSegmentTerms);
    float d0 = 0.0f, d1 = 0.0f, e0 = 0.0f, e1 = 0.0f;
    std::int32_t j = -half;
    for (; j + step < half; j += 2 * step) {
        const float p0 = y(at + j);
        const float q0 = y(at + spacing + j);
        const float p1 = y(at + j + step);
        const float q1 = y(at + spacing + j + step);
        d0 = d0 + (p0 - q0) * (p0 - q0);
        e0 = e0 + (p0 * p0 + q0 * q0);
        d1 = d1 + (p1 - q1) * (p1 - q1);
        e1 = e1 + (p1 * p1 + q1 * q1);
    }
    if (j < half) {
        const float p = y(at + j);
        const float q = y(at + spacing + j);
        d0 = d0 + (p - q) * (p - q);
        e0 = e0 + (p * p + q * q);
    }
    const float d = d0 + d1;
    const float energy = e0 + e1;
    return energy > 0.0f ? d / energy : 1.0f;
}

double PreciseShifter::bestSpacing(std::int64_t at, float period, std::int32_t half,
                                   float& score) const {
    // Coarse steps over the whole reach, then every spacing about the best one, refined by a
    // parabola through its neighbours.
    const auto reach = std::max<std::int32_t>(2, static_cast<std::int32_t>(kSearchShare * period));
    const auto centre = static_cast<std::int32_t>(std::lround(period));
    const std::int32_t coarse = std::max<std::int32_t>(1, reach / 6);
    std::int32_t best = centre;
    float bestScore = match(at, centre, half);
    for (std::int32_t t = std::max(centre - reach, 2); t <= centre + reach; t += coarse) {
        const float m = match(at, t, half);
        if (m < bestScore) {
            bestScore = m;
            best = t;
        }
    }
    const std::int32_t around = best;
    for (std::int32_t t = std::max(around - coarse + 1, 2); t < around + coarse; ++t) {
        const float m = match(at, t, half);
        if (m < bestScore) {
            bestScore = m;
            best = t;
        }
    }
    score = bestScore;
    double spacing = best;
    if (best > 2) {
        const float l = match(at, best - 1, half);
        const float r = match(at, best + 1, half);
        const float curve = l - 2.0f * bestScore + r;
        if (curve > 0.0f) {
            spacing += std::clamp(0.5f * (l - r) / curve, -0.5f, 0.5f);
        }
    }
    return spacing;
}

void PreciseShifter::launch(double at) {
    // The newest mark not after the grain's place, and the one after it.
    std::int32_t back = 0;
    while (back + 1 < markCount &&
           marks[static_cast<std::size_t>((markHead - back + kMarks) % kMarks)].at > at) {
        ++back;
    }
    const Mark& first = marks[static_cast<std::size_t>((markHead - back + kMarks) % kMarks)];
    const Mark& second = marks[static_cast<std::size_t>((markHead - back + 1 + kMarks) % kMarks)];
    const float rate = std::clamp(formantRatio, 0.25f, 4.0f);

    Voice grain;
    grain.centre = at;
    grain.rate = rate;
    double spacing = unvoicedSpacing;
    if (back > 0 && first.at <= at && first.voiced != 0) {
        const double period = second.at - first.at;
        // The output period follows the tracker's median period, steadier than one analysed
        // period, about the middle of the output period that starts here (found from the one
        // at the grain's place); a held key or the robot note sets it outright.
        double sourcePeriod = period;
        for (int pass = 0; pass < 2; ++pass) {
            const PreciseTracker::Estimate near = tracker.at(
                pass == 0 ? at
                          : at + std::min(kMiddleShare * spacing, kMiddleMostSeconds * sampleRate));
            sourcePeriod = near.voiced != 0 ? static_cast<double>(near.period) : period;
            const float source = noteOfPeriod(sourcePeriod);
            const float target = steering.keyHeld ? steering.keyNote
                                 : steering.robot ? steering.robotNote + steering.offset
                                                  : source + steering.offset;
            const double factor = std::exp2((static_cast<double>(target) - source) / 12.0);
            spacing = std::clamp(sourcePeriod / factor, sampleRate / kHighestTargetHz,
                                 sampleRate / kLowestTargetHz);
            if (pass == 0) {
                grain.half = std::min({static_cast<float>(sourcePeriod) / rate,
                                       static_cast<float>(kHalfSpacings * spacing), grainCap});
            }
        }
        // The grain blends the analysed periods about its place, each weighted by its
        // nearness over the longer of the two periods: going down, each output period then
        // carries what the input periods it spans have in common.
        const double reach = spacing > period ? kReachScale * spacing : period;
        const double lastRead = static_cast<double>(newestFrame) - grain.half * rate - 1.0;
        float total = 0.0f;
        grain.sources = 0;
        for (std::int32_t k = std::min(back + kSources / 2, markCount - 1);
             k >= 1 && grain.sources < kSources; --k) {
            const Mark& m = marks[static_cast<std::size_t>((markHead - k + 1 + kMarks) % kMarks)];
            const Mark& m0 = marks[static_cast<std::size_t>((markHead - k + kMarks) % kMarks)];
            const double distance = std::fabs(m.at - at);
            if (m0.voiced == 0 || distance >= reach || m.at > lastRead) {
                continue; // only marks that end a voiced period, near enough, fully arrived
            }
            const auto w = static_cast<float>(1.0 - distance / reach);
            grain.from[static_cast<std::size_t>(grain.sources)] = m.at;
            grain.weight[static_cast<std::size_t>(grain.sources)] = w;
            total += w;
            ++grain.sources;
        }
        if (grain.sources == 0) {
            grain.from[0] = first.at;
            grain.weight[0] = 1.0f;
            grain.sources = 1;
            total = 1.0f;
        }
        // The voice keeps its level where the grains leave gaps (going down): a Hann grain of
        // half length h carries 0.75 h frames of the input's power, and one comes every
        // spacing frames.
        const auto level = static_cast<float>(
            std::clamp(std::sqrt(spacing / (2.0 * kHannMeanSquare * std::max(1.0f, grain.half))),
                       1.0, kMostLevel));
        for (std::int32_t k = 0; k < grain.sources; ++k) {
            grain.weight[static_cast<std::size_t>(k)] =
                grain.weight[static_cast<std::size_t>(k)] / total * level;
        }
    } else {
        // Nothing voiced: a grain of the input about its own place, overlapping to unity.
        grain.from[0] = at;
        grain.weight[0] = 1.0f;
        grain.sources = 1;
        grain.half = unvoicedSpacing;
    }
    // A grain launched late (its half longer than the one before it by more than the lead)
    // is shortened to what is left, so that its window stays whole.
    grain.half = std::max(1.0f, std::min(grain.half, static_cast<float>(at - launchTime)));
    addGrain(grain, launchTime);
    nextOutputMark = at + spacing;
    lastSpacing = spacing;
    lastHalf = grain.half;
}

double PreciseShifter::markReach() const {
    // Marks far enough ahead for every grain that starts by now and its later period.
    const Mark& head = marks[static_cast<std::size_t>(markHead)];
    const Mark& before = marks[static_cast<std::size_t>((markHead - 1 + kMarks) % kMarks)];
    const double recent =
        markCount > 1 && before.voiced != 0 ? head.at - before.at : tracker.longestPeriod();
    return grainCap + kHorizonShare * recent + std::max(recent, lastSpacing);
}

void PreciseShifter::advance(std::int64_t newest, double now) {
    if (now > markDue) {
        const double horizon = now + markReach();
        for (int guard = 0; guard < 8 && marks[static_cast<std::size_t>(markHead)].at < horizon;
             ++guard) {
            if (!placeMark(newest)) {
                break;
            }
        }
        markDue = marks[static_cast<std::size_t>(markHead)].at - markReach();
    }
    if (now >= launchDue) {
        // A grain is launched a little more than the last one's half before its centre.
        const double lead = std::min<double>(grainCap, kLeadShare * lastHalf + kLeadFrames);
        for (int guard = 0; guard < 8 && nextOutputMark - lead <= now; ++guard) {
            launch(nextOutputMark);
        }
        launchDue =
            nextOutputMark - std::min<double>(grainCap, kLeadShare * lastHalf + kLeadFrames);
        markDue = marks[static_cast<std::size_t>(markHead)].at - markReach();
    }
}

} // namespace halvo
