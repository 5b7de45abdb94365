#pragma once
// The single output path: every protocol line goes through OutputLine, which
// holds the output lock for one line, writes and flushes standard output and,
// when logging is on, appends the same line to "orvex.log".

#include "platform/spinlock.h"

extern SpinLock output_lock;
extern int input_echo;  // set by the UCI `debug` command

// Write one line (a newline is added) to standard output and the log.
void OutputLine(const char* text);

// printf-style convenience around OutputLine; long lines are truncated to
// the internal buffer (8 KiB).
void OutputLinef(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "option name %s type check default %s" through OutputLine.
void announce_check_option(const char* name, bool value);

// A line to the log only (no lock, not on standard output).
void log_only(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Open "orvex.log" (deleting an old one first) unless a log is open already.
void open_log();
// Close the log at shutdown.
void close_log();
bool log_is_open();
