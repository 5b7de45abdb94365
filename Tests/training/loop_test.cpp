// The generation loop: reading the match runner's summaries and deciding
// gates, and whole loops through the program itself with a stand-in for the
// match runner (Tests/data/loop/fake_match.sh): generations, the table, a
// candidate that fails its gate, and a loop killed at many moments that
// still ends with every generation decided once.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../board/board_test_util.h"
#include "emulation.h"
#include "training_fixture.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/spawn_log.h"
#include "tools/game_records.h"
#include "training/loop.h"

namespace fs = std::filesystem;

namespace {

const char* const summary_json = R"({
  "engines": [
    { "name": "candidate", "moves": 976, "avgDepth": 3.1, "errors": {} },
    { "name": "best", "moves": 973, "errors": {} }
  ],
  "games": 20,
  "gamesPlanned": 20,
  "wins": 8,
  "draws": 5,
  "losses": 7,
  "score": 0.525,
  "elo": 17.4,
  "trinomial": { "elo": 17.4, "low": -120, "high": 150, "error": 143.9, "stderr": 0.1 },
  "pentanomial": { "counts": [2, 0, 5, 2, 1], "pairs": 10, "elo": 17.4, "low": -110, "high": 150, "error": 133.6 },
  "los": 0.6,
  "sprt": { "elo0": 0, "elo1": 10, "llr": 0.4, "lower": -2.94, "upper": 2.94, "result": "continue" },
  "terminations": { "mate": 2 }
})";

MatchSummary summary(int games, const char* sprt, double elo, double error) {
  MatchSummary s;
  s.games = games;
  s.sprt = sprt;
  s.elo = elo;
  s.elo_error = error;
  return s;
}

