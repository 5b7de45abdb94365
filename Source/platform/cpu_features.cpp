// The extensions this build may use, read from the compiler's own macros:
// this file is compiled with the build's -march like every other, and holds
// data only, so the check in cpu_check.cpp can read it on any processor.

#include "platform/cpu_check.h"

#ifndef ORVEX_ARCH
#define ORVEX_ARCH "native"
#endif

namespace platform {

extern const uint32_t build_cpu_features = 0
#if defined(__SSE3__)
                                           | CPU_SSE3
#endif
#if defined(__SSSE3__)
                                           | CPU_SSSE3
#endif
#if defined(__SSE4_1__)
                                           | CPU_SSE4_1
#endif
#if defined(__SSE4_2__)
                                           | CPU_SSE4_2
#endif
#if defined(__POPCNT__)
                                           | CPU_POPCNT
#endif
#if defined(__AVX__)
                                           | CPU_AVX
#endif
#if defined(__AVX2__)
                                           | CPU_AVX2
#endif
#if defined(__BMI__)
                                           | CPU_BMI
#endif
#if defined(__BMI2__)
                                           | CPU_BMI2
#endif
#if defined(__FMA__)
                                           | CPU_FMA
#endif
#if defined(__AVX512F__)
                                           | CPU_AVX512F
#endif
#if defined(__AVX512BW__)
                                           | CPU_AVX512BW
#endif
#if defined(__AVX512DQ__)
                                           | CPU_AVX512DQ
#endif
#if defined(__AVX512VL__)
                                           | CPU_AVX512VL
#endif
#if defined(__AVX512CD__)
                                           | CPU_AVX512CD
#endif
    ;

extern const char build_arch[] = ORVEX_ARCH;

}  // namespace platform
