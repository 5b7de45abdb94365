#pragma once
// A child program whose standard output and standard error go to a log
// file, started in a process group of its own so that it and everything it
// starts can be stopped together (the training loop's gate matches).

#include <cstdint>
#include <string>

namespace platform {

// Starts `path` (looked up in PATH when it has no '/') with the
// null-terminated argv, output appended to log_path, standard input from
// the null device. Returns the child's process id, or -1.
int64_t spawn_logged(const char* path, const char* const* argv, const char* log_path);

// Waits for that child without blocking; returns true once it has ended,
// with its exit status in *exit_code (128 + signal for a signal).
bool child_finished(int64_t pid, int* exit_code);

// Sends the termination signal to the child's whole process group.
void terminate_group(int64_t pid);

// The command line of a running process, its words joined by spaces ("" when
// there is no such process).
std::string process_command_line(int64_t pid);

// True when an executable named `name` is found (a path, or in PATH).
bool program_available(const char* name);

}  // namespace platform