TEST(TrainingLoop, MatchSummariesAndGateVerdicts) {
  MatchSummary m;
  ASSERT_TRUE(parse_match_summary(summary_json, m));
  EXPECT_EQ(m.games, 20);
  EXPECT_EQ(m.wins, 8);
  EXPECT_EQ(m.draws, 5);
  EXPECT_EQ(m.losses, 7);
  EXPECT_DOUBLE_EQ(m.elo, 17.4);
  EXPECT_DOUBLE_EQ(m.elo_error, 133.6);  // the pentanomial error, not the trinomial one
  EXPECT_EQ(m.sprt, "continue");
  EXPECT_FALSE(parse_match_summary("{ \"engines\": [] }", m));
  EXPECT_FALSE(parse_match_summary("", m));

  struct Case {
    const char* sprt;
    double elo, error;
    bool use_sprt, passed;
  } cases[] = {
      {"H1", -5, 50, true, true},       // the SPRT decides
      {"H0", 30, 10, true, false},
      {"continue", 12, 10, true, true}, // out of games: the interval decides
      {"continue", 12, 15, true, false},
      {"", 40, 30, false, true},        // a fixed count
      {"", 40, INFINITY, false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(gate_passed(summary(100, c.sprt, c.elo, c.error), c.use_sprt), c.passed)
        << c.sprt << " " << c.elo << " +- " << c.error;

  // Which gates go on to the confirmation: the passed ones, and those that
  // ran out of games with the candidate ahead.
  struct Worth {
    const char* sprt;
    double elo, error;
    bool use_sprt, confirm;
  } worth[] = {
      {"H1", -5, 50, true, true},
      {"continue", 11.3, 12.3, true, true},  // undecided and ahead
      {"continue", -2, 12, true, false},     // undecided and behind
      {"continue", 0, 12, true, false},
      {"H0", 6, 12, true, false},            // the SPRT said no
      {"", 6, 12, false, true},              // a fixed count, ahead but not clear
      {"", 6, INFINITY, false, false},
  };
  for (const Worth& c : worth)
    EXPECT_EQ(gate_worth_confirming(summary(2000, c.sprt, c.elo, c.error), c.use_sprt), c.confirm)
        << c.sprt << " " << c.elo << " +- " << c.error;
  EXPECT_FALSE(gate_worth_confirming(summary(0, "", 5, 10), false));  // no games played

  // A gate confirmed on other openings: ahead there too, and both together
  // clear of zero.
  struct Confirm {
    double gate_elo, gate_error, elo, error;
    bool passed;
  } confirms[] = {
      {20, 12, 15, 12, true},
      {20, 12, 4, 12, true},           // weak alone, together 12.0 +- 8.5
      {14, 12, -1, 12, false},         // behind on the new openings
      {13, 12, 1, 12, false},          // ahead on both, together 7.0 +- 8.5: not clear of zero
      {12, 12, 0.5, 30, false},        // together 10.4 +- 11.1: not clear of zero
      {20, 12, 15, INFINITY, false},   // no usable confirmation
      {20, 12, 15, 0, false},
  };
  for (const Confirm& c : confirms)
    EXPECT_EQ(confirm_passed(summary(2000, "", c.gate_elo, c.gate_error), summary(2000, "", c.elo, c.error)), c.passed)
        << c.gate_elo << " then " << c.elo << " +- " << c.error;
  EXPECT_FALSE(confirm_passed(summary(100, "", 30, 10), MatchSummary()));
}

struct LoopDir : TestFolder {
  LoopDir() : TestFolder("orvex_loop_", false) {}
};

std::vector<std::string> loop_args(const fs::path& dir, int generations) {
  std::string data = ORVEX_TEST_DATA;
  return {ORVEX_TRAIN_BINARY, "loop", "--dir", dir.string(), "--workers", "2", "--positions", "600", "--nodes", "200",
          "--epochs", "1", "--batch", "256", "--min-ply", "0", "--gate-games", "20", "--gate-nodes", "200",
          "--anchor-games", "10", "--generations", std::to_string(generations), "--node", "/bin/sh",
          "--match", data + "/loop/fake_match.sh", "--openings", data + "/perft.epd", "--engine", ORVEX_BINARY};
}

// A shell command line of the loop: env in front, the arguments quoted, extra
// switches after them as they stand, the output to DIR.log.
std::string loop_command_line(const fs::path& dir, const std::vector<std::string>& args, const std::string& extra = "",
                              const std::string& env = "") {
  std::string cmd = env;
  for (const std::string& a : args) cmd += " '" + a + "'";
  return cmd + extra + " > " + dir.string() + ".log 2>&1";
}

int run_loop_command(const fs::path& dir, int generations, const std::string& env = "") {
  int rc = std::system(loop_command_line(dir, loop_args(dir, generations), "", env).c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::vector<std::string>> table_rows(const fs::path& dir) {
  std::vector<std::vector<std::string>> rows;
  std::stringstream ss(read_file(dir / "generations.tsv"));
  std::string line;
  std::getline(ss, line);
  EXPECT_EQ(line, GENERATION_HEADER);
  while (std::getline(ss, line)) {
    std::vector<std::string> cols;
    std::stringstream ls(line);
    std::string c;
    while (std::getline(ls, c, '\t')) cols.push_back(c);
    rows.push_back(cols);
  }
  return rows;
}

TEST(TrainingLoop, GenerationsPassTheirGatesAndTheTableFollows) {
  SKIP_WITHOUT_WORKERS_UNDER_EMULATION();
  LoopDir dir;
  ASSERT_EQ(run_loop_command(dir.path, 2), 0) << read_file(dir.path.string() + ".log");
  auto rows = table_rows(dir.path);
  ASSERT_EQ(rows.size(), 2u);
  for (int g = 0; g < 2; ++g) {
    ASSERT_EQ(rows[g].size(), 18u);
    EXPECT_EQ(rows[g][0], std::to_string(g + 1));
    EXPECT_GT(std::stoll(rows[g][1]), 500);        // positions of the generation
    EXPECT_EQ(rows[g][4] + rows[g][5] + rows[g][6], "602020");
    EXPECT_EQ(rows[g][9], "yes");
    EXPECT_EQ(rows[g][10], std::to_string(g + 1));  // the new best
    EXPECT_EQ(rows[g][11], "191.3");                // against the first network
    EXPECT_EQ(rows[g][13] + rows[g][14] + rows[g][15] + " " + rows[g][16], "602020 191.3");  // confirmed
  }
  EXPECT_EQ(read_file(dir.path / "loop.state"), "best 2\n");
  for (const char* g : {"001", "002"})
    EXPECT_EQ(read_file(dir.path / (std::string("nets/gen-") + g + ".nn")),
              read_file(dir.path / (std::string("gen-") + g + "/candidate.nn")));
  // The second generation trained on both generations' data.
  EXPECT_NE(read_file(dir.path / "loop.log").find("gen-002/data " + (dir.path / "gen-001/data").string()),
            std::string::npos);

  // Running it again goes on from generation 3.
  ASSERT_EQ(run_loop_command(dir.path, 1, "FAKE_MATCH_LOSER=candidate"), 0);
  rows = table_rows(dir.path);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2][9], "no");
  EXPECT_EQ(rows[2][10], "2");
  EXPECT_EQ(rows[2][11], "-");
  EXPECT_EQ(read_file(dir.path / "loop.state"), "best 2\n");
  EXPECT_FALSE(fs::exists(dir.path / "nets/gen-003.nn"));
  EXPECT_EQ(rows[2][13], "-");  // a failed gate is not confirmed

  // A gate passed on its openings but lost on the confirmation's (seed 8000
  // + generation): not the best. Rows of a loop that did not confirm yet
  // (13 columns) get empty confirmation columns in the table.
  {
    std::string row1 = read_file(dir.path / "gen-001/row.tsv");
    size_t cut = row1.rfind("\t60\t20\t20\t191.3");
    ASSERT_NE(cut, std::string::npos);
    std::ofstream(dir.path / "gen-001/row.tsv", std::ios::binary) << row1.substr(0, cut) << "\n";
  }
  ASSERT_EQ(run_loop_command(dir.path, 1, "FAKE_MATCH_LOSE_SEED=8004"), 0);
  rows = table_rows(dir.path);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].size(), 18u);
  EXPECT_EQ(rows[0][13], "-");
  EXPECT_EQ(rows[3][4] + rows[3][5] + rows[3][6], "602020");
  EXPECT_EQ(rows[3][13] + rows[3][14] + rows[3][15] + " " + rows[3][16], "202060 -191.3");
  EXPECT_EQ(rows[3][9], "no");
  EXPECT_EQ(rows[3][10], "2");
  EXPECT_FALSE(fs::exists(dir.path / "nets/gen-004.nn"));
  EXPECT_NE(read_file(dir.path / "gen-004/recipe.txt").find("\nconfirm_games 20\n"), std::string::npos);

  // A close gate (36-30-34, ahead but not clear of zero) is confirmed, and
  // with the confirmation's clear win the two together pass it.
  ASSERT_EQ(run_loop_command(dir.path, 1, "FAKE_MATCH_CLOSE_SEED=7005"), 0);
  rows = table_rows(dir.path);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[4][4] + rows[4][5] + rows[4][6] + " " + rows[4][7], "363034 6.9");
  EXPECT_EQ(rows[4][13] + rows[4][14] + rows[4][15] + " " + rows[4][16], "602020 191.3");
  EXPECT_EQ(rows[4][9], "yes");
  EXPECT_EQ(rows[4][10], "5");
  EXPECT_TRUE(fs::exists(dir.path / "nets/gen-005.nn"));
  fs::remove(dir.path.string() + ".log");
}

