#include "tools/tool_io.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/clock.h"

ToolFiles tool_files;

const char* tool_file_name(const char* configured, const char* fallback) {
  return configured && configured[0] ? configured : fallback;
}

LineReader::~LineReader() { close(); }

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
  if (read_ >= limit_) {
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
    any = true;
    const char* start = buffer_ + pos_;
    const char* nl = static_cast<const char*>(std::memchr(start, '\n', end_ - pos_));
    size_t n = nl ? static_cast<size_t>(nl - start) : end_ - pos_;
    scanned += n;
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
  if (!any || stopped) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  ++number;
  return true;
}

std::string LineReader::stop_message(const char* name) const {
  if (!stopped) return "";
  return std::string(name) + ": reading stopped after line " + std::to_string(number) + ": " + stopped;
}

WholeFile::~WholeFile() { discard(); }

bool WholeFile::open(const char* name) {
  discard();
  name_ = name;
  // "x": the temporary file is always a new one, never someone else's. The
  // suffix comes from the clock, not from rand(), whose sequence seeds the
  // search threads.
  static unsigned serial = 0;
  for (int attempt = 0; attempt < 100 && !file_; ++attempt) {
    char suffix[32];
    unsigned stamp = static_cast<unsigned>(platform::now_seconds() * 1e6) + 7919u * ++serial;
    std::snprintf(suffix, sizeof(suffix), ".tmp%06x", stamp & 0xFFFFFF);
    temp_ = name_ + suffix;
    file_ = std::fopen(temp_.c_str(), "wbx");
    if (!file_ && errno != EEXIST) break;
  }
  if (!file_) temp_.clear();
  return file_ != nullptr;
}

bool WholeFile::commit() {
  if (!file_) return false;
  bool ok = std::ferror(file_) == 0;
  if (std::fclose(file_) != 0) ok = false;
  file_ = nullptr;
  if (ok && std::rename(temp_.c_str(), name_.c_str()) != 0) ok = false;
  if (!ok) std::remove(temp_.c_str());
  temp_.clear();
  return ok;
}

void WholeFile::discard() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temp_.empty()) std::remove(temp_.c_str());
  temp_.clear();
}

bool same_file(const char* a, const char* b) {
  namespace fs = std::filesystem;
  std::error_code ea, eb;
  bool a_exists = fs::exists(a, ea), b_exists = fs::exists(b, eb);
  if (a_exists && b_exists) {
    std::error_code e;
    bool same = fs::equivalent(a, b, e);
    return !e && same;
  }
  std::error_code e1, e2;
  fs::path pa = fs::weakly_canonical(fs::absolute(a, e1), e1);
  fs::path pb = fs::weakly_canonical(fs::absolute(b, e2), e2);
  if (e1 || e2) return std::strcmp(a, b) == 0;
  return pa == pb;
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
    if (v <= limit) v = v * 10 + (*p - '0');
    ++p;
  }
  if (v > limit) v = limit;
  return negative ? -v : v;
}
