// The leaky AMDF pitch detector: lag table, low-pass, the accumulator loops (per sample four
// candidates at a time, per block four or eight candidates by as many samples) and the
// once-per-millisecond estimate.
#include "PitchDetector.h"

#include "PitchDetectorRuns.h"
#include "SimdSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#ifdef HALVO_SSE2_KERNELS
#include <emmintrin.h>
#include <xmmintrin.h>
#define HALVO_DETECTOR_SSE2 1
#endif

// The eight-wide kernel (PitchDetectorAvx.cpp) is chosen at run time where it is built.
#ifdef HALVO_AVX_KERNELS
#define HALVO_DETECTOR_AVX 1
#endif

namespace halvo {

namespace {

constexpr double kSemitonesBelowReference = 31.0; // note 38 lies 31 semitones below note 69
constexpr double kStepsPerOctave = 24.0;          // candidates are a quarter tone apart
constexpr double kLowPassOmegaHz = 1256.637;      // 2 pi x 200 Hz
constexpr float kResponsiveSpan = 0.2f;           // seconds added at responsiveness 0
constexpr float kFastestTimeConstant = 0.03f;     // seconds at responsiveness 1
constexpr double kLeakPerTimeConstant = 0.1;      // the leak reaches 10 % after one time constant

constexpr int kFirstScanned = 1; // candidates 0 and 95 take part in neither scan nor mean
constexpr int kLastScanned = 94;
constexpr float kNoMinimum = 1e10f;
constexpr float kPerScanned = 0.010638298f; // 1 / 94
constexpr std::int32_t kNearPrevious = 48;  // candidate steps: two octaves
constexpr float kStrictHarmonicShare = 0.85f;
constexpr float kRejectShare = 0.6f;
constexpr float kSilentMean = 0.0001f;
constexpr float kWeakShare = 0.3f;
constexpr float kWeakMean = 0.01f;
constexpr float kStepSemitones = 0.5f;
constexpr float kLeanScale = 0.25f;
constexpr float kBias = 0.0024f;
constexpr float kLeanBias = 0.0053f;
constexpr float kSmoothing = 0.1f;

inline std::size_t ringIndex(std::uint32_t i) {
    return static_cast<std::size_t>(i & static_cast<std::uint32_t>(PitchDetector::kHistoryMask));
}

} // namespace

PitchDetector::PitchDetector() : eightWide(avxKernelsUsable()) {}

void PitchDetector::setSampleRate(std::int32_t rate) {
    sampleRate = rate;

    // Lag table, in double precision: L(k) = rate / f(k), f(k) a quarter tone above f(k - 1).
    const double step = std::pow(10.0, std::log10(2.0) / kStepsPerOctave);
    double f =
        std::pow(2.0, -kSemitonesBelowReference / 12.0) * static_cast<double>(referencePitch);
    for (int k = 0; k < kCandidates; ++k) {
        const double q = static_cast<double>(rate) / f;
        const float whole = std::trunc(static_cast<float>(q));
        lagInt[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(whole);
        lagFrac[static_cast<std::size_t>(k)] = static_cast<float>(q - static_cast<double>(whole));
        f = f * step;
    }

    // A read at forward distance 1..n-1 from the sample being written would, in a run of n
    // filtered first, see a sample from later in the run instead of the one 16,384 before it.
    longestRun = kRunFrames;
    for (const std::int32_t lag : lagInt) {
        const std::uint32_t newer = ringIndex(0u - static_cast<std::uint32_t>(lag));
        const std::uint32_t older = ringIndex(newer - 1u);
        for (const std::uint32_t ahead : {newer, older}) {
            if (ahead != 0 && ahead < static_cast<std::uint32_t>(longestRun)) {
                longestRun = static_cast<std::int32_t>(ahead);
            }
        }
    }

    setTimeConstant((1.0f - responsiveness) * kResponsiveSpan + kFastestTimeConstant);

    // A 200 Hz low-pass with Q = 1; the state is left alone.
    const double omega = kLowPassOmegaHz / static_cast<double>(rate);
    const double alpha = std::sin(omega) * 0.5;
    const double g = 1.0 / (1.0 + alpha);
    const double cosine = std::cos(omega);
    b0 = static_cast<float>((1.0 - cosine) * g * 0.5);
    b2 = b0;
    b1 = static_cast<float>((1.0 - cosine) * g);
    a1 = static_cast<float>(-2.0 * cosine * g);
    a2 = static_cast<float>((1.0 - alpha) * g);
}

void PitchDetector::setTimeConstant(float seconds) {
    timeConstant = seconds;
    decay = static_cast<float>(
        std::pow(10.0, std::log(kLeakPerTimeConstant) /
                           (static_cast<double>(sampleRate) * static_cast<double>(seconds))));
}

#ifdef HALVO_DETECTOR_SSE2
namespace {
// Whether all eight floats from v are finite: none has the all-ones exponent.
inline bool allFinite8(const float* v) {
    const __m128i exponent = _mm_set1_epi32(0x7f800000);
    const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)), exponent);
    const __m128i b =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 4)), exponent);
    return _mm_movemask_epi8(
               _mm_or_si128(_mm_cmpeq_epi32(a, exponent), _mm_cmpeq_epi32(b, exponent))) == 0;
}
} // namespace
#endif

