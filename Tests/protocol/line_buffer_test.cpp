// Splitting standard input into lines: several lines from one read come out
// one by one, a line waits for its newline, and nothing overflows.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocol/input_poll.h"

namespace {

struct Buffer {
  LineBuffer b;
  Buffer() { line_buffer_clear(b); }
  void feed(const std::string& s) { line_buffer_feed(b, s.data(), static_cast<int>(s.size())); }
  bool next(std::string& out) {
    char line[PARTIAL_LINE_SIZE];
    if (!line_buffer_next(b, line, sizeof(line))) return false;
    out = line;
    return true;
  }
};

}  // namespace

TEST(ProtocolLineBuffer, LinesOfOneReadComeOutInOrder) {
  Buffer buf;
  buf.feed("uci\nisready\n\n\nposition startpos\r\ngo");
  std::string line;
  ASSERT_TRUE(buf.next(line));
  EXPECT_EQ(line, "uci");
  ASSERT_TRUE(buf.next(line));
  EXPECT_EQ(line, "isready");
  ASSERT_TRUE(buf.next(line));
  EXPECT_EQ(line, "position startpos");  // carriage return cut, empty lines dropped
  EXPECT_FALSE(buf.next(line)) << "a line without its newline must wait";
  buf.feed(" depth 5");
  EXPECT_FALSE(buf.next(line));
  buf.feed("\n");
  ASSERT_TRUE(buf.next(line));
  EXPECT_EQ(line, "go depth 5");
}

TEST(ProtocolLineBuffer, NulEndsALineAndEndOfInputFlushes) {
  Buffer buf;
  buf.feed(std::string("stop\0quit", 9));
  std::string line;
  ASSERT_TRUE(buf.next(line));
  EXPECT_EQ(line, "stop");
  EXPECT_FALSE(buf.next(line));
  line_buffer_flush(buf.b);
  ASSERT_TRUE(buf.next(line));
  EXPECT_EQ(line, "quit");
  EXPECT_FALSE(buf.next(line));
}

TEST(ProtocolLineBuffer, LongLinesAreCutNotOverflowed) {
  Buffer buf;
  buf.feed(std::string(20000, 'a'));
  buf.feed("\nshort\n");
  std::string line;
  ASSERT_TRUE(buf.next(line));
  EXPECT_EQ(line, std::string(PARTIAL_LINE_SIZE - 1, 'a'));
  ASSERT_TRUE(buf.next(line));
  EXPECT_EQ(line, "short");
  // A small output buffer truncates the line but still consumes all of it.
  buf.feed("abcdefgh\nnext\n");
  char small[4];
  ASSERT_TRUE(line_buffer_next(buf.b, small, sizeof(small)));
  EXPECT_STREQ(small, "abc");
  ASSERT_TRUE(buf.next(line));
  EXPECT_EQ(line, "next");
  // More complete lines than fit: the ones that fit arrive whole.
  int count = 0;
  for (int i = 0; i < 2000; ++i) buf.feed("isready\n");
  while (buf.next(line)) ++count;
  EXPECT_EQ(count, PENDING_SIZE / 8);
}
