// The leaky AMDF pitch detector: lag table, low-pass, the four-wide accumulator loop and the
// once-per-millisecond estimate.
#include "PitchDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#include <xmmintrin.h>
#define HALVO_DETECTOR_SSE2 1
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

PitchDetector::PitchDetector() = default;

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

float PitchDetector::filterIntoHistory(float x, std::int32_t& written) {
    // A sample that is not a number or infinite would stay in the filter state and the
    // accumulators for good; the analysis takes it as silence.
    if (!std::isfinite(x)) {
        x = 0.0f;
    }
    float y = ((b1 * x1 + b2 * x2) + b0 * x) - a1 * y1 - a2 * y2;
    if (std::isfinite(y)) {
        x2 = x1;
        y2 = y1;
        x1 = x;
        y1 = y;
    } else {
        // Finite samples near the float limit can overflow the filter: start it afresh.
        y = 0.0f;
        x1 = x2 = y1 = y2 = 0.0f;
    }
    const std::int32_t w = historyIndex;
    history[static_cast<std::size_t>(w)] = y;
    if (w == 0) {
        history[kHistorySize] = y;
    }
    historyIndex = (w + 1) & kHistoryMask;
    written = w;
    return y;
}

void PitchDetector::pushSample(float x) {
#ifdef HALVO_DETECTOR_SSE2
    std::int32_t w = 0;
    const float y = filterIntoHistory(x, w);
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
    std::int32_t w = 0;
    const float y = filterIntoHistory(x, w);
    for (std::size_t k = 0; k < kCandidates; ++k) {
        const std::uint32_t j =
            static_cast<std::uint32_t>(w) - static_cast<std::uint32_t>(lagInt[k]);
        const float a = history[ringIndex(j)];
        const float b = history[ringIndex(j - 1u)];
        const float delayed = (b - a) * lagFrac[k] + a;
        accumulators[k] = (accumulators[k] + std::fabs(y - delayed)) * decay;
    }
}

float PitchDetector::estimate(std::int32_t& voiced) {
    const auto acc = [this](std::int32_t i) { return accumulators[static_cast<std::size_t>(i)]; };

    // Scan.
    std::int32_t best = 2;
    float min = kNoMinimum;
    float sum = 0.0f;
    for (std::int32_t k = kFirstScanned; k <= kLastScanned; ++k) {
        if (acc(k) < min) {
            min = acc(k);
            best = k;
        }
        sum += acc(k);
    }
    float mean = sum * kPerScanned;
    if (!std::isfinite(mean) || !std::isfinite(acc(0)) || !std::isfinite(acc(kCandidates - 1))) {
        // An overflowed sum would never leak away: start the accumulators afresh, which ends
        // this estimate in the rejection below.
        accumulators.fill(0.0f);
        best = kFirstScanned;
        min = 0.0f;
        mean = 0.0f;
    }

    // Harmonic check: is the true fundamental h times higher than the best candidate?
    for (const auto& group : kHarmonicGroups) {
        if (group[0] == 0) {
            break;
        }
        float groupSum = 0.0f;
        std::int32_t count = 0;
        std::int32_t last = best;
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
        const bool accepted = previousIndex > 0 && std::abs(last - previousIndex) < kNearPrevious
                                  ? mean - avg > 0.0f
                                  : mean - avg > kStrictHarmonicShare * (mean - min);
        if (accepted) {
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

    previousIndex = best;
    voiced = 1;

    // Rejection: the held estimate stands.
    if (best <= kFirstScanned || best >= kLastScanned || min > kRejectShare * mean ||
        mean < kSilentMean) {
        voiced = 0;
        previousIndex = -1;
        return smoothedSemitones + kLowestNote;
    }

    // Weak voicing: reported unvoiced, but the estimate goes on.
    if (min > kWeakShare * mean || mean < kWeakMean) {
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
    accumulators.fill(0.0f);
    smoothedSemitones = kRestingSemitones;
}

} // namespace halvo
