/*
 * Wraps the POSIX clock, sleep and yield calls, with timer-resolution calls that change nothing.
 */
#include "platform/clock.h"

#include <sched.h>
#include <time.h>

namespace platform {

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void sleep_ms(int ms) {
  if (ms <= 0) ms = 0;
  timespec ts;
  ts.tv_sec = ms / 1000;
  // The nanosecond part must stay below one second, hence the split: 1500 ms becomes 1 s and
  // 500000000 ns.
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  nanosleep(&ts, nullptr);
}

void yield_thread() { sched_yield(); }

int timer_get_caps(TimerCaps* caps) {
  caps->period_min = 1;
  caps->period_max = 1000000;
  return 0;
}

int timer_begin_period(unsigned) { return 0; }
int timer_end_period(unsigned) { return 0; }

}  // namespace platform
