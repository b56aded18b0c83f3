// The SSE control register's denormal modes, on every OS.
#include "Os.h"

#if defined(__SSE__) || defined(_M_X64) || defined(_M_IX86)
#include <xmmintrin.h>
#define HALVO_HAVE_SSE 1
#endif

namespace halvo::os {

namespace {
constexpr unsigned kFlushToZero = 0x8000;
constexpr unsigned kDenormalsAreZero = 0x40;
} // namespace

void enableFlushToZero(int cpuFeatureLevel) {
#ifdef HALVO_HAVE_SSE
    unsigned csr = _mm_getcsr() | kFlushToZero;
    if (cpuFeatureLevel >= 2) {
        csr |= kDenormalsAreZero;
    }
    _mm_setcsr(csr);
#else
    (void)cpuFeatureLevel;
#endif
}

} // namespace halvo::os