inline __attribute__((always_inline)) void PitchDetector::filterRun(const float* x,
                                                                    std::int32_t count) {
    // Coefficients and state in locals: the history stores cannot then be taken for writes to
    // them, and the state stays in registers over a run.
    const float c0 = b0, c1 = b1, c2 = b2, d1 = a1, d2 = a2;
    float in1 = x1, in2 = x2, out1 = y1, out2 = y2;
    const std::int32_t w0 = historyIndex;
    std::int32_t w = w0;
    // Each sample completes the slope from the one before it.
    float before = history[static_cast<std::size_t>((w0 - 1) & kHistoryMask)];
    std::int32_t n = 0;
#ifdef HALVO_DETECTOR_SSE2
    // Eight samples at a time while they and the filter's outputs are finite and the ring does
    // not wrap: the inputs' part of each output four samples at a time, the outputs' own part
    // one by one, the slopes four at a time; every step with the operands, in the order, of the
    // sample-by-sample loop below, which takes over from the first eight that are not so.
    const __m128 k0 = _mm_set1_ps(c0), k1 = _mm_set1_ps(c1), k2 = _mm_set1_ps(c2);
    while (n + 8 <= count && w >= 1 && w + 8 <= kHistorySize && allFinite8(x + n)) {
        const __m128 a = _mm_loadu_ps(x + n), b = _mm_loadu_ps(x + n + 4);
        // The inputs one and two samples back: (in1, a0, a1, a2), (in2, in1, a0, a1), then
        // (a3, b0, b1, b2), (a2, a3, b0, b1).
        const __m128 older = _mm_unpacklo_ps(_mm_set_ss(in2), _mm_set_ss(in1));
        const __m128 back1a = _mm_shuffle_ps(_mm_shuffle_ps(older, a, _MM_SHUFFLE(0, 0, 1, 1)), a,
                                             _MM_SHUFFLE(2, 1, 2, 0));
        const __m128 back2a = _mm_shuffle_ps(older, a, _MM_SHUFFLE(1, 0, 1, 0));
        const __m128 back1b = _mm_shuffle_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 3, 3)), b,
                                             _MM_SHUFFLE(2, 1, 2, 0));
        const __m128 back2b = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 3, 2));
        alignas(16) float inputs[8];
        _mm_store_ps(inputs, _mm_add_ps(_mm_add_ps(_mm_mul_ps(k1, back1a), _mm_mul_ps(k2, back2a)),
                                        _mm_mul_ps(k0, a)));
        _mm_store_ps(inputs + 4,
                     _mm_add_ps(_mm_add_ps(_mm_mul_ps(k1, back1b), _mm_mul_ps(k2, back2b)),
                                _mm_mul_ps(k0, b)));
        float* const out = history.data() + w;
        const float kept1 = out1, kept2 = out2;
        for (std::int32_t i = 0; i < 8; ++i) {
            const float y = inputs[i] - d1 * out1 - d2 * out2;
            out[i] = y;
            out2 = out1;
            out1 = y;
        }
        // An output that is not finite makes every later one so (its product with either
        // coefficient is infinite or not a number, and so is a difference with such a term):
        // the last tells for all eight.
        if (!std::isfinite(out1)) {
            // An overflow: the loop below takes these eight again, from the state before them.
            out1 = kept1;
            out2 = kept2;
            break;
        }
        in1 = x[n + 7];
        in2 = x[n + 6];
        before = out1;
        w += 8;
        n += 8;
    }
    // The slopes of the samples filtered so and of the one before them, four at a time, once
    // the outputs' stores are done (a vector read right after them would wait for them).
    for (std::int32_t j = w0 - 1; j < w - 1; j += 4) {
        _mm_storeu_ps(&slope[static_cast<std::size_t>(j)],
                      _mm_sub_ps(_mm_loadu_ps(&history[static_cast<std::size_t>(j)]),
                                 _mm_loadu_ps(&history[static_cast<std::size_t>(j + 1)])));
    }
    w &= kHistoryMask;
