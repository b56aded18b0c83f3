// The Precise engine's pitch tracker: low-pass and decimation, the windowed squared difference
// kept as partial sums per block, the normalised difference, the choice of lag with its octave
// guards, and the median look-up by time.
#include "PreciseTracker.h"

#include "SimdSupport.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#ifdef HALVO_AVX_KERNELS
#include <immintrin.h>
#endif

namespace halvo {

namespace {
constexpr float kThreshold = 0.25f;    // the first dip under this is the period
constexpr float kVoicedBelow = 0.9f;   // voiced while the chosen dip stays under this
constexpr float kOnsetBelow = 0.6f;    // and becomes voiced only under this
constexpr float kSilentEnergy = 1e-9f; // mean square of the low-passed input (-90 dB)
constexpr float kQuietShare = 0.001f;  // and at least this share of the recent peak (-30 dB)
constexpr float kPeakFall = 0.9997f;   // the peak halves in about two seconds
constexpr float kDoubleShare = 0.8f;   // a dip at twice the lag this much deeper wins
constexpr float kDoubleMargin = 0.05f; // and at least this much, so clean periods stay
constexpr float kNearDeepest = 0.1f;
constexpr float kRippleShare = 0.2f;       // a dip this close to the deepest one counts
constexpr float kHoldTolerance = 0.12f;    // a dip within 12 % of the held lag continues it
constexpr float kHoldMargin = 0.15f;       // ... when it is at most this much worse
constexpr std::int32_t kJumpPatience = 25; // estimates a jump must last to be believed
constexpr std::int32_t kHoldMemory = 30;   // estimates after which an unvoiced gap forgets
constexpr std::int32_t kHoldSettled = 10;  // estimates a new track lasts before it is held
constexpr float kHeldFollow = 0.3f;        // the held lag follows the track this fast
constexpr float kRegisterClear = 0.2f;     // estimates this clear tell the voice's register
constexpr float kRegisterFall = 0.999f;    // which follows the last second or so of them
constexpr float kRegisterReady = 50.0f;    // and is used once this many have been heard
// The fourth-order Butterworth low-pass delays low frequencies by this over its angular cutoff.
constexpr double kFilterDelayScale = 2.6131259;

// Lowpass biquad (bilinear transform) of quality q.
void designLowPass(float& b0, float& b1, float& b2, float& a1, float& a2, double fc, double rate,
                   double q) {
    const double w = 2.0 * std::numbers::pi * fc / rate;
    const double alpha = std::sin(w) / (2.0 * q);
    const double c = std::cos(w);
    const double a0 = 1.0 + alpha;
    b0 = static_cast<float>((1.0 - c) * 0.5 / a0);
    b1 = static_cast<float>((1.0 - c) / a0);
    b2 = b0;
    a1 = static_cast<float>(-2.0 * c / a0);
    a2 = static_cast<float>((1.0 - alpha) / a0);
}

float octaveDistance(float a, float b) {
    return std::fabs(std::log2(a / b));
}
} // namespace

PreciseTracker::PreciseTracker() : useEightWide(avxKernelsUsable()) {
    setSampleRate(44100);
}

void PreciseTracker::setSampleRate(std::int32_t rate) {
    sampleRate = std::max<std::int32_t>(rate, 1000);
    factor = static_cast<std::int32_t>(
        std::ceil(static_cast<double>(sampleRate) / static_cast<double>(kDecimatedRate)));
    factor = std::max<std::int32_t>(factor, 1);
    const double decimated = static_cast<double>(sampleRate) / factor;
    maxLag =
        std::min<std::int32_t>(static_cast<std::int32_t>(decimated / kLowestHz), kLagCapacity - 2);
    minLag = std::max<std::int32_t>(static_cast<std::int32_t>(decimated / kHighestHz), 2);
    const double fc = std::min(static_cast<double>(kCutoffHz), 0.35 * decimated);
    // The second stage runs one frame behind the first (see push).
    filterDelay = kFilterDelayScale * sampleRate / (2.0 * std::numbers::pi * fc) + 1.0;
    designLowPass(stage1.b0, stage1.b1, stage1.b2, stage1.a1, stage1.a2, fc, sampleRate, 0.5411961);
    designLowPass(stage2.b0, stage2.b1, stage2.b2, stage2.a1, stage2.a2, fc, sampleRate, 1.3065630);
    framesPushed = 0;
    phase = 0;
    clear();
    stage1.x1 = stage1.x2 = stage1.y1 = stage1.y2 = 0.0f;
    stage2.x1 = stage2.x2 = stage2.y1 = stage2.y2 = 0.0f;
    firstStage = 0.0f;
}

void PreciseTracker::clear() {
    ring.fill(0.0f);
    for (auto& b : blocks) {
        b.fill(0.0f);
    }
    current.fill(0.0f);
    fullBlocks.fill(0.0f);
    filteredRing.fill(0.0f);
    blockFill = 0;
    blockIndex = 0;
    blocksFilled = 0;
    newest = -1;
    recordCount = 0;
    heldLag = 0.0f;
    sinceVoiced = kHoldMemory;
    jumpRun = 0;
    heldRun = 0;
    previousVoiced = 0;
    peakEnergy = 0.0f;
    registerLog = 0.0f;
    registerWeight = 0.0f;
}

void PreciseTracker::pushDecimated(float y) {
    // Newest first: ring[ringIndex + k] is the sample k decimated samples ago.
    ringIndex = (ringIndex - 1) & (kRingSize - 1);
    ring[static_cast<std::size_t>(ringIndex)] = y;
    if (ringIndex < kLagCapacity + 4) {
        ring[static_cast<std::size_t>(kRingSize + ringIndex)] = y;
    }
    if (useVector) {
        accumulate(y);
    } else {
        accumulateReference(y);
    }
    if (++blockFill == kBlockSamples) {
        blocks[static_cast<std::size_t>(blockIndex)] = current;
        if (useVector) {
            sumBlocks();
        } else {
            sumBlocksReference();
        }
        current.fill(0.0f);
        blockFill = 0;
        blockIndex = (blockIndex + 1) % kWindowBlocks;
        blocksFilled = std::min(blocksFilled + 1, kWindowBlocks);
    }
}

void PreciseTracker::accumulateReference(float z) {
    const float* past = &ring[static_cast<std::size_t>(ringIndex)];
    const std::int32_t lags = summedLags();
    for (std::int32_t k = 0; k < lags; ++k) {
        const float d = z - past[k];
        current[static_cast<std::size_t>(k)] = current[static_cast<std::size_t>(k)] + d * d;
    }
    current[0] = current[0] + z * z;
}

#ifdef HALVO_AVX_KERNELS
namespace {
// Eight lags at a time, then four: the lanes take the scalar steps.
HALVO_TARGET_AVX void accumulateEight(float z, const float* past, float* sums, std::int32_t lags) {
    const __m256 zz = _mm256_set1_ps(z);
    std::int32_t k = 0;
    for (; k + 8 <= lags; k += 8) {
        const __m256 d = _mm256_sub_ps(zz, _mm256_loadu_ps(past + k));
        _mm256_storeu_ps(sums + k, _mm256_add_ps(_mm256_loadu_ps(sums + k), _mm256_mul_ps(d, d)));
    }
    for (; k < lags; k += 4) {
        const __m128 d = _mm_sub_ps(_mm256_castps256_ps128(zz), _mm_loadu_ps(past + k));
        _mm_store_ps(sums + k, _mm_add_ps(_mm_load_ps(sums + k), _mm_mul_ps(d, d)));
    }
}
// The blocks' sums, eight lags at a time, then four.
HALVO_TARGET_AVX void sumBlocksEight(const float* blocks, std::int32_t rows, std::int32_t stride,
                                     float* sums, std::int32_t lags) {
    std::int32_t k = 0;
    for (; k + 8 <= lags; k += 8) {
        __m256 s = _mm256_setzero_ps();
        for (std::int32_t b = 0; b < rows; ++b) {
            s = _mm256_add_ps(s, _mm256_loadu_ps(blocks + b * stride + k));
        }
        _mm256_storeu_ps(sums + k, s);
    }
    for (; k < lags; k += 4) {
        __m128 s = _mm_setzero_ps();
        for (std::int32_t b = 0; b < rows; ++b) {
            s = _mm_add_ps(s, _mm_loadu_ps(blocks + b * stride + k));
        }
        _mm_storeu_ps(sums + k, s);
    }
}
} // namespace
#endif

void PreciseTracker::accumulate(float z) {
#ifdef HALVO_SSE2_KERNELS
    const float* past = &ring[static_cast<std::size_t>(ringIndex)];
    const std::int32_t lags = summedLags();
    float* sums = current.data();
#ifdef HALVO_AVX_KERNELS
    if (useEightWide) {
        accumulateEight(z, past, sums, lags);
        current[0] = current[0] + z * z;
        return;
    }
#endif
    const __m128 zz = _mm_set1_ps(z);
    for (std::int32_t k = 0; k < lags; k += 4) {
        const __m128 d = _mm_sub_ps(zz, _mm_loadu_ps(past + k));
        _mm_store_ps(sums + k, _mm_add_ps(_mm_load_ps(sums + k), _mm_mul_ps(d, d)));
    }
    current[0] = current[0] + z * z;
#else
    accumulateReference(z);
#endif
}

void PreciseTracker::sumBlocksReference() {
    const std::int32_t count = summedLags();
    for (std::int32_t k = 0; k < count; ++k) {
        float s = 0.0f;
        for (const auto& b : blocks) {
            s = s + b[static_cast<std::size_t>(k)];
        }
        fullBlocks[static_cast<std::size_t>(k)] = s;
    }
}

void PreciseTracker::sumBlocks() {
#ifdef HALVO_SSE2_KERNELS
    // The same additions in the same order for every lag, eight or four lags at a time.
    const std::int32_t count = summedLags();
#ifdef HALVO_AVX_KERNELS
    if (useEightWide) {
        sumBlocksEight(blocks[0].data(), kWindowBlocks, kLagCapacity, fullBlocks.data(), count);
        return;
    }
#endif
    for (std::int32_t k = 0; k < count; k += 4) {
        __m128 s = _mm_setzero_ps();
        for (const auto& b : blocks) {
            s = _mm_add_ps(s, _mm_load_ps(b.data() + k));
        }
        _mm_store_ps(fullBlocks.data() + k, s);
    }
#else
    sumBlocksReference();
#endif
}

// The running sums go four lags at a time: each group's own running sums, then the total
// before the group added to each, so that one addition a group waits for the one before. diff
// holds lags + 3 values.
void PreciseTracker::runningSums(const float* diff, float* sums, std::int32_t lags) {
    float carry = 0.0f;
    for (std::int32_t g = 1; g < lags; g += 4) {
        const float a = diff[g];
        const float b = a + diff[g + 1];
        const float c = b + diff[g + 2];
        const float d = c + diff[g + 3];
        sums[g] = carry + a;
        sums[g + 1] = carry + b;
        sums[g + 2] = carry + c;
        sums[g + 3] = carry + d;
        carry = sums[g + 3];
    }
}

void PreciseTracker::normaliseReference(const float* diff, float* norm, std::int32_t lags) const {
    std::array<float, kLagCapacity + 4> sums{};
    runningSums(diff, sums.data(), lags);
    norm[0] = 1.0f;
    for (std::int32_t k = 1; k < lags; ++k) {
        const float r = sums[static_cast<std::size_t>(k)];
        norm[k] = r > 0.0f ? diff[k] * static_cast<float>(k) / r : 1.0f;
    }
}

void PreciseTracker::normalise(const float* diff, float* norm, std::int32_t lags) const {
#ifdef HALVO_SSE2_KERNELS
    if (!useVector) {
        normaliseReference(diff, norm, lags);
        return;
    }
    // The quotients four at a time (norm holds lags + 3 values).
    alignas(16) std::array<float, kLagCapacity + 4> sums{};
    runningSums(diff, sums.data(), lags);
    norm[0] = 1.0f;
    const __m128 one = _mm_set1_ps(1.0f);
    for (std::int32_t k = 1; k < lags; k += 4) {
        const __m128 r = _mm_loadu_ps(sums.data() + k);
        const __m128 lag =
            _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(k), _mm_set_epi32(3, 2, 1, 0)));
        const __m128 q = _mm_div_ps(_mm_mul_ps(_mm_loadu_ps(diff + k), lag), r);
        const __m128 positive = _mm_cmpgt_ps(r, _mm_setzero_ps());
        _mm_storeu_ps(norm + k, _mm_or_ps(_mm_and_ps(positive, q), _mm_andnot_ps(positive, one)));
    }
