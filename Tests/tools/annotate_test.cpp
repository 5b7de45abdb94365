// Annotated EPD: the filters on stored evaluation and result before and
// after the search, the two output forms, and the refusal to overwrite the
// input.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/search_control.h"
#include "core/settings.h"
#include "tools/annotate.h"
#include "tools/epd.h"
#include "tools_test_util.h"

using namespace tools_test;

namespace {

// Two of the tests go through annotate(), which writes the input into a scratch directory, runs
// annotate_epd in the given mode and hands back the summary and the captured output. They then
// check three things against each other: the counts, the printed text and the lines of out.epd.
// The last test sets its paths itself, because its output has to name its input.
const std::string START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -";
const std::string QUEENS_WHITE = "4k3/8/8/8/8/8/8/QQ2K3 w - -";
const std::string QUEENS_BLACK = "4k3/8/8/8/8/8/8/QQ2K3 b - -";

// The caller owns the directory, so out.epd can still be read after this returns.
AnnotateSummary annotate(const ScratchDir& dir, const std::string& input, int mode, std::string* printed) {
  reset_tool_settings(2);
  std::string in = dir.file("in.epd");
  write_file(in, input);
  std::snprintf(options.mode_file, FILE_FIELD, "%s", in.c_str());
  std::snprintf(options.output_file, OUT_FILE_FIELD, "%s", dir.file("out.epd").c_str());
  AnnotateSummary s{};
  *printed = captured([&] { s = annotate_epd(mode, nullptr); });
  return s;
}

}  // namespace

TEST(ToolsAnnotate, ModeOneFiltersAndWritesTheEndOfTheLine) {
  ScratchDir dir;
  std::string printed;
  AnnotateSummary s = annotate(dir,
                               START + " ce 20; gr 0.5;\n" +
                                   START + " ce 900; gr 0.0;\n" +      // stored score against the result
                                   "4k3/8/8/8/8/8/4q3/4K3 w - - ce 0;\n" +  // in check
                                   QUEENS_WHITE + " gr 1.0;\n" +        // a result without ce
                                   "8/8/8/8/8/8/8/K6k w - -\n" +        // neither
                                   "Test suite, version 2\n" +          // not a position
                                   QUEENS_BLACK + " ce 0; gr 1.0;\n",   // the search disagrees
                               1, &printed);
  EXPECT_TRUE(s.ran);
  EXPECT_EQ(s.positions, 4);
  EXPECT_EQ(s.written, 3);
  EXPECT_TRUE(contains(printed, "Creating file " + dir.file("out.epd"))) << printed;
  EXPECT_TRUE(contains(printed, " n= 0\n")) << printed;
  EXPECT_FALSE(contains(printed, " n= 1\n")) << printed;
  EXPECT_TRUE(contains(printed, "line 6: not a legal position, skipped")) << printed;

  std::vector<std::string> out = read_lines(dir.file("out.epd"));
  ASSERT_EQ(out.size(), 3u);
  // The written side to move decides the sign: the line's values are turned
  // round after an odd number of plies.
  auto white_to_move = [](const std::string& line) { return line.find(" w ") != std::string::npos; };
  // After one ply a stored ce 20 becomes -20, while gr 0.5 reads the same from both sides.
  EXPECT_TRUE(contains(out[0], white_to_move(out[0]) ? " ce 20; gr 0.5;" : " ce -20; gr 0.5;")) << out[0];
  int ce = 0;
  char gr[8] = "";
  // The input line had no ce, so this value comes from the search. The width 7 leaves room in gr
  // for the terminator.
  ASSERT_EQ(std::sscanf(out[1].substr(out[1].find(" ce ")).c_str(), " ce %d; gr %7[^;];", &ce, gr), 2) << out[1];
  // Score and result must turn together: White's win is 1.0 with White to move and 0.0 with Black
  // to move.
  if (white_to_move(out[1])) {
    EXPECT_GT(ce, 500);
    EXPECT_STREQ(gr, "1.0");
  } else {
    EXPECT_LT(ce, -500);
    EXPECT_STREQ(gr, "0.0");
  }
  EXPECT_TRUE(contains(out[2], " 0;")) << out[2];
  EXPECT_TRUE(contains(out[2], "K") && contains(out[2], "k")) << out[2];
}

TEST(ToolsAnnotate, ModeTwoKeepsQuietPositions) {
  ScratchDir dir;
  std::string printed;
  AnnotateSummary s = annotate(dir,
                               START + " ce 20; gr 0.5;\n" +
                                   "4k3/8/8/3q4/8/8/8/3QK3 w - - ce 900; gr 1.0;\n" +  // best move takes the queen
                                   START + " ce 15;\n",
                               2, &printed);
  // All three are searched; the queen capture is dropped only afterwards, so two lines remain.
  EXPECT_EQ(s.positions, 3);
  std::vector<std::string> out = read_lines(dir.file("out.epd"));
  ASSERT_EQ(out.size(), 2u);
  // rfind with position 0 tests for a prefix. Here the position is the input's own, not one some
  // plies later.
  EXPECT_EQ(out[0].rfind(START + " ce 20; sc ", 0), 0u) << out[0];
  EXPECT_TRUE(contains(out[0], "; gr 0.5;")) << out[0];
  // Without a gr the stored ce 15 is not carried over: sc follows the position directly.
  EXPECT_EQ(out[1].rfind(START + " sc ", 0), 0u) << out[1];
}

TEST(ToolsAnnotate, RefusesToOverwriteItsInput) {
  ScratchDir dir;
  reset_tool_settings(2);
  std::string in = dir.file("t.epd");
  const std::string text = START + " ce 20; gr 0.5;\n";
  write_file(in, text);
  std::snprintf(options.mode_file, FILE_FIELD, "%s", in.c_str());
  // The extra "." makes the two names differ as text although they reach one file, so comparing
  // strings would not catch it.
  std::snprintf(options.output_file, OUT_FILE_FIELD, "%s", (dir.path / "." / "t.epd").c_str());
  AnnotateSummary s{};
  std::string printed = captured([&] { s = annotate_epd(1, nullptr); });
  EXPECT_FALSE(s.ran);
  EXPECT_TRUE(contains(printed, "same file")) << printed;
  // Opening the output for writing would already have emptied the input, so the whole text is
  // compared.
  EXPECT_EQ(read_file(in), text);
}
