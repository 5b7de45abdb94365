/*
 * Provides the file handling shared by the tools: bounded line reading, output files that are
 * either committed or discarded, path comparison and number parsing. LineReader::next() builds a
 * line from a buffer that fill() reloads, and both end the reading by setting stopped when a limit
 * is hit. WholeFile passes its work to the platform's pending-file functions, so a caller writes
 * to file() and must then call commit().
 */
#include "tools/tool_io.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/process.h"

ToolFiles tool_files;

const char* tool_file_name(const char* configured, const char* fallback) {
  return configured && configured[0] ? configured : fallback;
}

LineReader::~LineReader() { close(); }

// All counters and the stop reason are reset, so one reader can be used for several files in turn.
bool LineReader::open(const char* name) {
  close();
  file_ = std::fopen(name, "rb");
  pos_ = end_ = 0;
  read_ = 0;
  error_ = false;
  number = 0;
  stopped = nullptr;
  return file_ != nullptr;
}

void LineReader::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

bool LineReader::fill() {
  if (!file_ || stopped) return false;
  // A signal that comes while the read below waits interrupts it (the
  // handler does not restart it); one that came before is seen here.
  if (end_on_signal_ && platform::stop_signal_received()) return false;
  if (read_ >= limit_) {
    // One more byte is read to tell a file that ends exactly at the limit from a longer one; only
    // the longer one counts as stopped.
    if (std::fgetc(file_) != EOF) stopped = "size limit reached";
    return false;
  }
  size_t want = sizeof(buffer_);
  if (limit_ - read_ < want) want = static_cast<size_t>(limit_ - read_);
  end_ = std::fread(buffer_, 1, want, file_);
  pos_ = 0;
  if (end_ == 0 && std::ferror(file_)) error_ = true;
  read_ += end_;
  return end_ > 0;
}

bool LineReader::next() {
  line.clear();
  cut = false;
  if (stopped) return false;
  bool any = false;
  size_t scanned = 0;
  for (;;) {
    if (pos_ >= end_ && !fill()) break;
    // Set as soon as there is data, so an empty line is still returned as a line, and so is a last
    // line without a newline.
    any = true;
    const char* start = buffer_ + pos_;
    const char* nl = static_cast<const char*>(std::memchr(start, '\n', end_ - pos_));
    size_t n = nl ? static_cast<size_t>(nl - start) : end_ - pos_;
    scanned += n;
    // scanned also counts the bytes cut from line, so input without newlines ends here instead of
    // being read on.
    if (scanned > MAX_SCANNED_LINE) {
      stopped = "a line without end";
      return false;
    }
    size_t room = line.size() < MAX_TOOL_LINE ? MAX_TOOL_LINE - line.size() : 0;
    if (n > room) cut = true;
    line.append(start, n < room ? n : room);
    pos_ += n;
    if (nl) {
      ++pos_;
      break;
    }
  }
  // When fill() stops in the middle of a line, the part already collected is not returned.
  if (!any || stopped) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  ++number;
  return true;
}

std::string LineReader::stop_message(const char* name) const {
  if (!stopped) return "";
  return std::string(name) + ": reading stopped after line " + std::to_string(number) + ": " + stopped;
}

// An output that was never committed is dropped here, so early returns need no cleanup.
WholeFile::~WholeFile() { discard(); }

bool WholeFile::open(const char* name) { return platform::open_pending_file(pending_, name); }

bool WholeFile::commit() { return platform::commit_pending_file(pending_); }

void WholeFile::discard() { platform::discard_pending_file(pending_); }

const char* WholeFile::error() const { return std::strerror(pending_.error ? pending_.error : EIO); }

void SkippedLines::skip(long long line, const char* reason) {
  if (++total_ <= SHOWN) std::printf("line %lld: %s, skipped\n", line, reason);
  for (int k = 0; k < kinds_; ++k)
    if (reasons_[k].text == reason || std::strcmp(reasons_[k].text, reason) == 0) {
      ++reasons_[k].count;
      return;
    }
  // The pointer is stored, not the text, so a reason must stay valid until summary(). A fifth
  // distinct reason counts only in total_.
  if (kinds_ < 4) reasons_[kinds_++] = Reason{reason, 1};
}

void SkippedLines::summary() const {
  if (total_ <= SHOWN) return;
  for (int k = 0; k < kinds_; ++k)
    std::printf("%llu %s skipped: %s\n", static_cast<unsigned long long>(reasons_[k].count),
                reasons_[k].count == 1 ? "line" : "lines", reasons_[k].text);
}

bool same_file(const char* a, const char* b) {
  namespace fs = std::filesystem;
  std::error_code ea, eb;
  bool a_exists = fs::exists(a, ea), b_exists = fs::exists(b, eb);
  // For two existing files the file system decides, so links to one file are recognised.
  if (a_exists && b_exists) {
    std::error_code e;
    bool same = fs::equivalent(a, b, e);
    return !e && same;
  }
  // With a file missing, the normalised absolute paths are compared: "a/../x.epd" equals "x.epd".
  std::error_code e1, e2;
  fs::path pa = fs::weakly_canonical(fs::absolute(a, e1), e1);
  fs::path pb = fs::weakly_canonical(fs::absolute(b, e2), e2);
  if (e1 || e2) return std::strcmp(a, b) == 0;
  return pa == pb;
}

std::string clashing_files(const RunFile* files, int count) {
  for (int i = 0; i < count; ++i)
    for (int j = i + 1; j < count; ++j)
      if (same_file(files[i].name, files[j].name))
        return std::string(files[i].role) + " " + files[i].name + " and " + files[j].role + " " + files[j].name +
               " are the same file";
  return "";
}

bool copy_file_whole(const char* from, const char* to) {
  FILE* in = std::fopen(from, "rb");
  if (!in) return false;
  WholeFile out;
  if (!out.open(to)) {
    std::fclose(in);
    return false;
  }
  char buffer[1 << 16];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buffer, 1, sizeof(buffer), in)) > 0) {
    if (std::fwrite(buffer, 1, n, out.file()) != n) {
      ok = false;
      break;
    }
  }
  // fread returns 0 both at the end and on an error, so the error is checked before the copy is
  // committed.
  if (std::ferror(in)) ok = false;
  std::fclose(in);
  return ok && out.commit();
}

long long read_clamped_int(const char* text, long long limit) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long v = 0;
  while (*p >= '0' && *p <= '9') {
    // Digits are added only while v is within the limit, which prevents overflow: with limit 100,
    // "2507" stops at 250 and is returned as 100. Text without digits gives 0.
    if (v <= limit) v = v * 10 + (*p - '0');
    ++p;
  }
  if (v > limit) v = limit;
  return negative ? -v : v;
}
