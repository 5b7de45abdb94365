#pragma once
// The processor check every program of the build runs first. The build's
// ARCH (the compiler's -march) lets the compiler use any instruction of that
// level anywhere, so a binary built for a newer x86-64 processor would die
// on an older one with "illegal instruction" before printing anything.
// cpu_check.cpp is compiled for the baseline x86-64 and runs before every
// other constructor: when this processor lacks an extension the build may
// use, the program names the ARCH to rebuild with and ends with status 1.

#include <cstdint>

namespace platform {

// The x86-64 extensions the check knows, one bit each.
enum CpuFeature : uint32_t {
  CPU_SSE3 = 1u << 0,
  CPU_SSSE3 = 1u << 1,
  CPU_SSE4_1 = 1u << 2,
  CPU_SSE4_2 = 1u << 3,
  CPU_POPCNT = 1u << 4,
  CPU_AVX = 1u << 5,
  CPU_AVX2 = 1u << 6,
  CPU_BMI = 1u << 7,
  CPU_BMI2 = 1u << 8,
  CPU_FMA = 1u << 9,
  CPU_AVX512F = 1u << 10,
  CPU_AVX512BW = 1u << 11,
  CPU_AVX512DQ = 1u << 12,
  CPU_AVX512VL = 1u << 13,
  CPU_AVX512CD = 1u << 14,
};

// The extensions of each named level (ARCH=x86-64-v2 and so on).
inline constexpr uint32_t CPU_LEVEL_V2 = CPU_SSE3 | CPU_SSSE3 | CPU_SSE4_1 | CPU_SSE4_2 | CPU_POPCNT;
inline constexpr uint32_t CPU_LEVEL_V3 = CPU_LEVEL_V2 | CPU_AVX | CPU_AVX2 | CPU_BMI | CPU_BMI2 | CPU_FMA;
inline constexpr uint32_t CPU_LEVEL_V4 =
    CPU_LEVEL_V3 | CPU_AVX512F | CPU_AVX512BW | CPU_AVX512DQ | CPU_AVX512VL | CPU_AVX512CD;

// What this build's flags let the compiler use, and its ARCH (both from
// cpu_features.cpp, compiled like the rest of the build).
extern const uint32_t build_cpu_features;
extern const char build_arch[];

// The extensions of the processor this runs on (0 off x86-64).
uint32_t processor_cpu_features();

// Writes the refusal for a build that uses `needs` on a processor with
// `has` into out (size bytes, always terminated) and returns true; returns
// false and leaves out empty when nothing is missing.
bool cpu_check_message(uint32_t needs, uint32_t has, const char* arch, char* out, int size);

}  // namespace platform
