/*
 * Formats text and passes it to standard output and to a log file that stays open between calls.
 * OutputLinef and announce_check_option both end in OutputLine, so its lock covers them too, while
 * log_only writes without it. Nothing reaches the file until open_log has succeeded and
 * options.Log is set.
 */
#include "core/output.h"

#include <cstdarg>
#include <cstdio>

#include "core/settings.h"
#include "platform/files.h"

SpinLock output_lock;
int input_echo = 1;

static FILE* log_file = nullptr;
static const char* const LOG_NAME = "orvex.log";

void OutputLine(const char* text) {
  SpinGuard guard(output_lock);
  // One write per line, so that a reader never sees half a line.
  fprintf(stdout, "%s\n", text);
  fflush(stdout);
  if (options.Log && log_file) {
    fprintf(log_file, "%s\n", text);
    fflush(log_file);
  }
}

void OutputLinef(const char* format, ...) {
  char buffer[8192];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  OutputLine(buffer);
}

void announce_check_option(const char* name, bool value) {
  OutputLinef("option name %s type check default %s", name, value ? "true" : "false");
}

void log_only(const char* format, ...) {
  if (!options.Log || !log_file) return;
  va_list args;
  va_start(args, format);
  vfprintf(log_file, format, args);
  va_end(args);
  fputc('\n', log_file);
  fflush(log_file);
}

void open_log() {
  if (log_file) return;
  // If the old log cannot be deleted, log_file stays null, so the notice goes to standard output
  // alone and logging is switched off.
  if (platform::file_exists(LOG_NAME) && !platform::delete_file(LOG_NAME)) {
    OutputLine("log file in use.");
    options.Log = 0;
    return;
  }
  log_file = fopen(LOG_NAME, "w");
}

void close_log() {
  if (log_file) fclose(log_file);
  log_file = nullptr;
}

bool log_is_open() { return log_file != nullptr; }