#endif
    for (; n < count; ++n) {
        // A sample that is not a number or infinite would stay in the filter state and the
        // accumulators for good; the analysis takes it as silence.
        float in = x[n];
        if (!std::isfinite(in)) {
            in = 0.0f;
        }
        float y = ((c1 * in1 + c2 * in2) + c0 * in) - d1 * out1 - d2 * out2;
        if (std::isfinite(y)) {
            in2 = in1;
            out2 = out1;
            in1 = in;
            out1 = y;
        } else {
            // Finite samples near the float limit can overflow the filter: start it afresh.
            y = 0.0f;
            in1 = in2 = out1 = out2 = 0.0f;
        }
        history[static_cast<std::size_t>(w)] = y;
        slope[static_cast<std::size_t>((w - 1) & kHistoryMask)] = before - y;
        before = y;
        w = (w + 1) & kHistoryMask;
    }
    x1 = in1;
    x2 = in2;
    y1 = out1;
    y2 = out2;
    historyIndex = w;
    if (count <= 0) {
        return;
    }
    // The last sample's slope, to the oldest one in the ring, until the next sample replaces it.
    const auto last = static_cast<std::size_t>((w - 1) & kHistoryMask);
    slope[last] = before - history[last + 1 == kHistorySize ? 0 : last + 1];
    // The copies past the ring of what the run wrote at the ring's start: its samples and the
    // slopes from the one before it on.
    if (w0 > kRunFrames && w0 + count <= kHistorySize) {
        return;
    }
    for (std::int32_t i = -1; i < count; ++i) {
        const auto at = static_cast<std::size_t>((w0 + i) & kHistoryMask);
        if (at < kRunFrames) {
            if (i >= 0) {
                history[kHistorySize + at] = history[at];
            }
            slope[kHistorySize + at] = slope[at];
        }
    }
}

void PitchDetector::filterIntoHistory(const float* x, std::int32_t count) {
#ifdef HALVO_DETECTOR_AVX
    if (eightWide) {
        filterIntoHistoryVex(x, count);
        return;
    }
#endif
    filterRun(x, count);
}

#ifdef HALVO_DETECTOR_AVX
HALVO_TARGET_AVX void PitchDetector::filterIntoHistoryVex(const float* x, std::int32_t count) {
    filterRun(x, count);
}
#endif

void PitchDetector::pushSample(float x) {
#ifdef HALVO_DETECTOR_SSE2
    const std::int32_t w = historyIndex;
    filterIntoHistory(&x, 1);
    const float y = history[static_cast<std::size_t>(w)];
    // For each candidate the pair (older, newer) starts at (w - lag - 1) mod 16384.
    const __m128i older = _mm_set1_epi32(w - 1);
    const __m128i mask = _mm_set1_epi32(kHistoryMask);
    const __m128 yv = _mm_set1_ps(y);
    const __m128 decayv = _mm_set1_ps(decay);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 none = _mm_setzero_ps();
    alignas(16) std::uint32_t start[4];
    const auto pair = [this](std::uint32_t i) {
        return reinterpret_cast<const __m64*>(&history[i]);
    };
    for (std::size_t k = 0; k < kCandidates; k += 4) {
        const __m128i lag = _mm_load_si128(reinterpret_cast<const __m128i*>(&lagInt[k]));
        _mm_store_si128(reinterpret_cast<__m128i*>(start),
                        _mm_and_si128(_mm_sub_epi32(older, lag), mask));
        // (b0, a0, b1, a1) and (b2, a2, b3, a3), then a = newer samples, b = older ones.
        const __m128 p01 = _mm_loadh_pi(_mm_loadl_pi(none, pair(start[0])), pair(start[1]));
        const __m128 p23 = _mm_loadh_pi(_mm_loadl_pi(none, pair(start[2])), pair(start[3]));
        const __m128 a = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 b = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 delayed =
            _mm_add_ps(_mm_mul_ps(_mm_sub_ps(b, a), _mm_load_ps(&lagFrac[k])), a);
        const __m128 difference = _mm_and_ps(_mm_sub_ps(yv, delayed), magnitude);
        const __m128 sum = _mm_add_ps(_mm_load_ps(&accumulators[k]), difference);
        _mm_store_ps(&accumulators[k], _mm_mul_ps(sum, decayv));
    }
#else
    pushSampleReference(x);
#endif
}

