// File handling of the tools: lines of any length and line end, outputs that
// appear whole or not at all (also where the file system has no unnamed
// files), the same-file test and the messages for skipped lines.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/output_file.h"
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

// Unnamed files on or off for one test: off, outputs go through the fixed
// temporary name, as on a file system without unnamed files.
struct UnnamedFiles {
  explicit UnnamedFiles(bool on) { platform::use_unnamed_files(on); }
  ~UnnamedFiles() { platform::use_unnamed_files(true); }
};

// Both ways of writing an output: the new contents appear only with the
// commit, a dropped output leaves the older file, and nothing stays behind.
// While it is written, the unnamed file has no name in the folder at all.
TEST(ToolsFiles, OutputsAppearWholeOrNotAtAll) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed file" : "fixed temporary name");
    UnnamedFiles mode(unnamed);
    ScratchDir dir;
    // A file system without unnamed files takes the fixed name either way.
    const bool unnamed_here = platform::unnamed_files_available(dir.path.c_str());
    std::string name = dir.file("out.epd");
    write_file(name, "old contents\n");
    // What a killed run left under the fixed name is replaced.
    if (!unnamed_here) write_file(name + ".tmp", "left by a killed run");
    const std::vector<std::string> writing =
        unnamed_here ? std::vector<std::string>{"out.epd"} : std::vector<std::string>{"out.epd", "out.epd.tmp"};
    {
      WholeFile f;
      ASSERT_TRUE(f.open(name.c_str()));
      std::fputs("new", f.file());
      std::fflush(f.file());
      EXPECT_EQ(read_file(name), "old contents\n");  // not visible before the commit
      EXPECT_EQ(folder_names(dir.path), writing);
    }
    EXPECT_EQ(read_file(name), "old contents\n");  // dropped without a commit
    EXPECT_EQ(folder_names(dir.path), std::vector<std::string>{"out.epd"});
    {
      WholeFile f;
      ASSERT_TRUE(f.open(name.c_str()));
      std::fputs("new\n", f.file());
      EXPECT_TRUE(f.commit());
      EXPECT_EQ(f.name(), name);
    }
    EXPECT_EQ(read_file(name), "new\n");
    EXPECT_EQ(folder_names(dir.path), std::vector<std::string>{"out.epd"});
    // A new file, in a folder given by a relative name.
    {
      WholeFile f;
      std::string relative = fs::relative(dir.file("fresh.epd")).string();
      ASSERT_TRUE(f.open(relative.c_str()));
      std::fputs("fresh\n", f.file());
      EXPECT_TRUE(f.commit());
    }
    EXPECT_EQ(read_file(dir.file("fresh.epd")), "fresh\n");
    fs::remove(dir.file("fresh.epd"));
    WholeFile f;
    EXPECT_FALSE(f.open(dir.file("no/such/folder/out.epd").c_str()));
    EXPECT_STREQ(f.error(), "No such file or directory");

    EXPECT_TRUE(copy_file_whole(name.c_str(), dir.file("copy.epd").c_str()));
    EXPECT_EQ(read_file(dir.file("copy.epd")), "new\n");
    EXPECT_FALSE(copy_file_whole(dir.file("missing.epd").c_str(), dir.file("copy.epd").c_str()));
    EXPECT_EQ(read_file(dir.file("copy.epd")), "new\n");
    EXPECT_EQ(folder_names(dir.path), (std::vector<std::string>{"copy.epd", "out.epd"}));
  }
}

// Under the fixed temporary name, a second writer of the same output is
// refused while the first one writes, and a stop signal removes the
// temporary file before it ends the process.
TEST(ToolsFiles, FixedTemporaryNameIsLockedAndRemovedOnSignals) {
  UnnamedFiles mode(false);
  ScratchDir dir;
  std::string name = dir.file("out.bin");
  write_file(name, "old");
  {
    WholeFile first, second;
    ASSERT_TRUE(first.open(name.c_str()));
    EXPECT_FALSE(second.open(name.c_str()));
    EXPECT_STREQ(second.error(), "Device or resource busy");
    std::fputs("first", first.file());
    EXPECT_TRUE(first.commit());
  }
  EXPECT_EQ(read_file(name), "first");
  // The child is a fork at this point ("fast" death tests): it writes in
  // this test's folder, and the test removes the folder afterwards.
  GTEST_FLAG_SET(death_test_style, "fast");
  for (int sig : {SIGINT, SIGTERM, SIGPIPE}) {
    EXPECT_EXIT(
        {
          signal(sig, SIG_DFL);  // as a program starts (the tests ignore SIGPIPE)
          WholeFile f;
          if (!f.open(name.c_str())) std::exit(1);
          std::fputs("half a file", f.file());
          std::fflush(f.file());
          raise(sig);
          std::exit(2);
        },
        testing::KilledBySignal(sig), "");
    EXPECT_EQ(folder_names(dir.path), std::vector<std::string>{"out.bin"});
    EXPECT_EQ(read_file(name), "first");
  }
}

// A device is written as it is, never replaced by a file; a failed write to
// it is reported with its reason. (The devices are reached through links in
// the scratch folder: a writer that renamed over its target would replace a
// link there, not the system's device.)
TEST(ToolsFiles, DevicesAreWrittenDirectly) {
  ScratchDir dir;
  fs::create_symlink("/dev/null", dir.path / "null");
  fs::create_symlink("/dev/full", dir.path / "full");
  WholeFile null_device;
  ASSERT_TRUE(null_device.open(dir.file("null").c_str()));
  std::fputs("nothing", null_device.file());
  EXPECT_TRUE(null_device.commit());

  WholeFile full;
  ASSERT_TRUE(full.open(dir.file("full").c_str()));
  std::fputs("more than fits", full.file());
  EXPECT_FALSE(full.commit());
  EXPECT_STREQ(full.error(), "No space left on device");
  for (const char* link : {"null", "full"}) {
    EXPECT_TRUE(fs::is_symlink(dir.path / link)) << link;
    EXPECT_TRUE(fs::is_character_file(dir.path / link)) << link;
  }
  EXPECT_EQ(folder_names(dir.path), (std::vector<std::string>{"full", "null"}));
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
