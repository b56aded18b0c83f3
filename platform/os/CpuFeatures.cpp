// CPUID on x86 with GCC-compatible compilers, on every OS.
#include "Os.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace halvo::os {

namespace {

bool cpuidAvailable() {
#if defined(__x86_64__)
    return true;
#elif defined(__i386__)
    // CPUID exists when bit 21 of the flags register can be toggled.
    unsigned before = 0;
    unsigned after = 0;
    __asm__ volatile("pushfl\n\t"
                     "pushfl\n\t"
                     "popl %0\n\t"
                     "movl %0, %1\n\t"
                     "xorl $0x200000, %0\n\t"
                     "pushl %0\n\t"
                     "popfl\n\t"
                     "pushfl\n\t"
                     "popl %0\n\t"
                     "popfl"
                     : "=&r"(after), "=&r"(before));
    return ((after ^ before) & 0x200000u) != 0;
#else
    return false;
#endif
}

} // namespace

int detectCpuFeatureLevel() {
    if (!cpuidAvailable()) {
        return 0;
    }
#if defined(__i386__) || defined(__x86_64__)
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return 0;
    }
    int level = 0;
    if ((edx & (1u << 25)) != 0) {
        level = 1;
    }
    if ((edx & (1u << 26)) != 0) {
        level = 2;
    }
    if ((ecx & 1u) != 0) {
        level = 3;
    }
    return level;
#else
    return 0;
#endif
}

} // namespace halvo::os
