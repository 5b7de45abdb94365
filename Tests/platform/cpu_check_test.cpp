#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/cpu_check.h"

namespace {

using namespace platform;

std::string message_for(uint32_t needs, uint32_t has, const char* arch = "native") {
  char out[512];
  return cpu_check_message(needs, has, arch, out, sizeof(out)) ? std::string(out) : std::string();
}

TEST(PlatformCpuCheck, NamesWhatIsMissingAndTheHighestLevelThisProcessorHas) {
  struct Case {
    uint32_t needs, has;
    const char* missing;  // the names after "lacks:", or null for no refusal
    const char* level;
  };
  const Case cases[] = {
      {0, 0, nullptr, nullptr},
      {CPU_LEVEL_V2, CPU_LEVEL_V3, nullptr, nullptr},
      {CPU_LEVEL_V4, CPU_LEVEL_V4, nullptr, nullptr},
      {CPU_LEVEL_V3, CPU_LEVEL_V2 | CPU_AVX, " AVX2 BMI BMI2 FMA", "x86-64-v2"},
      {CPU_LEVEL_V4, CPU_LEVEL_V3, " AVX-512F AVX-512BW AVX-512DQ AVX-512VL AVX-512CD", "x86-64-v3"},
      {CPU_LEVEL_V4, CPU_LEVEL_V4 & ~CPU_AVX512BW, " AVX-512BW", "x86-64-v3"},
      // A processor of the v2 level in all but POPCNT is no v2 processor.
      {CPU_LEVEL_V2, CPU_SSE3 | CPU_SSSE3 | CPU_SSE4_1 | CPU_SSE4_2, " POPCNT", "x86-64"},
      {CPU_LEVEL_V3, CPU_LEVEL_V3 & ~CPU_BMI2, " BMI2", "x86-64-v2"},
      {CPU_LEVEL_V3, CPU_SSE3, " SSSE3 SSE4.1 SSE4.2 POPCNT AVX AVX2 BMI BMI2 FMA", "x86-64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "needs " << c.needs << " has " << c.has);
    const std::string m = message_for(c.needs, c.has);
    if (!c.missing) {
      EXPECT_EQ(m, "");
      continue;
    }
    EXPECT_NE(m.find(std::string("lacks:") + c.missing + ".\n"), std::string::npos) << m;
    EXPECT_NE(m.find(std::string("Rebuild it with ARCH=") + c.level + " (make ARCH=" + c.level + ")"),
              std::string::npos)
        << m;
  }
  EXPECT_EQ(message_for(CPU_LEVEL_V3, CPU_LEVEL_V2, "x86-64-v3"),
            "This Orvex was built with ARCH=x86-64-v3 for processors with instructions this one lacks: AVX AVX2 BMI "
            "BMI2 FMA.\nRebuild it with ARCH=x86-64-v2 (make ARCH=x86-64-v2), or build it on this machine with "
            "ARCH=native.\n");
}

TEST(PlatformCpuCheck, AShortBufferIsCutAndTerminated) {
  char out[24];
  memset(out, 'x', sizeof(out));
  EXPECT_TRUE(cpu_check_message(CPU_LEVEL_V4, 0, "x86-64-v4", out, 16));
  EXPECT_EQ(strlen(out), 15u);
  EXPECT_EQ(out[16], 'x');
  EXPECT_FALSE(cpu_check_message(CPU_LEVEL_V4, 0, "x86-64-v4", out, 0));
}

// The engine started on the emulator's oldest x86-64 model, which has SSE3
// and nothing newer: a build that may use more must refuse with exactly the
// check's message and status 1 (not die on the first new instruction), and
// one that does not must run.
TEST(PlatformCpuCheck, TheEngineOnAnOldProcessorRefusesOrRuns) {
  const std::string qemu = ORVEX_QEMU_X86_64;
  if (qemu.empty())
    GTEST_SKIP() << "no qemu-x86_64 for this build: not installed (Debian's qemu-user) when it was configured, or a "
                    "sanitizer build, which the emulator does not run";
  constexpr uint32_t QEMU64 = CPU_SSE3;
  const std::string command = "exec " + qemu + " -cpu qemu64 " + ORVEX_BINARY + " --version 2>&1";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof(buf), p)) output.append(buf, n);
  const int status = pclose(p);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status << ": " << output;
  const std::string refusal = message_for(build_cpu_features, QEMU64, build_arch);
  if (!refusal.empty()) {
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(output, refusal);
  } else {
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(output, "Orvex 6.50\n");
  }
}

}  // namespace
