#pragma once
// Monotonic time, sleeping and the timer-resolution calls.

namespace platform {

// Monotonic time in seconds, sub-millisecond resolution.
double now_seconds();

// Sleep about the given number of milliseconds.
void sleep_ms(int ms);

// Give up the rest of this time slice.
void yield_thread();

// Timer resolution: Linux needs no change, so these report a minimum period
// of 1 ms and a maximum of 1000000 ms and accept any request.
struct TimerCaps {
  unsigned period_min;
  unsigned period_max;
};
int timer_get_caps(TimerCaps* caps);
int timer_begin_period(unsigned ms);
int timer_end_period(unsigned ms);

}  // namespace platform
