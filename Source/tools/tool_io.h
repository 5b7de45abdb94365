#pragma once
// File handling shared by the offline tools: whole-line reading, outputs
// that appear whole or not at all, the same-file test that keeps a tool from
// overwriting its own input, and the names of the tools' extra outputs.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/settings.h"
#include "platform/output_file.h"

// Names of the files the tools write besides their main (-o) output. An
// empty field means the traditional name given to tool_file_name.
// Written by the command line (-side, -work) before a tool runs; read by the
// tools.
struct ToolFiles {
  char side_file[OUT_FILE_FIELD + 1];  // -side: positions after the best moves, or the mistakes list
  char work_file[OUT_FILE_FIELD + 1];  // -work: the working copy of the repeated annotation
};
extern ToolFiles tool_files;

// The configured name, or fallback when none was given.
const char* tool_file_name(const char* configured, const char* fallback);

// Longest line the readers take: a longer line is cut here (the rest is
// dropped, it does not become a line of its own) and marked as cut.
inline constexpr size_t MAX_TOOL_LINE = 1 << 20;

// Longest stretch without a line end that the readers scan before they
// give up on the file: a device or pipe that never sends one (or a huge
// binary file) must not keep a reader busy for ever.
inline constexpr size_t MAX_SCANNED_LINE = size_t(64) << 20;

// Reads a text file line by line. The line end ("\n", "\r\n") is removed;
// NUL bytes stay in the text. Reading stops early, with `stopped` saying
// why, at a line of more than MAX_SCANNED_LINE bytes (/dev/zero, a binary
// file) or past the byte limit when one is set.
class LineReader {
 public:
  LineReader() = default;
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool open(const char* name);
  bool is_open() const { return file_ != nullptr; }
  // Reads the next line into `line`; false at the end of the file.
  bool next();
  void close();

  // "NAME: reading stopped after line N: REASON" when reading stopped early,
  // else "".
  std::string stop_message(const char* name) const;
  // A read error ended the file (a folder, a device that fails).
  bool failed() const { return error_; }
  // Reading stops after this many bytes (none by default).
  void limit_bytes(uint64_t bytes) { limit_ = bytes; }
  // After a stop signal (platform::catch_stop_signals) the file ends, also
  // for a reader that would wait for more input from a pipe.
  void end_on_stop_signal() { end_on_signal_ = true; }

  std::string line;
  bool cut = false;        // the line was longer than MAX_TOOL_LINE
  long long number = 0;    // 1-based number of the line just read
  // Why next() returned false before the end of the file; nullptr when it
  // reached the end (or a read error, which ends a file alike).
  const char* stopped = nullptr;

 private:
  bool fill();
  FILE* file_ = nullptr;
  char buffer_[1 << 16];
  size_t pos_ = 0, end_ = 0;
  uint64_t read_ = 0;
  bool error_ = false;
  uint64_t limit_ = UINT64_MAX;
  bool end_on_signal_ = false;
};

// An output that appears under its name only when whole, so a reader never
// finds half a file and a failed or killed run leaves an existing file
// untouched (platform/output_file.h: an unnamed file in the target's folder,
// or a fixed temporary name where the file system has none). Destroyed
// without a commit, the contents are dropped.
class WholeFile {
 public:
  WholeFile() = default;
  ~WholeFile();
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  bool open(const char* name);
  FILE* file() const { return pending_.file; }
  // Flushes to the disk and names the file; false (and nothing left behind)
  // when a write, the flush or the naming failed.
  bool commit();
  void discard();
  const std::string& name() const { return pending_.target; }
  // Why the last open or commit failed ("No space left on device").
  const char* error() const;

 private:
  platform::PendingFile pending_;
};

// The messages for lines a reader skips: the first ten are said one by one
// ("line N: REASON, skipped"), the rest only counted, and summary() then
// says how many lines each reason cost ("N lines skipped: REASON"), so a
// file of junk does not bury the run's own output.
class SkippedLines {
 public:
  void skip(long long line, const char* reason);
  // Prints the counts when more lines were skipped than were said.
  void summary() const;
  uint64_t count() const { return total_; }

 private:
  static constexpr uint64_t SHOWN = 10;
  struct Reason {
    const char* text;
    uint64_t count;
  };
  Reason reasons_[4] = {};
  int kinds_ = 0;
  uint64_t total_ = 0;
};

// True when both names lead to the same file: the same file on disk when
// both exist (links included), else the same normalised path.
bool same_file(const char* a, const char* b);

// A file of a run and what it is to the run ("the input", "the -o file").
struct RunFile {
  const char* name;
  const char* role;
};

// "the -side file x.epd and the -work file x.epd are the same file" for the
// first two of the files that are one file (same_file), or "" when all
// differ.
std::string clashing_files(const RunFile* files, int count);

// Copies a file whole (through a temporary name); false when the source
// cannot be read or the copy cannot be written.
bool copy_file_whole(const char* from, const char* to);

// Reads a decimal integer the lenient way (leading spaces, a sign, digits;
// anything else ends it; no digits read as 0), clamped to +-limit.
long long read_clamped_int(const char* text, long long limit);