void PitchDetector::pushSampleReference(float x) {
    const std::int32_t w = historyIndex;
    filterIntoHistory(&x, 1);
    const float y = history[static_cast<std::size_t>(w)];
    for (std::size_t k = 0; k < kCandidates; ++k) {
        const std::uint32_t j =
            static_cast<std::uint32_t>(w) - static_cast<std::uint32_t>(lagInt[k]);
        const float a = history[ringIndex(j)];
        const float b = history[ringIndex(j - 1u)];
        const float delayed = (b - a) * lagFrac[k] + a;
        accumulators[k] = (accumulators[k] + std::fabs(y - delayed)) * decay;
    }
}

void PitchDetector::pushBlock(const float* x, std::int32_t count, const std::int32_t* stops,
                              std::int32_t stopCount, StopHandler atStop, void* context) {
    RunStops due{stops, stops + (stops != nullptr ? stopCount : 0), 0, atStop, context, this};
    while (count > 0) {
        const std::int32_t run = std::min(count, longestRun);
        due.aim();
        pushRun(x, run, due);
        x += run;
        count -= run;
        due.base += run;
    }
}

namespace {

#ifdef HALVO_DETECTOR_SSE2
// The block kernels. A run (never longer than longestRun) is filtered into the ring first;
// candidate k then reads its older samples from start[k] = (w0 - lag - 1) mod 16384 on, the
// slopes (older - newer) at the same places and the newer samples one further, and the run's
// own samples lie from w0 on: the copies past the ring keep each of these side by side. The
// differences are taken across a few samples at a time, each tile of candidates by samples is
// transposed, and the leaky sums run across candidates in time order: the scalar steps for
// every candidate and sample, in their order, so the same bits. The differences of all
// candidates over a tile's samples are taken before the sums, so that these independent steps
// keep the processor busy while each group's sums wait on one another.
//
// The difference is taken as delayed - y; its magnitude is that of y - delayed bit for bit:
// y is always finite, rounding to nearest is symmetric, both orders give +0 for equal values,
// and both pass on the NaN that delayed may hold.

constexpr std::size_t kGroups = PitchDetector::kCandidates / 4;

// Four samples of one candidate: |y - (slope x fraction + newer)|.
inline __m128 differences4(const float* slope, const float* newer, __m128 fraction, __m128 y,
                           __m128 magnitude) {
    const __m128 delayed =
        _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(slope), fraction), _mm_loadu_ps(newer));
    return _mm_and_ps(_mm_sub_ps(delayed, y), magnitude);
}

