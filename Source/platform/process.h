#pragma once
// Child processes for the offline programs that run work in several
// processes (self-play data generation): start, reap, stop, and the few
// process facts a worker needs (its own executable, its parent).

#include <cstdint>

namespace platform {

// Starts `path` with the null-terminated argument list argv (argv[0]
// included). With quiet_stdout the child's standard output goes to the null
// device. Returns the child's process id, or -1 when it cannot be started.
int64_t spawn_process(const char* path, const char* const* argv, bool quiet_stdout);

// Reaps one finished child without waiting. Returns its id and sets
// *exit_code (the exit status, or 128 + signal number when a signal ended
// it), or returns 0 when no child has finished, -1 when there are no
// children at all.
int64_t reap_child(int* exit_code);

// Waits for one child to finish; same results as reap_child.
int64_t wait_child(int* exit_code);

// Asks a process to end (termination signal).
void terminate_process(int64_t pid);

// True while a process with this id exists.
bool process_alive(int64_t pid);

int64_t current_process_id();
int64_t parent_process_id();

// Full path of the running executable into out (size bytes); false when it
// cannot be found or does not fit.
bool executable_path(char* out, int size);

// Stop signals: SIGINT, SIGTERM and SIGPIPE.
// After this call a stop signal only raises a flag that
// stop_signal_received() reports; the program then ends in order.
void catch_stop_signals();
bool stop_signal_received();
// The number of the first stop signal received, 0 when none came.
int stop_signal_number();

// Files that a stop signal removes before it ends the process (temporary
// files with a name). Each call installs the handler for the stop signals
// that have their default action (one that is ignored, as in a background
// job, stays ignored; a handler of the program's own stays). Returns a slot
// for forget_on_stop, or -1 when the list is full. After catch_stop_signals
// a signal removes nothing: the program ends in order and removes its files
// itself.
int remove_on_stop(const char* path);
void forget_on_stop(int slot);

// Holds the stop signals back for the calling thread (they arrive at
// release_stop_signals), so that a few steps that must not be cut apart,
// such as naming a finished file, run to their end.
void hold_stop_signals();
void release_stop_signals();

// A write past the file-size limit (ulimit -f) fails with an error instead
// of ending the process.
void fail_writes_past_size_limit();

}  // namespace platform
