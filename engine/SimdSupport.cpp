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

} // namespace halvo