// The differences of all candidates at eight samples from t, transposed to vectors of four
// candidates per sample; each fraction is loaded once for the eight.
inline void differencesAt8x4(const float* h, const float* sl, const std::int32_t* start,
                             const float* y, const float (*fraction)[4], std::ptrdiff_t t,
                             __m128 (*d)[8]) {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 y0 = _mm_loadu_ps(y + t);
    const __m128 y1 = _mm_loadu_ps(y + t + 4);
    h += t + 1;
    sl += t;
    for (std::size_t g = 0; g < kGroups; ++g) {
        const std::size_t k = 4 * g;
        const std::int32_t* s = start + k;
        const __m128 f0 = _mm_load_ps(fraction[k]);
        const __m128 f1 = _mm_load_ps(fraction[k + 1]);
        const __m128 f2 = _mm_load_ps(fraction[k + 2]);
        const __m128 f3 = _mm_load_ps(fraction[k + 3]);
        __m128 d0 = differences4(sl + s[0], h + s[0], f0, y0, magnitude);
        __m128 d1 = differences4(sl + s[1], h + s[1], f1, y0, magnitude);
        __m128 d2 = differences4(sl + s[2], h + s[2], f2, y0, magnitude);
        __m128 d3 = differences4(sl + s[3], h + s[3], f3, y0, magnitude);
        _MM_TRANSPOSE4_PS(d0, d1, d2, d3);
        d[g][0] = d0;
        d[g][1] = d1;
        d[g][2] = d2;
        d[g][3] = d3;
        d0 = differences4(sl + s[0] + 4, h + s[0] + 4, f0, y1, magnitude);
        d1 = differences4(sl + s[1] + 4, h + s[1] + 4, f1, y1, magnitude);
        d2 = differences4(sl + s[2] + 4, h + s[2] + 4, f2, y1, magnitude);
        d3 = differences4(sl + s[3] + 4, h + s[3] + 4, f3, y1, magnitude);
        _MM_TRANSPOSE4_PS(d0, d1, d2, d3);
        d[g][4] = d0;
        d[g][5] = d1;
        d[g][6] = d2;
        d[g][7] = d3;
    }
}

// The leaky sums over steps from to end (0 <= from < end <= 8) of those samples, a step at a
// time across twelve groups, so that each chain waits only on its own previous step.
inline void sumDifferences4(const __m128 (*d)[8], __m128* sum, std::ptrdiff_t from,
                            std::ptrdiff_t end, __m128 decay) {
    for (std::size_t half = 0; half < kGroups; half += kGroups / 2) {
        for (std::ptrdiff_t n = from; n < end; ++n) {
#pragma GCC unroll 12
            for (std::size_t g = half; g < half + kGroups / 2; ++g) {
                sum[g] = _mm_mul_ps(_mm_add_ps(sum[g], d[g][n]), decay);
            }
        }
    }
}

// Four candidates by eight samples at a time.
void accumulateRun4(const float* h, const float* sl, const std::int32_t* start, const float* y,
                    const float* lagFrac, float* acc, float decay, std::int32_t count,
                    PitchDetector::RunStops& stops) {
    alignas(16) float fraction[PitchDetector::kCandidates][4];
    for (std::size_t k = 0; k < PitchDetector::kCandidates; ++k) {
        _mm_store_ps(fraction[k], _mm_set1_ps(lagFrac[k]));
    }
    const __m128 decayv = _mm_set1_ps(decay);
    __m128 d[kGroups][8];
    __m128 sum[kGroups];
    for (std::size_t g = 0; g < kGroups; ++g) {
        sum[g] = _mm_load_ps(acc + 4 * g);
    }
    for (std::ptrdiff_t t = 0; t < count; t += 8) {
        // The differences past the run are not used.
        differencesAt8x4(h, sl, start, y, fraction, t, d);
        const std::ptrdiff_t steps = std::min<std::ptrdiff_t>(8, count - t);
        std::ptrdiff_t n = 0;
        while (stops.next - t <= steps) {
            const std::ptrdiff_t at = stops.next - t;
            if (n < at) {
                sumDifferences4(d, sum, n, at, decayv);
            }
            n = at;
            for (std::size_t g = 0; g < kGroups; ++g) {
                _mm_store_ps(acc + 4 * g, sum[g]);
            }
            stops.reached();
            for (std::size_t g = 0; g < kGroups; ++g) {
                sum[g] = _mm_load_ps(acc + 4 * g);
            }
        }
        if (n < steps) {
            sumDifferences4(d, sum, n, steps, decayv);
        }
    }
    for (std::size_t g = 0; g < kGroups; ++g) {
        _mm_store_ps(acc + 4 * g, sum[g]);
    }
}
#endif

} // namespace

