#pragma once
// A small busy-wait lock for short critical sections (one output line, a
// statistics update). Waiting spins with the processor's spin-wait hint
// between tries (pause on x86, yield on ARM), which lets the other hardware
// thread of the core run and saves power.

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#define ORVEX_PAUSE() __builtin_ia32_pause()
#elif defined(__aarch64__)
#define ORVEX_PAUSE() __asm__ __volatile__("yield" ::: "memory")
#else
#define ORVEX_PAUSE() ((void)0)
#endif

struct SpinLock {
  std::atomic_flag flag = ATOMIC_FLAG_INIT;

  void lock() {
    while (flag.test_and_set(std::memory_order_acquire)) {
      while (flag.test(std::memory_order_relaxed)) ORVEX_PAUSE();
    }
  }
  void unlock() { flag.clear(std::memory_order_release); }
};

struct SpinGuard {
  explicit SpinGuard(SpinLock& l) : lock(l) { lock.lock(); }
  ~SpinGuard() { lock.unlock(); }
  SpinGuard(const SpinGuard&) = delete;
  SpinGuard& operator=(const SpinGuard&) = delete;
  SpinLock& lock;
};
