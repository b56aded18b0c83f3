// The detector's eight-wide block kernel, for processors with AVX. Built in a file of its own
// so that it can be compiled for its register pressure: its differences, their transposes and
// the twelve chains of sums keep nearly all sixteen vector registers live.
#include "PitchDetectorRuns.h"

#include "SimdSupport.h"

#ifdef HALVO_AVX_KERNELS
#include <immintrin.h>

namespace halvo::detail {

namespace {

constexpr std::size_t kWideGroups = PitchDetector::kCandidates / 8;

// Eight samples of one candidate.
HALVO_TARGET_AVX inline __attribute__((always_inline)) __m256
differences8(const float* slope, const float* newer, const float* fraction, __m256 y,
             __m256 magnitude) {
    const __m256 delayed =
        _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(slope), _mm256_broadcast_ss(fraction)),
                      _mm256_loadu_ps(newer));
    return _mm256_and_ps(_mm256_sub_ps(delayed, y), magnitude);
}

// The differences of four candidates at eight samples, paired and then gathered within each
// half of a vector: q[i] holds the four candidates' sample i in its low half and sample i + 4
// in its high one.
HALVO_TARGET_AVX inline __attribute__((always_inline)) void
quadruple(const float* h, const float* sl, const std::int32_t* s, const float* f, __m256 yv,
          __m256 magnitude, __m256* q) {
    const __m256 d0 = differences8(sl + s[0], h + s[0], f, yv, magnitude);
    const __m256 d1 = differences8(sl + s[1], h + s[1], f + 1, yv, magnitude);
    const __m256 p0 = _mm256_unpacklo_ps(d0, d1), p1 = _mm256_unpackhi_ps(d0, d1);
    const __m256 d2 = differences8(sl + s[2], h + s[2], f + 2, yv, magnitude);
    const __m256 d3 = differences8(sl + s[3], h + s[3], f + 3, yv, magnitude);
    const __m256 p2 = _mm256_unpacklo_ps(d2, d3), p3 = _mm256_unpackhi_ps(d2, d3);
    q[0] = _mm256_shuffle_ps(p0, p2, 0x44);
    q[1] = _mm256_shuffle_ps(p0, p2, 0xee);
    q[2] = _mm256_shuffle_ps(p1, p3, 0x44);
    q[3] = _mm256_shuffle_ps(p1, p3, 0xee);
}

// The differences of all candidates at eight samples from t, transposed to one vector of
// eight candidates per sample.
HALVO_TARGET_AVX inline __attribute__((always_inline)) void
differencesAt8(const float* h, const float* sl, const std::int32_t* start, const float* y,
               const float* fraction, std::ptrdiff_t t, __m256 (*d)[8]) {
    __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    // A value of its own, which the compiler keeps in a register rather than reading the
    // constant from memory at every candidate.
    __asm__("" : "+x"(magnitude));
    const __m256 yv = _mm256_loadu_ps(y + t);
    h += t + 1;
    sl += t;
    // Two groups a pass: the second group's loads start while the first one's shuffles run.
#pragma GCC unroll 2
    for (std::size_t g = 0; g < kWideGroups; ++g) {
        const std::size_t k = 8 * g;
        const std::int32_t* s = start + k;
        const float* f = fraction + k;
        // A quadruple of candidates at a time, so that few registers are taken at once and the
        // mask stays in one; then the halves.
        __m256 q[8];
        quadruple(h, sl, s, f, yv, magnitude, q);
        quadruple(h, sl, s + 4, f + 4, yv, magnitude, q + 4);
        // The first four samples take the low halves of both quadruples, the last four their
        // high halves. The low halves meet in memory, stored side by side; only the high ones
        // cross in registers, since the processor moves halves across one at a time.
        float* const row = reinterpret_cast<float*>(d[g]);
        for (std::size_t i = 0; i < 4; ++i) {
            _mm_store_ps(row + 8 * i, _mm256_castps256_ps128(q[i]));
            _mm_store_ps(row + 8 * i + 4, _mm256_castps256_ps128(q[i + 4]));
        }
        for (std::size_t i = 0; i < 4; ++i) {
            d[g][4 + i] = _mm256_permute2f128_ps(q[i], q[i + 4], 0x31);
        }
    }
}