#else
    normaliseReference(diff, norm, lags);
#endif
}

std::int32_t PreciseTracker::deepestNear(const float* norm, std::int32_t at,
                                         std::int32_t last) const {
    const std::int32_t reach = std::max<std::int32_t>(2, at / 32);
    std::int32_t best = -1;
    for (std::int32_t k = std::max(minLag, at - reach); k <= std::min(last, at + reach); ++k) {
        if (best < 0 || norm[k] < norm[best]) {
            best = k;
        }
    }
    return best;
}

std::int32_t PreciseTracker::choose(const float* norm, std::int32_t first,
                                    std::int32_t last) const {
    // The first dip under the threshold, or not far above the deepest one, followed to its
    // bottom: a period's multiples dip about as deep as the period itself.
    std::int32_t deepest = first;
    for (std::int32_t k = first + 1; k <= last; ++k) {
        if (norm[k] < norm[deepest]) {
            deepest = k;
        }
    }
    const float under = std::max(kThreshold, norm[deepest] + kNearDeepest);
    for (std::int32_t k = first; k <= last; ++k) {
        if (norm[k] < under) {
            // The deepest dip close by: a strong high formant ripples the difference with
            // dips a few lags apart, and the period is the lowest of them.
            const std::int32_t to = std::min(
                last, k + static_cast<std::int32_t>(kRippleShare * static_cast<float>(k)) + 1);
            std::int32_t best = k;
            for (std::int32_t j = k + 1; j <= to; ++j) {
                if (norm[j] < norm[best]) {
                    best = j;
                }
            }
            return best;
        }
    }
    return deepest;
}

