/*
 * Starts a detached thread with an 8 MB stack (8 << 20 bytes), passing the function's address as
 * the argument that run_function casts back and calls.
 */
#include "platform/thread.h"

#include <pthread.h>

namespace platform {

static void* run_function(void* arg) {
  reinterpret_cast<void (*)()>(arg)();
  return nullptr;
}

bool start_detached_thread(void (*fn)()) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int r = pthread_create(&thread, &attr, run_function, reinterpret_cast<void*>(fn));
  pthread_attr_destroy(&attr);
  return r == 0;
}

}  // namespace platform
