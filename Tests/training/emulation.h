#pragma once
// Data generation starts its workers by running its own program file again.
// Under user-mode emulation (a cross build's tests, run through qemu) the
// host kernel cannot run that file and every worker ends with status 127, so
// the tests that need workers skip there, saying why. On the machine the
// program was built for they always run.

#include <cstdio>
#include <cstring>
#include <string>

// The kernel's machine when it is not the one this program was compiled
// for (the kernel then runs an emulator, which runs the program), else "".
// The emulator answers uname() with the program's machine, but
// /proc/sys/kernel/arch comes from the kernel unchanged. An unknown machine
// or an unreadable file gives "": the tests run.
inline std::string emulating_kernel() {
#if defined(__aarch64__)
  const char* compiled_for = "aarch64";
#elif defined(__x86_64__)
  const char* compiled_for = "x86_64";
#else
  const char* compiled_for = nullptr;
#endif
  char kernel[64] = {0};
  FILE* f = compiled_for ? fopen("/proc/sys/kernel/arch", "r") : nullptr;
  if (!f) return "";
  const bool read = fgets(kernel, sizeof(kernel), f) != nullptr;
  fclose(f);
  kernel[strcspn(kernel, "\n")] = 0;
  return read && kernel[0] && strcmp(kernel, compiled_for) != 0 ? std::string(kernel) : std::string();
}

#define SKIP_WITHOUT_WORKERS_UNDER_EMULATION()                                                                  \
  if (const std::string kernel = emulating_kernel(); !kernel.empty())                                          \
  GTEST_SKIP() << "runs under user-mode emulation on a " << kernel                                             \
               << " kernel, which cannot start the workers (this program's own file) that the test needs"