// One step of the leaky sums for all twelve groups, each chain in a register of its own, so that
// each waits only on its own previous step.
#define HALVO_SUM_STEP8(n)                                                                         \
    s0 = _mm256_mul_ps(_mm256_add_ps(s0, d[0][n]), decayv);                                        \
    s1 = _mm256_mul_ps(_mm256_add_ps(s1, d[1][n]), decayv);                                        \
    s2 = _mm256_mul_ps(_mm256_add_ps(s2, d[2][n]), decayv);                                        \
    s3 = _mm256_mul_ps(_mm256_add_ps(s3, d[3][n]), decayv);                                        \
    s4 = _mm256_mul_ps(_mm256_add_ps(s4, d[4][n]), decayv);                                        \
    s5 = _mm256_mul_ps(_mm256_add_ps(s5, d[5][n]), decayv);                                        \
    s6 = _mm256_mul_ps(_mm256_add_ps(s6, d[6][n]), decayv);                                        \
    s7 = _mm256_mul_ps(_mm256_add_ps(s7, d[7][n]), decayv);                                        \
    s8 = _mm256_mul_ps(_mm256_add_ps(s8, d[8][n]), decayv);                                        \
    s9 = _mm256_mul_ps(_mm256_add_ps(s9, d[9][n]), decayv);                                        \
    s10 = _mm256_mul_ps(_mm256_add_ps(s10, d[10][n]), decayv);                                     \
    s11 = _mm256_mul_ps(_mm256_add_ps(s11, d[11][n]), decayv)

#define HALVO_SUM_STORE8                                                                           \
    _mm256_storeu_ps(acc, s0);                                                                     \
    _mm256_storeu_ps(acc + 8, s1);                                                                 \
    _mm256_storeu_ps(acc + 16, s2);                                                                \
    _mm256_storeu_ps(acc + 24, s3);                                                                \
    _mm256_storeu_ps(acc + 32, s4);                                                                \
    _mm256_storeu_ps(acc + 40, s5);                                                                \
    _mm256_storeu_ps(acc + 48, s6);                                                                \
    _mm256_storeu_ps(acc + 56, s7);                                                                \
    _mm256_storeu_ps(acc + 64, s8);                                                                \
    _mm256_storeu_ps(acc + 72, s9);                                                                \
    _mm256_storeu_ps(acc + 80, s10);                                                               \
    _mm256_storeu_ps(acc + 88, s11)

#define HALVO_SUM_LOAD8                                                                            \
    s0 = _mm256_loadu_ps(acc);                                                                     \
    s1 = _mm256_loadu_ps(acc + 8);                                                                 \
    s2 = _mm256_loadu_ps(acc + 16);                                                                \
    s3 = _mm256_loadu_ps(acc + 24);                                                                \
    s4 = _mm256_loadu_ps(acc + 32);                                                                \
    s5 = _mm256_loadu_ps(acc + 40);                                                                \
    s6 = _mm256_loadu_ps(acc + 48);                                                                \
    s7 = _mm256_loadu_ps(acc + 56);                                                                \
    s8 = _mm256_loadu_ps(acc + 64);                                                                \
    s9 = _mm256_loadu_ps(acc + 72);                                                                \
    s10 = _mm256_loadu_ps(acc + 80);                                                               \
    s11 = _mm256_loadu_ps(acc + 88)

} // namespace

// The sums of all groups stay in registers over the run and advance one sample at a time
// across the groups; they pass through the array only where the run stops for an estimate.
HALVO_TARGET_AVX void accumulateRun8(const float* h, const float* sl, const std::int32_t* start,
                                     const float* y, const float* lagFrac, float* acc, float decay,
                                     std::int32_t count, PitchDetector::RunStops& stops) {
    static_assert(kWideGroups == 12);
    const __m256 decayv = _mm256_set1_ps(decay);
    __m256 d[kWideGroups][8];
    __m256 s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11;
    HALVO_SUM_LOAD8;
    for (std::ptrdiff_t t = 0; t < count; t += 8) {
        // The differences past the run are not used.
        differencesAt8(h, sl, start, y, lagFrac, t, d);
        const std::ptrdiff_t steps = std::min<std::ptrdiff_t>(8, count - t);
        if (steps == 8 && stops.next - t > 8) {
            HALVO_SUM_STEP8(0);
            HALVO_SUM_STEP8(1);
            HALVO_SUM_STEP8(2);
            HALVO_SUM_STEP8(3);
            HALVO_SUM_STEP8(4);
            HALVO_SUM_STEP8(5);
            HALVO_SUM_STEP8(6);
            HALVO_SUM_STEP8(7);
            continue;
        }
        std::ptrdiff_t n = 0;
        while (stops.next - t <= steps) {
            for (; n < stops.next - t; ++n) {
                HALVO_SUM_STEP8(n);
            }
            HALVO_SUM_STORE8;
            stops.reached();
            HALVO_SUM_LOAD8;
        }
        for (; n < steps; ++n) {
            HALVO_SUM_STEP8(n);
        }
    }
    HALVO_SUM_STORE8;
}
#undef HALVO_SUM_LOAD8
#undef HALVO_SUM_STORE8
#undef HALVO_SUM_STEP8

} // namespace halvo::detail

#endif
