// The run-time choice of the eight-wide kernels.
#include "SimdSupport.h"

namespace halvo {

bool avxKernelsUsable() {
#ifdef HALVO_AVX_KERNELS
    // The processor's AVX flag, and the system's saving of the wide registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
#else
    return false;
#endif
}

#ifdef HALVO_AVX_KERNELS
HALVO_TARGET_AVX std::int32_t interleaveEights(const float* left, const float* right, float* out,
                                               std::int32_t count) {
    std::int32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        interleave8(_mm256_loadu_ps(left + k), _mm256_loadu_ps(right + k), out + 2 * k);
    }
    return k;
}
#endif

} // namespace halvo