TEST(TrainingLoop, TimeControlsTheGateTakes) {
  for (const char* tc : {"10+0.1", "60", "1:30+1", "40/60+0.5", "0.5+0.005"}) EXPECT_TRUE(valid_time_control(tc)) << tc;
  for (const char* tc : {"", "+0.1", "10+", "10++1", "1.5.2", "10+0.1;touch x", "$(id)", "10 +0.1", "/60", "4a/60",
                         "10+1:2", "12345678901234567"})
    EXPECT_FALSE(valid_time_control(tc)) << tc;
}

TEST(TrainingLoop, GatesAtATimeControlWhenAsked) {
  SKIP_WITHOUT_WORKERS_UNDER_EMULATION();
  LoopDir dir;
  std::vector<std::string> args = loop_args(dir.path, 1);
  auto at = std::find(args.begin(), args.end(), "--gate-nodes");
  ASSERT_NE(at, args.end());
  // Both limits at once, or a time control the runner would not take, are refused.
  EXPECT_NE(std::system(loop_command_line(dir.path, args, " --gate-tc 2+0.02").c_str()), 0);
  args.erase(at, at + 2);
  EXPECT_NE(std::system(loop_command_line(dir.path, args, " --gate-tc '2+0.02;true'").c_str()), 0);
  EXPECT_FALSE(fs::exists(dir.path / "gen-001"));

  ASSERT_EQ(std::system(loop_command_line(dir.path, args, " --gate-tc 2+0.02").c_str()), 0)
      << read_file(dir.path.string() + ".log");
  fs::path g = dir.path / "gen-001";
  for (const char* match : {"gate.log", "confirm.log", "anchor.log"}) {
    std::string log = read_file(g / match);
    EXPECT_NE(log.find(" --tc 2+0.02 "), std::string::npos) << match << ": " << log;
    EXPECT_EQ(log.find("--nodes"), std::string::npos) << match << ": " << log;
  }
  EXPECT_NE(read_file(g / "recipe.txt").find("\ngate_tc 2+0.02\n"), std::string::npos);
  EXPECT_NE(read_file(dir.path / "loop.log").find("gate match against gen-000, 2+0.02, SPRT"), std::string::npos);
  fs::remove(dir.path.string() + ".log");
}

