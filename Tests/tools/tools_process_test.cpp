// The offline modes run by the built engine: the command-line switches, the
// default and chosen output names, and "stop" / "quit" during a suite.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../protocol/engine_process.h"
#include "tools_test_util.h"

using namespace tools_test;
namespace fs = std::filesystem;

namespace {

constexpr int kTimeout = 60000;

struct ToolRun {
  int status;
  std::string out;
};

ToolRun run(const ScratchDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), ORVEX_BINARY);
  EngineProcess p(args, dir.path.string());
  p.close_input();
  ToolRun r{0, ""};
  std::string line;
  while (p.read_line(line, kTimeout)) r.out += line + "\n";
  r.status = p.wait_exit(kTimeout);
  return r;
}

const std::string DATA = ORVEX_TEST_DATA;

}  // namespace

TEST(ToolsProcess, AnalyseSuiteWithDefaultNames) {
  ScratchDir dir;
  fs::copy_file(DATA + "/bk_commas.epd", dir.file("bk.epd"));
  ToolRun r = run(dir, {"-anepd", "bk.epd", "-d", "2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.out, "Analyzing bk.epd...\n")) << r.out;
  EXPECT_TRUE(contains(r.out, " / 24 correct best moves\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "score= 0 / 0\n")) << r.out;
  EXPECT_EQ(read_lines(dir.file("analysis.epd")).size(), 24u);
  EXPECT_FALSE(fs::exists(dir.file("tmp_0.epd")));
}

TEST(ToolsProcess, StopAndQuitDuringASuite) {
  // "quit" ends the run after the position being searched; "stop" ends that
  // search.
  ScratchDir dir;
  const std::string start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -\n";
  write_file(dir.file("s.epd"), start + start + start);
  EngineProcess p({ORVEX_BINARY, "-anepd", "s.epd", "-t", "60", "-o", "out.epd"}, dir.path.string());
  ASSERT_TRUE(p.wait_for("Analyzing s.epd...", kTimeout));
  p.send("quit");
  p.send("stop");
  std::vector<std::string> seen;
  ASSERT_TRUE(p.wait_for("total nodes= ", 20000, &seen));
  EXPECT_EQ(seen.at(seen.size() - 2), "0 / 1 correct best moves");
  EXPECT_EQ(p.wait_exit(20000), 0);
  // A search stopped before its first iteration ended has no move to write.
  EXPECT_LE(read_lines(dir.file("out.epd")).size(), 1u);
}

TEST(ToolsProcess, ScanConvertAnnotateAndRepeat) {
  ScratchDir dir;
  fs::copy_file(DATA + "/selfplay_games.pgn", dir.file("games.pgn"));

  ToolRun r = run(dir, {"-scan_pgn2", "games.pgn", "-o", "pos.epd"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.out, "games= 6, positions= ")) << r.out;
  size_t positions = read_lines(dir.file("pos.epd")).size() - 1;  // the final empty line
  EXPECT_GT(positions, 200u);
  EXPECT_FALSE(fs::exists(dir.file("tmp.epd")));

  r = run(dir, {"-epd2bin", "pos.epd"});
  EXPECT_TRUE(contains(r.out, "stored " + std::to_string(positions) + " positions in pos.bin.")) << r.out;
  EXPECT_EQ(fs::file_size(dir.file("pos.bin")), positions * 40);

  std::vector<std::string> lines = read_lines(dir.file("pos.epd"));
  std::string few;
  for (size_t i = 0; i < 12; ++i) few += lines[i] + "\n";
  write_file(dir.file("few.epd"), few);
  r = run(dir, {"-mktune1", "few.epd", "-d", "1"});
  EXPECT_TRUE(contains(r.out, "Creating file tune_new.epd")) << r.out;
  EXPECT_GE(read_lines(dir.file("tune_new.epd")).size(), 1u);
  r = run(dir, {"-mktune2", "few.epd", "-d", "1", "-o", "few.epd"});
  EXPECT_TRUE(contains(r.out, "same file")) << r.out;
  EXPECT_EQ(read_file(dir.file("few.epd")), few);

  // Two positions with a forced mate keep the rounds small.
  write_file(dir.file("mates.epd"), "6k1/5ppp/8/8/8/8/8/R5K1 w - -\nr1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq -\n");
  r = run(dir, {"-mkbook2", "mates.epd", "-d", "2", "-o", "rounds.epd", "-side", "next.epd", "-work", "work.epd"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.out, "copying mates.epd to work.epd")) << r.out;
  int rounds = 0;
  for (size_t at = 0; (at = r.out.find("Analyzing work.epd...", at)) != std::string::npos; ++at) ++rounds;
  EXPECT_EQ(rounds, 10);
  EXPECT_TRUE(fs::exists(dir.file("work.epd")));
  EXPECT_TRUE(fs::exists(dir.file("next.epd")));
  EXPECT_FALSE(fs::exists(dir.file("tmp_0.epd")));
  EXPECT_FALSE(fs::exists(dir.file("tmp_1.epd")));
  EXPECT_EQ(run(dir, {"-mkbook2"}).status, 1);
}
