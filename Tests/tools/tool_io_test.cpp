// File handling of the tools: lines of any length and line end, outputs that
// appear whole or not at all, and the same-file test.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tools/tool_io.h"
#include "tools_test_util.h"

using namespace tools_test;
namespace fs = std::filesystem;

TEST(ToolsFiles, LinesOfAnyLengthAndLineEnd) {
  ScratchDir dir;
  std::string long_line(100000, 'x');
  std::string binary("a\0b\xff", 4);
  write_file(dir.file("in.txt"), "first\r\n\n" + long_line + "\n" + binary + "\r\r\nno newline at the end");
  LineReader r;
  ASSERT_TRUE(r.open(dir.file("in.txt").c_str()));
  std::vector<std::string> lines;
  while (r.next()) {
    EXPECT_FALSE(r.cut);
    lines.push_back(r.line);
  }
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "first");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], long_line);
  EXPECT_EQ(lines[3], binary + "\r");  // one carriage return belongs to the line end
  EXPECT_EQ(lines[4], "no newline at the end");
  EXPECT_EQ(r.number, 5);
  EXPECT_FALSE(r.open(dir.file("missing.txt").c_str()));
}

TEST(ToolsFiles, OverlongLinesAreCutNotSplit) {
  ScratchDir dir;
  write_file(dir.file("in.txt"), std::string(MAX_TOOL_LINE + 5000, 'y') + "\nnext\n");
  LineReader r;
  ASSERT_TRUE(r.open(dir.file("in.txt").c_str()));
  ASSERT_TRUE(r.next());
  EXPECT_TRUE(r.cut);
  EXPECT_EQ(r.line.size(), MAX_TOOL_LINE);
  ASSERT_TRUE(r.next());
  EXPECT_FALSE(r.cut);
  EXPECT_EQ(r.line, "next");
  EXPECT_FALSE(r.next());
}

// Files that never end stop the reader, which says why; a file that ends
// exactly at the byte limit has not been stopped.
TEST(ToolsFiles, ReadingStopsAtEndlessFilesAndTheByteLimit) {
  ScratchDir dir;
  write_file(dir.file("ten.txt"), "1234\n6789\n");
  struct Case {
    uint64_t limit;
    int lines;
    bool stopped;
  };
  for (const Case& c : {Case{10, 2, false}, Case{9, 1, true}, Case{5, 1, true}, Case{4, 0, true}}) {
    LineReader r;
    ASSERT_TRUE(r.open(dir.file("ten.txt").c_str()));
    r.limit_bytes(c.limit);
    int lines = 0;
    while (r.next()) ++lines;
    EXPECT_EQ(lines, c.lines) << c.limit;
    EXPECT_EQ(r.stopped != nullptr, c.stopped) << c.limit;
    EXPECT_EQ(r.stop_message("ten.txt").empty(), !c.stopped) << c.limit;
  }
  LineReader zero;
  ASSERT_TRUE(zero.open("/dev/zero"));
  EXPECT_FALSE(zero.next());
  ASSERT_NE(zero.stopped, nullptr);
  EXPECT_EQ(zero.stop_message("/dev/zero"), "/dev/zero: reading stopped after line 0: a line without end");
  // A folder opens but cannot be read.
  LineReader folder;
  ASSERT_TRUE(folder.open(dir.path.c_str()));
  EXPECT_FALSE(folder.next());
  EXPECT_TRUE(folder.failed());
}

TEST(ToolsFiles, OutputsAppearWholeOrNotAtAll) {
  ScratchDir dir;
  std::string name = dir.file("out.epd");
  write_file(name, "old contents\n");
  {
    WholeFile f;
    ASSERT_TRUE(f.open(name.c_str()));
    std::fputs("new", f.file());
    EXPECT_EQ(read_file(name), "old contents\n");  // not visible before the commit
  }
  EXPECT_EQ(read_file(name), "old contents\n");  // dropped without a commit
  {
    WholeFile f;
    ASSERT_TRUE(f.open(name.c_str()));
    std::fputs("new\n", f.file());
    EXPECT_TRUE(f.commit());
  }
  EXPECT_EQ(read_file(name), "new\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
  WholeFile f;
  EXPECT_FALSE(f.open(dir.file("no/such/folder/out.epd").c_str()));

  EXPECT_TRUE(copy_file_whole(name.c_str(), dir.file("copy.epd").c_str()));
  EXPECT_EQ(read_file(dir.file("copy.epd")), "new\n");
  EXPECT_FALSE(copy_file_whole(dir.file("missing.epd").c_str(), dir.file("copy.epd").c_str()));
  EXPECT_EQ(read_file(dir.file("copy.epd")), "new\n");
}

TEST(ToolsFiles, SameFileUnderAnyName) {
  ScratchDir dir;
  write_file(dir.file("a.epd"), "x");
  write_file(dir.file("b.epd"), "x");
  fs::create_directories(dir.path / "sub");
  fs::create_hard_link(dir.path / "a.epd", dir.path / "hard.epd");
  fs::create_symlink(dir.path / "a.epd", dir.path / "soft.epd");
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {dir.file("a.epd"), dir.file("a.epd"), true},
      {dir.file("a.epd"), (dir.path / "." / "a.epd").string(), true},
      {dir.file("a.epd"), (dir.path / "sub" / ".." / "a.epd").string(), true},
      {dir.file("a.epd"), dir.file("hard.epd"), true},
      {dir.file("a.epd"), dir.file("soft.epd"), true},
      {dir.file("a.epd"), dir.file("b.epd"), false},
      {dir.file("new.epd"), (dir.path / "sub" / ".." / "new.epd").string(), true},  // neither exists yet
      {dir.file("new.epd"), dir.file("a.epd"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(same_file(c.a.c_str(), c.b.c_str()), c.same);
  }
}

TEST(ToolsFiles, LenientIntegers) {
  struct Case {
    const char* text;
    long long value;
  } cases[] = {{"35", 35}, {" -12;", -12}, {"+7x", 7}, {"abc", 0}, {"", 0}, {"99999999999999999999", 32767},
               {"-99999999999999999999", -32767}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_clamped_int(c.text, 32767), c.value);
  }
}
