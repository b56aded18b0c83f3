// Which vector kernels the voice engine builds and runs: the four-wide SSE2 ones wherever the
// build targets x86 with SSE2, the eight-wide AVX ones where the compiler can build single
// functions for AVX and the processor and the system run them.
#pragma once

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define HALVO_SSE2_KERNELS 1
#endif

// Not for Windows: GCC there cannot align the stack for AVX spills.
#if defined(HALVO_SSE2_KERNELS) && defined(__GNUC__) && !defined(_WIN32)
#define HALVO_AVX_KERNELS 1
#define HALVO_TARGET_AVX __attribute__((target("avx")))
#endif

namespace halvo {

// Whether the eight-wide kernels are built and the processor and the system run them.
bool avxKernelsUsable();

} // namespace halvo

#ifdef HALVO_SSE2_KERNELS
#include <emmintrin.h>
#endif
#ifdef HALVO_AVX_KERNELS
#include <immintrin.h>
#endif

namespace halvo {

// a + b where, both being NaN, the result is a's NaN. The processor returns the first operand's
// NaN, and a compiler may swap the operands of an addition; the frame-by-frame steps add in this
// order, so that every path gives the same NaN bits. It is written in the SSE encoding: not for
// code built for AVX whose vectors' upper halves are in use (the eight-wide kernels), where
// each such addition waits on them (94 of them at each estimate, inside the kernel, made the
// whole instance five times slower): such code takes addFor<true> below.
inline float addInOrder(float a, float b) {
#ifdef HALVO_SSE2_KERNELS
    __asm__("addss %1, %0" : "+x"(a) : "xm"(b));
    return a;
#else
    return a + b;
#endif
}

#ifdef HALVO_SSE2_KERNELS
inline __m128 addInOrder(__m128 a, __m128 b) {
    __asm__("addps %1, %0" : "+x"(a) : "x"(b));
    return a;
}
#endif

#ifdef HALVO_AVX_KERNELS
// The same eight lanes wide: the result's NaN is the first source operand's.
HALVO_TARGET_AVX inline __m256 addInOrder(__m256 a, __m256 b) {
    __m256 sum;
    __asm__("vaddps %2, %1, %0" : "=x"(sum) : "x"(a), "x"(b));
    return sum;
}
#endif

// The same additions in the encoding of the code around them: in the VEX one (Vex) for code
// built for AVX, whose three-operand forms need none of the SSE encoding's register copies.
template <bool Vex> inline float addFor(float a, float b) {
#ifdef HALVO_AVX_KERNELS
    if constexpr (Vex) {
        float sum;
        __asm__("vaddss %2, %1, %0" : "=x"(sum) : "x"(a), "xm"(b));
        return sum;
    }
#endif
    return addInOrder(a, b);
}

#ifdef HALVO_SSE2_KERNELS
template <bool Vex> inline __m128 addFor(__m128 a, __m128 b) {
#ifdef HALVO_AVX_KERNELS
    if constexpr (Vex) {
        __m128 sum;
        __asm__("vaddps %2, %1, %0" : "=x"(sum) : "x"(a), "x"(b));
        return sum;
    }
#endif
    return addInOrder(a, b);
}
#endif

#ifdef HALVO_SSE2_KERNELS
// mask ? a : b, lane by lane, by the bits (masks whose lanes are all ones or all zeros).
inline __m128 select4(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}
#endif
#ifdef HALVO_AVX_KERNELS
// select4 eight lanes wide (by the bits too: the compiler takes a blend apart lane by lane).
HALVO_TARGET_AVX inline __m256 select8(__m256 mask, __m256 a, __m256 b) {
    return _mm256_or_ps(_mm256_and_ps(mask, a), _mm256_andnot_ps(mask, b));
}
#endif

// Chains of additions, x(k) = x(k - 1) + c, such as clocks and read positions, worked out
// several values at a time with the bits of the additions made one by one.
#ifdef HALVO_SSE2_KERNELS
#ifdef HALVO_AVX_KERNELS
// Bit by bit equal, lane by lane, as a mask of eight lanes.
HALVO_TARGET_AVX inline __attribute__((always_inline)) int sameBits8(__m256 a, __m256 b) {
    const __m128i lo = _mm_cmpeq_epi32(_mm_castps_si128(_mm256_castps256_ps128(a)),
                                       _mm_castps_si128(_mm256_castps256_ps128(b)));
    const __m128i hi = _mm_cmpeq_epi32(_mm_castps_si128(_mm256_extractf128_ps(a, 1)),
                                       _mm_castps_si128(_mm256_extractf128_ps(b, 1)));
    return _mm_movemask_ps(_mm_castsi128_ps(lo)) | _mm_movemask_ps(_mm_castsi128_ps(hi)) << 4;
}

// chainRun below in one vector of eight, for code built for AVX (the stop takes eight lanes): the
// same candidates, x + d, ..., x + 8d. Each lane's predecessor, x + (i - 1)d, is worked out as a
// sum of its own rather than moved across from the lane before (the same product and the same
// addition, with its operands in the same order, so its bits are that lane's), and where all
// eight held the next eight start from x + 8d. Built out of line: the code that calls it is not
// built for AVX as a whole, only inlined into functions that are.
template <typename Stop>
HALVO_TARGET_AVX std::int32_t chainRun8(float x0, float c, float* out, std::int32_t n,
                                        const Stop& stop) {
    const __m256 step = _mm256_set1_ps(c);
    const __m256 below = _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
    const __m256 upTo = _mm256_setr_ps(1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f);
    __m256 x = _mm256_set1_ps(x0);
    __m256 d = _mm256_set1_ps(addFor<true>(x0, c) - x0);
    __m256 stepsBelow = _mm256_mul_ps(below, d), steps = _mm256_mul_ps(upTo, d);
    __m256 eight = _mm256_permute2f128_ps(_mm256_permute_ps(steps, 0xff), steps, 0x11);
    // A copy that the stores cannot reach, so that its limits stay in registers.
    const Stop ends = stop;
    std::int32_t k = 0;
    while (k < n) {
        const __m256 candidates = addInOrder(x, steps);
        // Lane 0's predecessor is x itself.
        const __m256 predecessors = _mm256_blend_ps(addInOrder(x, stepsBelow), x, 0x01);
        const __m256 values = addInOrder(predecessors, step);
        _mm256_storeu_ps(out + k, values);
        // All eight held: every bit of the two the same.
        const __m256i differ = _mm256_castps_si256(_mm256_xor_ps(values, candidates));
        if (_mm256_testz_si256(differ, differ) != 0) {
            const int stopped = ends(values);
            if (stopped != 0) {
                return std::min(n, k + __builtin_ctz(static_cast<unsigned>(stopped)));
            }
            k += 8;
            x = addInOrder(x, eight);
            continue;
        }
        const int held = sameBits8(values, candidates);
        const int kept = __builtin_ctz(static_cast<unsigned>(~held)) + 1;
        const int stopped = ends(values) & ((1 << kept) - 1);
        if (stopped != 0) {
            return std::min(n, k + __builtin_ctz(static_cast<unsigned>(stopped)));
        }
        k += kept;
        const float last = out[k - 1];
        x = _mm256_set1_ps(last);
        d = _mm256_set1_ps(addFor<true>(last, c) - last);
        stepsBelow = _mm256_mul_ps(below, d);
        steps = _mm256_mul_ps(upTo, d);
        eight = _mm256_permute2f128_ps(_mm256_permute_ps(steps, 0xff), steps, 0x11);
    }
    return n;
}
#endif
// The values x1, x2, ... of the chain x(k) = x(k - 1) + c from x0, with the bits of the additions
// made one at a time, eight at a time: inside a binade each step adds the same rounded increment
// d, so x + d, x + 2d, ... are the candidates, and a lane is kept only when adding c to the value
// before it gives its very bits; the first lane that differs has its value from a kept one, and
// the next eight start from it. Writes x1 to out[0], x2 to out[1], ... (up to seven more past
// the last asked for) until the first value for which stop (a mask of four lanes) holds, and
// returns that value's index, or n when none of the first n stops the chain. Code built for AVX
// (Vex) takes chainRun8.
template <bool Vex = false, typename Stop>
inline std::int32_t chainRun(float x0, float c, float* out, std::int32_t n, const Stop& stop) {
#ifdef HALVO_AVX_KERNELS
    if constexpr (Vex) {
        return chainRun8(x0, c, out, n, stop);
    }
#endif
    const __m128 step = _mm_set1_ps(c);
    const __m128 low = _mm_setr_ps(1.0f, 2.0f, 3.0f, 4.0f);
    const __m128 high = _mm_setr_ps(5.0f, 6.0f, 7.0f, 8.0f);
    const auto before = [](__m128 v, __m128 previous) { // (previous[0], v[0], v[1], v[2])
        return _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)), previous);
    };
    const auto same = [](__m128 a, __m128 b) {
        return _mm_movemask_ps(
            _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(a), _mm_castps_si128(b))));
    };
    __m128 x = _mm_set1_ps(x0);
    // The candidates' steps from x, worked out again only where d changes.
    __m128 d = _mm_set1_ps(addFor<Vex>(x0, c) - x0);
    __m128 lowSteps = _mm_mul_ps(low, d), highSteps = _mm_mul_ps(high, d);
    std::int32_t k = 0;
    while (k < n) {
        const __m128 a = _mm_add_ps(x, lowSteps);
        const __m128 b = _mm_add_ps(x, highSteps);
        const __m128 valueA = addFor<Vex>(before(a, x), step);
        const __m128 valueB =
            addFor<Vex>(before(b, _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 3, 3, 3))), step);
        _mm_storeu_ps(out + k, valueA);
        _mm_storeu_ps(out + k + 4, valueB);
        const int held = same(valueA, a) | same(valueB, b) << 4;
        const int kept = held == 0xFF ? 8 : __builtin_ctz(static_cast<unsigned>(~held)) + 1;
        const int stopped = (stop(valueA) | stop(valueB) << 4) & ((1 << kept) - 1);
        if (stopped != 0) {
            return std::min(n, k + __builtin_ctz(static_cast<unsigned>(stopped)));
        }
        k += kept;
        if (held == 0xFF) {
            // All eight candidates held: the next eight come from the last one, with the same d.
            x = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 3, 3, 3));
        } else {
            const float last = out[k - 1];
            x = _mm_set1_ps(last);
            d = _mm_set1_ps(addFor<Vex>(last, c) - last);
            lowSteps = _mm_mul_ps(low, d);
            highSteps = _mm_mul_ps(high, d);
        }
    }
    return n;
}
#else
template <bool Vex = false, typename Stop>
inline std::int32_t chainRun(float x, float c, float* out, std::int32_t n, const Stop& stop) {
    for (std::int32_t k = 0; k < n; ++k) {
        x = addFor<Vex>(x, c);
        out[k] = x;
        if (stop(x)) {
            return k;
        }
    }
    return n;
}
#endif