const PreciseTracker::Estimate& PreciseTracker::estimate() {
    alignas(16) std::array<float, kLagCapacity + 4> diff{};
    alignas(16) std::array<float, kLagCapacity + 4> norm{};
    const std::int32_t lags = maxLag + 2;
    const std::int32_t count = summedLags();
    for (std::int32_t k = 0; k < count; ++k) { // the window: the full blocks and the one filling
        diff[static_cast<std::size_t>(k)] =
            fullBlocks[static_cast<std::size_t>(k)] + current[static_cast<std::size_t>(k)];
    }
    const std::int32_t window = blocksFilled * kBlockSamples + blockFill;
    const float energy = window > 0 ? diff[0] / static_cast<float>(window) : 0.0f;

    // Cumulative-mean normalisation: 1 on average, near 0 at a period.
    normalise(diff.data(), norm.data(), lags);

    const std::int32_t last = maxLag;
    std::int32_t lag = choose(norm.data(), minLag, last);

    // A much deeper dip at twice the lag: the chosen one was a strong second harmonic.
    if (2 * lag <= last) {
        std::int32_t twice = 2 * lag;
        for (std::int32_t k = std::max(minLag, 2 * lag - 2); k <= std::min(last, 2 * lag + 2);
             ++k) {
            if (norm[static_cast<std::size_t>(k)] < norm[static_cast<std::size_t>(twice)]) {
                twice = k;
            }
        }
        const float atTwice = norm[static_cast<std::size_t>(twice)];
        const float atLag = norm[static_cast<std::size_t>(lag)];
        // Where the voice's register lies an octave or more above the lag, any deeper dip at
        // twice the lag will do.
        const bool registerLonger =
            registerWeight > kRegisterReady &&
            registerLog / registerWeight - std::log2(static_cast<float>(lag)) > 0.5f;
        if ((atTwice < kDoubleShare * atLag && atLag - atTwice > kDoubleMargin) ||
            (registerLonger && atTwice < atLag)) {
            lag = twice;
        }
    }

    // A lag an octave below the voice's register whose half dips about as deep: alternate
    // pulses that differ a little, heard at the pulses' rate. (The other way round, above, the
    // dip at twice the lag must be deeper: every period's double dips about as deep as the
    // period itself.)
    if (registerWeight > kRegisterReady && lag / 2 >= minLag &&
        std::log2(static_cast<float>(lag)) - registerLog / registerWeight > 0.5f) {
        const std::int32_t half = deepestNear(norm.data(), lag / 2, last);
        if (norm[static_cast<std::size_t>(half)] <
            norm[static_cast<std::size_t>(lag)] + kHoldMargin) {
            lag = half;
        }
    }

    // An octave (or a fifth's multiple) away from the held track is believed only when it
    // lasts: meanwhile a good dip near the held lag continues the track, and the held lag
    // stays where it was whichever dip an estimate takes.
    bool away = false; // this estimate left the held track for a jump not yet believed
    const std::int32_t runBefore = jumpRun;
    if (heldLag > 0.0f && sinceVoiced < kHoldMemory && heldRun >= kHoldSettled &&
        octaveDistance(static_cast<float>(lag), heldLag) > 0.5f) {
        const auto lo = std::max<std::int32_t>(
            minLag, static_cast<std::int32_t>(heldLag * (1.0f - kHoldTolerance)));
        const auto hi = std::min<std::int32_t>(
            last, static_cast<std::int32_t>(heldLag * (1.0f + kHoldTolerance)) + 1);
        std::int32_t near = -1;
        for (std::int32_t k = lo; k <= hi; ++k) {
            if (near < 0 ||
                norm[static_cast<std::size_t>(k)] < norm[static_cast<std::size_t>(near)]) {
                near = k;
            }
        }
        if (++jumpRun < kJumpPatience) {
            if (near >= 0 && norm[static_cast<std::size_t>(near)] <
                                 norm[static_cast<std::size_t>(lag)] + kHoldMargin) {
                lag = near;
            } else {
                away = true;
            }
        }
    } else {
        jumpRun = 0;
    }

    // Parabolic refinement of the dip, on the difference itself: the normalisation's running
    // mean tilts it.
    float exact = static_cast<float>(lag);
    if (lag > 1 && lag + 1 < lags) {
        const float a = diff[static_cast<std::size_t>(lag - 1)];
        const float b = diff[static_cast<std::size_t>(lag)];
        const float c = diff[static_cast<std::size_t>(lag + 1)];
        const float curve = a - 2.0f * b + c;
        if (curve > 0.0f) {
            exact += std::clamp(0.5f * (a - c) / curve, -0.5f, 0.5f);
        }
    }

    const float dip = norm[static_cast<std::size_t>(lag)];
    peakEnergy = std::max(energy, peakEnergy * kPeakFall);
    const bool voiced = energy > kSilentEnergy && energy > kQuietShare * peakEnergy &&
                        dip < (previousVoiced != 0 ? kVoicedBelow : kOnsetBelow) &&
                        window >= kWindowBlocks * kBlockSamples / 2;
    previousVoiced = voiced ? 1 : 0;
    if (voiced) {
        if (heldLag <= 0.0f || sinceVoiced >= kHoldMemory || jumpRun >= kJumpPatience ||
            (heldRun < kHoldSettled && octaveDistance(exact, heldLag) > 0.5f)) {
            heldLag = exact; // a new track, or a jump that lasted
            jumpRun = 0;
            heldRun = 0;
        } else if (jumpRun > 0) {
            if (!away) {
                heldLag = exact; // the held track, continued by its own dip
                ++heldRun;
            }
        } else {
            heldLag = heldLag + kHeldFollow * (exact - heldLag);
            ++heldRun;
        }
        sinceVoiced = 0;
        if (dip < kRegisterClear) {
            registerLog = kRegisterFall * registerLog + std::log2(exact);
            registerWeight = kRegisterFall * registerWeight + 1.0f;
        }
    } else {
        jumpRun = runBefore; // an unvoiced estimate neither lengthens a jump nor ends it
        if (sinceVoiced < kHoldMemory) {
            ++sinceVoiced;
        }
    }

    newest = (newest + 1) % kRecords;
    recordCount = std::min(recordCount + 1, kRecords);
    Estimate& e = records[static_cast<std::size_t>(newest)];
    const double span = static_cast<double>(window + exact) * factor;
    e.centre = static_cast<double>(framesPushed) - 0.5 * span - filterDelay;
    e.period = voiced ? exact * static_cast<float>(factor) : 0.0f;
    e.clarity = 1.0f - dip;
    e.voiced = voiced ? 1 : 0;
    return e;
}

