// Which vector kernels the voice engine builds and runs: the four-wide SSE2 ones wherever the
// build targets x86 with SSE2, the eight-wide AVX ones where the compiler can build single
// functions for AVX and the processor and the system run them.
#pragma once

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
// order, so that every path gives the same NaN bits.
inline float addInOrder(float a, float b) {
#ifdef HALVO_SSE2_KERNELS
    __asm__("addss %1, %0" : "+x"(a) : "x"(b));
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

} // namespace halvo