// A chain's stopping test x >= limit, on one value or as a mask of four lanes.
struct AtLeast {
    float limit;
    bool operator()(float x) const { return x >= limit; }
#ifdef HALVO_SSE2_KERNELS
    int operator()(__m128 x) const {
        return _mm_movemask_ps(_mm_cmpge_ps(x, _mm_set1_ps(limit)));
    }
#endif
#ifdef HALVO_AVX_KERNELS
    HALVO_TARGET_AVX int operator()(__m256 x) const {
        return _mm256_movemask_ps(_mm256_cmp_ps(x, _mm256_set1_ps(limit), _CMP_GE_OQ));
    }
#endif
};

#ifdef HALVO_AVX_KERNELS
// Eight frames of two channels interleaved: (L0 R0 .. L3 R3) and (L4 R4 .. L7 R7).
HALVO_TARGET_AVX inline __attribute__((always_inline)) void interleave8(__m256 left, __m256 right,
                                                                        float* out) {
    const __m256 lo = _mm256_unpacklo_ps(left, right); // frames 0, 1 | 4, 5
    const __m256 hi = _mm256_unpackhi_ps(left, right); // frames 2, 3 | 6, 7
    _mm256_storeu_ps(out, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
}

// Eight interleaved frames, (L0 R0 .. L3 R3) in a and (L4 R4 .. L7 R7) in b, apart.
HALVO_TARGET_AVX inline __attribute__((always_inline)) void
deinterleave8(__m256 a, __m256 b, __m256& left, __m256& right) {
    const __m256 p = _mm256_permute2f128_ps(a, b, 0x20); // frames 0, 1 | 4, 5
    const __m256 q = _mm256_permute2f128_ps(a, b, 0x31); // frames 2, 3 | 6, 7
    left = _mm256_shuffle_ps(p, q, _MM_SHUFFLE(2, 0, 2, 0));
    right = _mm256_shuffle_ps(p, q, _MM_SHUFFLE(3, 1, 3, 1));
}

// interleave below eight frames at a time, for code built for AVX; returns the frames done.
HALVO_TARGET_AVX std::int32_t interleaveEights(const float* left, const float* right, float* out,
                                               std::int32_t count);
#endif

// Two channels into one interleaved array, left then right for each frame; the scalar steps
// finish what four at a time leave (eight at a time in code built for AVX: Vex).
template <bool Vex = false>
inline void interleave(const float* left, const float* right, float* out, std::int32_t count) {
    std::int32_t k = 0;
#ifdef HALVO_AVX_KERNELS
    if constexpr (Vex) {
        k = interleaveEights(left, right, out, count);
    }
#endif
#ifdef HALVO_SSE2_KERNELS
    for (; k + 4 <= count; k += 4) {
        const __m128 l = _mm_loadu_ps(left + k);
        const __m128 r = _mm_loadu_ps(right + k);
        _mm_storeu_ps(out + 2 * k, _mm_unpacklo_ps(l, r));
        _mm_storeu_ps(out + 2 * k + 4, _mm_unpackhi_ps(l, r));
    }
#endif
    for (; k < count; ++k) {
        out[2 * k] = left[k];
        out[2 * k + 1] = right[k];
    }
}

} // namespace halvo
