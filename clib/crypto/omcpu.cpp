#include "clib/crypto/omcpu.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

#if defined(__x86_64__)
// The vector state the system saves on a switch (XCR0): SSE, AVX, the
// opmask registers and both halves of the 512-bit registers. Without all
// of them the 512-bit instructions fault or lose state.
bool systemSavesZmmState(unsigned cpuid1Ecx)
{
    if (!(cpuid1Ecx & bit_OSXSAVE))
        return false;
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    constexpr unsigned kZmmState = 0x2 | 0x4 | 0x20 | 0x40 | 0x80;
    return (lo & kZmmState) == kZmmState;
}
#endif

unsigned detect()
{
    unsigned features = 0;
#if defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return 0;
    const bool ssse3 = ecx & bit_SSSE3, sse41 = ecx & bit_SSE4_1, aes = ecx & bit_AES;
    if (aes && ssse3)
        features |= OM_CPU_AES;
    const bool zmmState = systemSavesZmmState(ecx);
    if (__get_cpuid_max(0, nullptr) >= 7 && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
        if ((ebx & bit_SHA) && ssse3 && sse41)
            features |= OM_CPU_SHA;
        if ((ebx & bit_BMI2) && (ebx & bit_ADX))
            features |= OM_CPU_MULX_ADX;
        if ((ebx & bit_AVX512F) && (ebx & bit_AVX512IFMA) && zmmState)
            features |= OM_CPU_IFMA;
    }
#endif
    return features;
}

} // namespace

extern "C" unsigned om_cpu_features(void)
{
    static const unsigned features = detect();
    return features;
}