TEST(TrainingLoop, ExportsTheLastEpochWhenAsked) {
  SKIP_WITHOUT_WORKERS_UNDER_EMULATION();
  LoopDir dir;
  std::string cmd = loop_command_line(dir.path, loop_args(dir.path, 1), " --epochs 3 --export-last");
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(dir.path.string() + ".log");
  fs::path g = dir.path / "gen-001";
  EXPECT_NE(read_file(g / "recipe.txt").find("\nexport last\n"), std::string::npos);
  // The candidate is the last epoch's checkpoint, exported as the loop does.
  std::string again = (dir.path / "last.nn").string();
  std::string exp = std::string(ORVEX_TRAIN_BINARY) + " export --checkpoint '" + (g / "ckpt/latest.ckpt").string() +
                    "' --out '" + again + "' --id 701 > /dev/null 2>&1";
  ASSERT_EQ(std::system(exp.c_str()), 0);
  EXPECT_EQ(read_file(g / "candidate.nn"), read_file(again));
  fs::remove(dir.path.string() + ".log");
}

TEST(TrainingLoop, KilledAtAnyMomentItResumesAndDecidesEachGenerationOnce) {
  SKIP_WITHOUT_WORKERS_UNDER_EMULATION();
  LoopDir dir;
  fs::create_directories(dir.path);
  std::vector<std::string> args = loop_args(dir.path, 2);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::string log = dir.path.string() + ".kill.log";
  setenv("FAKE_MATCH_SECONDS", "1", 1);
  // Kills land in self-play, training, export and the gate of either
  // generation.
  for (int delay : {400, 1100, 1900, 2600, 3400, 4300}) {
    int64_t pid = platform::spawn_logged(ORVEX_TRAIN_BINARY, argv.data(), log.c_str());
    ASSERT_GT(pid, 0);
    platform::sleep_ms(delay);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    int code = 0;
    while (!platform::child_finished(pid, &code)) platform::sleep_ms(10);
  }
  unsetenv("FAKE_MATCH_SECONDS");
  // Whatever the kills left, a run to the end decides the generations it
  // has not decided yet, and each exactly once. --generations counts the
  // generations of one run, so a run that started after the first was
  // decided may have gone on to a third before its kill on a fast machine.
  int done = static_cast<int>(table_rows(dir.path).size());
  if (done < 2) {
    ASSERT_EQ(run_loop_command(dir.path, 2 - done), 0) << read_file(dir.path.string() + ".log");
  }
  auto rows = table_rows(dir.path);
  ASSERT_GE(rows.size(), 2u);
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i][0], std::to_string(i + 1));
  EXPECT_EQ(read_file(dir.path / "loop.state"), "best " + std::to_string(rows.size()) + "\n");
  // Every shard is whole games, and every network whole.
  ensure_board_tables();
  for (size_t i = 1; i <= rows.size(); ++i) {
    char g[16];
    snprintf(g, sizeof(g), "gen-%03zu", i);
    for (const auto& e : fs::directory_iterator(dir.path / g / "data")) {
      if (!is_game_file(e.path().string())) continue;
      GameFileReader reader;
      ASSERT_TRUE(reader.open(e.path().string().c_str()));
      GameRecord game;
      while (reader.next(game)) {
      }
      EXPECT_EQ(reader.error(), "") << e.path();
    }
    EXPECT_EQ(fs::file_size(dir.path / g / "candidate.nn"), fs::file_size(dir.path / "nets/gen-000.nn"));
  }
  fs::remove(log);
  fs::remove(dir.path.string() + ".log");
}

}  // namespace