void PitchDetector::pushRun(const float* x, std::int32_t count, RunStops& stops) {
#ifdef HALVO_DETECTOR_SSE2
    // The run is filtered into the ring ahead of its differences (up to the tile after the
    // first stop's, the rest at the stops); its candidates then read only samples written
    // before it or by it, none that it overwrites (longestRun).
    const std::int32_t w0 = historyIndex;
    stops.x = x;
    stops.count = count;
    stops.filtered = stops.filteredFor(stops.next);
    filterIntoHistory(x, stops.filtered);
    alignas(16) std::int32_t start[kCandidates];
    for (std::size_t k = 0; k < kCandidates; ++k) {
        start[k] = static_cast<std::int32_t>(
            ringIndex(static_cast<std::uint32_t>(w0) - static_cast<std::uint32_t>(lagInt[k]) - 1u));
    }
    const float* h = history.data();
#ifdef HALVO_DETECTOR_AVX
    if (eightWide) {
        detail::accumulateRun8(h, slope.data(), start, h + w0, lagFrac.data(), accumulators.data(),
                               decay, count, stops);
        return;
    }
#endif
    accumulateRun4(h, slope.data(), start, h + w0, lagFrac.data(), accumulators.data(), decay,
                   count, stops);
#else
    // Each sample filtered as it comes: the stops find nothing left to filter.
    stops.x = x;
    stops.count = count;
    stops.filtered = count;
    for (std::int32_t n = 0; n < count; ++n) {
        pushSampleReference(x[n]);
        while (stops.next == n + 1) {
            stops.reached();
        }
    }
#endif
}

void PitchDetector::scanMinimumReference(std::int32_t& best, float& min) const {
    for (std::int32_t k = kFirstScanned; k <= kLastScanned; ++k) {
        const float a = accumulators[static_cast<std::size_t>(k)];
        if (a < min) {
            min = a;
            best = k;
        }
    }
}

void PitchDetector::scanMinimum(std::int32_t& best, float& min, float* sum) const {
#ifdef HALVO_DETECTOR_SSE2
    // The smallest value four lanes at a time, then the first candidate that holds it: the
    // lowest index wins a tie, as in the scan one by one. A value that is not a number never
    // wins there; the estimate starts afresh whenever one is present, so the vector minimum
    // need not follow it.
    static_assert(kFirstScanned == 1 && kLastScanned == kCandidates - 2);
    const float* a = accumulators.data();
    // Four minima and four sums side by side over 1..80, then 81..92; 93 and 94 remain.
    __m128 low0 = _mm_loadu_ps(a + kFirstScanned), low1 = _mm_loadu_ps(a + 5);
    __m128 low2 = _mm_loadu_ps(a + 9), low3 = _mm_loadu_ps(a + 13);
    __m128 s0 = low0, s1 = low1, s2 = low2, s3 = low3;
    const auto take = [](__m128& low, __m128& s, __m128 v) {
        low = _mm_min_ps(low, v);
        s = _mm_add_ps(s, v);
    };
    for (std::size_t k = 17; k + 16 <= kLastScanned + 1; k += 16) {
        take(low0, s0, _mm_loadu_ps(a + k));
        take(low1, s1, _mm_loadu_ps(a + k + 4));
        take(low2, s2, _mm_loadu_ps(a + k + 8));
        take(low3, s3, _mm_loadu_ps(a + k + 12));
    }
    take(low0, s0, _mm_loadu_ps(a + 81));
    take(low1, s1, _mm_loadu_ps(a + 85));
    take(low2, s2, _mm_loadu_ps(a + 89));
    if (sum != nullptr) {
        __m128 t = _mm_add_ps(_mm_add_ps(s0, s1), _mm_add_ps(s2, s3));
        t = _mm_add_ps(t, _mm_shuffle_ps(t, t, _MM_SHUFFLE(1, 0, 3, 2)));
        t = _mm_add_ps(t, _mm_shuffle_ps(t, t, _MM_SHUFFLE(2, 3, 0, 1)));
        *sum = (_mm_cvtss_f32(t) + a[kLastScanned - 1]) + a[kLastScanned];
    }
    __m128 low = _mm_min_ps(_mm_min_ps(low0, low1), _mm_min_ps(low2, low3));
    low = _mm_min_ps(low, _mm_shuffle_ps(low, low, _MM_SHUFFLE(1, 0, 3, 2)));
    low = _mm_min_ps(low, _mm_shuffle_ps(low, low, _MM_SHUFFLE(2, 3, 0, 1)));
    float smallest = _mm_cvtss_f32(low);
    smallest = std::min(smallest, std::min(a[kLastScanned - 1], a[kLastScanned]));
    if (!(smallest < min)) {
        return;
    }
    const __m128 target = _mm_set1_ps(smallest);
    for (std::int32_t k = kFirstScanned; k + 4 <= kLastScanned + 1; k += 4) {
        const int hits = _mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(a + k), target));
        if (hits != 0) {
            best = k + __builtin_ctz(static_cast<unsigned>(hits));
            min = smallest;
            return;
        }
    }
    best = a[kLastScanned - 1] == smallest ? kLastScanned - 1 : kLastScanned;
    min = smallest;