PreciseTracker::Estimate PreciseTracker::at(double time) const {
    Estimate result;
    if (recordCount == 0) {
        result.centre = time;
        return result;
    }
    // Records are one millisecond apart and their centres rise with them: walk back from the
    // newest to the first whose centre is not after time.
    std::int32_t age = 0; // 0 the newest
    while (age + 1 < recordCount &&
           records[static_cast<std::size_t>((newest - age + kRecords) % kRecords)].centre > time) {
        ++age;
    }
    constexpr std::int32_t half = kMedianSpan / 2;
    std::int32_t from = std::max(age - half, 0);
    std::int32_t to = std::min(from + kMedianSpan - 1, recordCount - 1);
    from = std::max(to - (kMedianSpan - 1), 0);
    std::array<float, kMedianSpan> periods{};
    std::int32_t voiced = 0;
    std::int32_t count = 0;
    for (std::int32_t a = from; a <= to; ++a) {
        const Estimate& e = records[static_cast<std::size_t>((newest - a + kRecords) % kRecords)];
        ++count;
        if (e.voiced != 0) {
            periods[static_cast<std::size_t>(voiced++)] = e.period;
        }
    }
    result.centre = time;
    if (4 * voiced > count) {
        for (std::int32_t i = 1; i < voiced; ++i) { // insertion sort of a few values
            const float v = periods[static_cast<std::size_t>(i)];
            std::int32_t j = i;
            for (; j > 0 && periods[static_cast<std::size_t>(j - 1)] > v; --j) {
                periods[static_cast<std::size_t>(j)] = periods[static_cast<std::size_t>(j - 1)];
            }
            periods[static_cast<std::size_t>(j)] = v;
        }
        result.period = periods[static_cast<std::size_t>(voiced / 2)];
        result.voiced = 1;
        result.clarity = 1.0f;
    }
    return result;
}

} // namespace halvo
