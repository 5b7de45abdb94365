#pragma once
// Starting a detached thread with an explicit stack size (the search keeps
// large arrays on its stack; some systems give new threads very little).

namespace platform {

// Runs fn on a new detached thread. Returns false when the thread cannot be
// created.
bool start_detached_thread(void (*fn)());

}  // namespace platform