#else
    if (sum != nullptr) {
        *sum = std::numeric_limits<float>::quiet_NaN(); // no sum of its own: no bounds
    }
    scanMinimumReference(best, min);
#endif
}

namespace {

// Bounds for the scanned accumulators' sum in order from their sum in another order, quick:
// they are never negative, so each sum lies within 93 units in the last place of the float
// format (93 x 2^-24) of the exact one, and the two within 1.2e-5 of each other, relative to the
// quick one; 2^-15 covers the rounding of the bounds too. Below 2^-100 that step would lose
// bits, and far up the sums could overflow: false there, and where one is not a number.
inline bool sumBounds(float quick, float& lo, float& hi) {
    constexpr float kTiny = 0x1p-100f;
    constexpr float kLarge = 0x1p126f;
    constexpr float kRelative = 0x1p-15f;
    if (quick == 0.0f) {
        lo = hi = 0.0f; // every term is zero, so the sum in order is too
        return true;
    }
    if (!(quick >= kTiny && quick <= kLarge)) {
        return false;
    }
    lo = quick - quick * kRelative;
    hi = quick + quick * kRelative;
    return true;
}

// A comparison whose operands are known only to lie within bounds: it holds for every value
// within them, for none, or it cannot be told.
enum class Verdict { No, Yes, Unsure };

// a > b, for a anywhere in [aLo, aHi] and b anywhere in [bLo, bHi].
inline Verdict greater(float aLo, float aHi, float bLo, float bHi) {
    if (aLo > bHi) {
        return Verdict::Yes;
    }
    if (aHi <= bLo) {
        return Verdict::No;
    }
    return Verdict::Unsure;
}

// a || b: it holds where either holds, and does not where neither does.
inline Verdict either(Verdict a, Verdict b) {
    if (a == Verdict::Yes || b == Verdict::Yes) {
        return Verdict::Yes;
    }
    return a == Verdict::No && b == Verdict::No ? Verdict::No : Verdict::Unsure;
}

} // namespace

float PitchDetector::inOrderSum() const {
    float sum = 0.0f;
    for (std::int32_t k = kFirstScanned; k <= kLastScanned; ++k) {
        sum = addInOrder(sum, accumulators[static_cast<std::size_t>(k)]);
    }
    return sum;
}

