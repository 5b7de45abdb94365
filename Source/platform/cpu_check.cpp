// The start-up processor check (cpu_check.h). The build compiles this file
// for the baseline x86-64 whatever its ARCH, and it uses nothing but C
// library calls and functions of its own: an inline function or template
// shared with other files could be linked in their copy, built for the
// newer processor.

#include "platform/cpu_check.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The hash table sizes (up to 32 GB), the 64-bit keys and the file offsets
// assume a 64-bit address space.
static_assert(sizeof(void*) == 8 && sizeof(size_t) == 8, "Orvex builds only for 64-bit targets");

namespace platform {

namespace {

struct FeatureName {
  uint32_t bit;
  const char* name;
};

constexpr FeatureName FEATURE_NAMES[] = {
    {CPU_SSE3, "SSE3"},         {CPU_SSSE3, "SSSE3"},         {CPU_SSE4_1, "SSE4.1"},
    {CPU_SSE4_2, "SSE4.2"},     {CPU_POPCNT, "POPCNT"},       {CPU_AVX, "AVX"},
    {CPU_AVX2, "AVX2"},         {CPU_BMI, "BMI"},             {CPU_BMI2, "BMI2"},
    {CPU_FMA, "FMA"},           {CPU_AVX512F, "AVX-512F"},    {CPU_AVX512BW, "AVX-512BW"},
    {CPU_AVX512DQ, "AVX-512DQ"}, {CPU_AVX512VL, "AVX-512VL"}, {CPU_AVX512CD, "AVX-512CD"},
};

// The highest named level this processor has everything of.
const char* level_for(uint32_t has) {
  if ((has & CPU_LEVEL_V4) == CPU_LEVEL_V4) return "x86-64-v4";
  if ((has & CPU_LEVEL_V3) == CPU_LEVEL_V3) return "x86-64-v3";
  if ((has & CPU_LEVEL_V2) == CPU_LEVEL_V2) return "x86-64-v2";
  return "x86-64";
}

void append(char* out, int size, const char* text) {
  const size_t used = strlen(out);
  if (used + 1 >= static_cast<size_t>(size)) return;
  strncat(out, text, static_cast<size_t>(size) - used - 1);
}

}  // namespace

bool cpu_check_message(uint32_t needs, uint32_t has, const char* arch, char* out, int size) {
  if (size <= 0) return false;
  out[0] = 0;
  const uint32_t missing = needs & ~has;
  if (!missing) return false;
  append(out, size, "This Orvex was built with ARCH=");
  append(out, size, arch);
  append(out, size, " for processors with instructions this one lacks:");
  for (const FeatureName& f : FEATURE_NAMES) {
    if (!(missing & f.bit)) continue;
    append(out, size, " ");
    append(out, size, f.name);
  }
  const char* level = level_for(has);
  append(out, size, ".\nRebuild it with ARCH=");
  append(out, size, level);
  append(out, size, " (make ARCH=");
  append(out, size, level);
  append(out, size, "), or build it on this machine with ARCH=native.\n");
  return true;
}

#if defined(__x86_64__)

uint32_t processor_cpu_features() {
  __builtin_cpu_init();
  uint32_t has = 0;
  // __builtin_cpu_supports takes string literals only, hence one line each;
  // the AVX and AVX-512 answers include the system's support for the wider
  // registers.
  if (__builtin_cpu_supports("sse3")) has |= CPU_SSE3;
  if (__builtin_cpu_supports("ssse3")) has |= CPU_SSSE3;
  if (__builtin_cpu_supports("sse4.1")) has |= CPU_SSE4_1;
  if (__builtin_cpu_supports("sse4.2")) has |= CPU_SSE4_2;
  if (__builtin_cpu_supports("popcnt")) has |= CPU_POPCNT;
  if (__builtin_cpu_supports("avx")) has |= CPU_AVX;
  if (__builtin_cpu_supports("avx2")) has |= CPU_AVX2;
  if (__builtin_cpu_supports("bmi")) has |= CPU_BMI;
  if (__builtin_cpu_supports("bmi2")) has |= CPU_BMI2;
  if (__builtin_cpu_supports("fma")) has |= CPU_FMA;
  if (__builtin_cpu_supports("avx512f")) has |= CPU_AVX512F;
  if (__builtin_cpu_supports("avx512bw")) has |= CPU_AVX512BW;
  if (__builtin_cpu_supports("avx512dq")) has |= CPU_AVX512DQ;
  if (__builtin_cpu_supports("avx512vl")) has |= CPU_AVX512VL;
  if (__builtin_cpu_supports("avx512cd")) has |= CPU_AVX512CD;
  return has;
}

namespace {

// Priority 101, the first one programs may use: this runs before the
// constructors of every other file of the program, and so before main.
__attribute__((constructor(101))) void refuse_missing_instructions() {
  char message[512];
  if (!cpu_check_message(build_cpu_features, processor_cpu_features(), build_arch, message, sizeof(message))) return;
  fputs(message, stderr);
  fflush(stderr);
  _Exit(1);
}

}  // namespace

#else

uint32_t processor_cpu_features() { return 0; }

#endif

}  // namespace platform
