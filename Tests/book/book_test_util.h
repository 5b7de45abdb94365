#pragma once
// Shared helpers of the book tests: a scratch folder per test, small book
// files written from records, and captured standard output.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "book/book.h"

namespace book_test {

namespace fs = std::filesystem;

struct ScratchDir {
  fs::path path;
  ScratchDir() {
    path = fs::temp_directory_path() /
           ("orvex_book_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~ScratchDir() { fs::remove_all(path); }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

// The records in the given order (sort them first for a valid book).
inline std::string book_bytes(const std::vector<BookEntry>& entries) {
  std::string bytes;
  for (const BookEntry& e : entries) {
    unsigned char b[BOOK_RECORD_BYTES];
    encode_book_entry(e, b);
    bytes.append(reinterpret_cast<const char*>(b), BOOK_RECORD_BYTES);
  }
  return bytes;
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A valid book: the records sorted by key, file order kept within a key.
inline void write_book(const std::string& path, std::vector<BookEntry> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const BookEntry& a, const BookEntry& b) { return a.key < b.key; });
  write_file(path, book_bytes(entries));
}

inline std::vector<BookEntry> read_book(const std::string& path) {
  std::vector<BookEntry> out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  BookEntry e;
  while (read_book_entry(f, &e)) out.push_back(e);
  std::fclose(f);
  return out;
}

// Book move from coordinates ("e2e4", "e7e8q" with a promotion piece).
inline uint16_t book_move(const char* text) {
  int from = (text[0] - 'a') + 8 * (text[1] - '1');
  int to = (text[2] - 'a') + 8 * (text[3] - '1');
  int promotion = 0;
  switch (text[4]) {
    case 'n': promotion = 1; break;
    case 'b': promotion = 2; break;
    case 'r': promotion = 3; break;
    case 'q': promotion = 4; break;
    default: break;
  }
  return static_cast<uint16_t>((promotion << 12) | (from << 6) | to);
}

inline std::vector<std::string> output_lines(const std::function<void()>& fn) {
  testing::internal::CaptureStdout();
  fn();
  std::string text = testing::internal::GetCapturedStdout();
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  return lines;
}

}  // namespace book_test