bool PitchDetector::choose(float meanLo, float meanHi, Choice& c) const {
    const auto acc = [this](std::int32_t i) { return accumulators[static_cast<std::size_t>(i)]; };
    std::int32_t best = c.best;
    float min = c.min;

    // Harmonic check: is the true fundamental h times higher than the best candidate?
    // Unrolled, the table's offsets are constants in the code.
#pragma GCC unroll 11
    for (const auto& group : kHarmonicGroups) {
        if (group[0] == 0) {
            break;
        }
        float groupSum = 0.0f;
        std::int32_t count = 0;
        std::int32_t last = best;
#pragma GCC unroll 4
        for (const std::int32_t offset : group) {
            const std::int32_t i = best + offset;
            last = i;
            if (i <= 0 || i >= kCandidates - 1) {
                break;
            }
            if (offset == 0) {
                continue;
            }
            groupSum += acc(i);
            ++count;
        }
        if (count == 0) {
            continue;
        }
        const float avg = groupSum / static_cast<float>(count);
        const Verdict accepted =
            previousIndex > 0 && std::abs(last - previousIndex) < kNearPrevious
                ? greater(meanLo - avg, meanHi - avg, 0.0f, 0.0f)
                : greater(meanLo - avg, meanHi - avg, kStrictHarmonicShare * (meanLo - min),
                          kStrictHarmonicShare * (meanHi - min));
        if (accepted == Verdict::Unsure) {
            return false;
        }
        if (accepted == Verdict::Yes) {
            best += group[0];
            min = acc(best);
            break;
        }
    }

    // Refinement to the local minimum.
    while (best < kCandidates - 1 && acc(best + 1) < min) {
        ++best;
        min = acc(best);
    }
    while (best > kFirstScanned && acc(best - 1) < min) {
        --best;
        min = acc(best);
    }

    // Rejection, and weak voicing.
    const Verdict rejected =
        either(best <= kFirstScanned || best >= kLastScanned ? Verdict::Yes : Verdict::No,
               either(greater(min, min, kRejectShare * meanLo, kRejectShare * meanHi),
                      greater(kSilentMean, kSilentMean, meanLo, meanHi)));
    const Verdict weak = either(greater(min, min, kWeakShare * meanLo, kWeakShare * meanHi),
                                greater(kWeakMean, kWeakMean, meanLo, meanHi));
    if (rejected == Verdict::Unsure || (rejected == Verdict::No && weak == Verdict::Unsure)) {
        return false;
    }
    c.best = best;
    c.min = min;
    c.rejected = rejected == Verdict::Yes;
    c.weak = weak == Verdict::Yes;
    return true;
}

float PitchDetector::estimate(std::int32_t& voiced) {
    const auto acc = [this](std::int32_t i) { return accumulators[static_cast<std::size_t>(i)]; };

    // Scan.
    Choice c{2, kNoMinimum, false, false};
    float quick = 0.0f;
    scanMinimum(c.best, c.min, &quick);

    // The mean (the scanned accumulators' sum in order, times 1 / 94) enters only comparisons.
    // They are first made with bounds for it, from a sum taken in any order, and only where one
    // falls within them is the sum taken in order.
    float lo = 0.0f, hi = 0.0f;
    if (exactMean || !sumBounds(quick, lo, hi)) {
        lo = hi = inOrderSum();
    }
    float meanLo = lo * kPerScanned, meanHi = hi * kPerScanned;
    if (!std::isfinite(meanHi) || !std::isfinite(acc(0)) || !std::isfinite(acc(kCandidates - 1))) {
        // An overflowed sum would never leak away: start the accumulators afresh, which ends
        // this estimate in the rejection below.
        accumulators.fill(0.0f);
        c.best = kFirstScanned;
        c.min = 0.0f;
        meanLo = meanHi = 0.0f;
    }
    if (!choose(meanLo, meanHi, c)) {
        const float mean = inOrderSum() * kPerScanned;
        choose(mean, mean, c); // with the mean itself every comparison is told
    }
    std::int32_t best = c.best;
    const float min = c.min;

    previousIndex = best;
    voiced = 1;

    // Rejection: the held estimate stands.
    if (c.rejected) {
        voiced = 0;
        previousIndex = -1;
        return smoothedSemitones + kLowestNote;
    }

    // Weak voicing: reported unvoiced, but the estimate goes on.
    if (c.weak) {
        voiced = 0;
    }

    // Interpolation: s above 1 when the minimum leans toward the higher candidate.
    const float dl = acc(best - 1) - min;
    const float dr = acc(best + 1) - min;
    float s = 1.0f;
    if (dl > dr) {
        s = (dl - dr) / dl + 1.0f;
    }
    if (dr > dl) {
        s = 1.0f - (dr - dl) / dr;
    }
    const float e = s < 1.0f ? s * kLeanBias : (2.0f - s) * kLeanBias;
    const float raw =
        static_cast<float>(best) * kStepSemitones + (s * kLeanScale - kBias - e) - kLeanScale;

    // Smoothing.
    smoothedSemitones = smoothedSemitones + (raw - smoothedSemitones) * kSmoothing;
    return smoothedSemitones + kLowestNote;
}

void PitchDetector::clear() {
    history.fill(0.0f);
    slope.fill(0.0f);
    accumulators.fill(0.0f);
    smoothedSemitones = kRestingSemitones;
}

} // namespace halvo
