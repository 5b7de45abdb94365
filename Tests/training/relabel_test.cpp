// Deeper labels for played games: which positions are searched again, what
// of a game may change (only those scores), and a stopped run resuming to
// the same file a whole run writes, also when it was cut off inside a game.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../board/board_test_util.h"
#include "emulation.h"
#include "training_fixture.h"
#include "training/datagen.h"
#include "training/relabel.h"

namespace fs = std::filesystem;

namespace {

struct RelabelDir : TestFolder {
  RelabelDir() : TestFolder("orvex_relabel_", true) {}
};

int run_train(const std::string& args, const std::string& log) {
  std::string cmd = std::string(ORVEX_TRAIN_BINARY) + " " + args + " > " + log + " 2>&1";
  return std::system(cmd.c_str());
}

std::vector<GameRecord> read_games(const std::string& path) {
  ensure_board_tables();  // decoding a game generates moves
  std::vector<GameRecord> out;
  GameFileReader reader;
  if (!reader.open(path.c_str())) return out;
  GameRecord g;
  while (reader.next(g)) out.push_back(g);
  EXPECT_EQ(reader.error(), "") << path;
  return out;
}

std::string file_bytes(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A few hand-crafted self-play games at few nodes, as the input.
std::string make_input(const RelabelDir& dir) {
  std::string data = dir / "selfplay";
  EXPECT_EQ(run_train("datagen --out " + data + " --workers 1 --nodes 300 --seed 5 --hce --games 3", dir / "datagen.log"),
            0);
  return shard_path(data, 5, 0);
}

std::string relabel_args(const std::string& in, const std::string& out, const std::string& extra = "") {
  return "relabel --in " + in + " --out " + out + " --hce --nodes 2000 --hash 1 " + extra;
}

}  // namespace

TEST(TrainingRelabel, ChoosesMiddlegamePositionsWithBothQueens) {
  struct Case {
    const char* fen;
    const char* move;
    int ply;
    bool queens_only, all_phases;
  } cases[] = {
      // Both queens and most pieces on: chosen from ply 16 on.
      {"r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4", "d2d3", 20, true, true},
      {"r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4", "d2d3", 15, false, false},
      // A capture is not trained on, so it is not searched again.
      {"r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4", "f3e5", 20, false, false},
      // Black has no queen: a middlegame, but not one with both queens.
      {"r1b1kb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4", "d2d3", 20, false, true},
      // Queens and pawns only: an endgame.
      {"3qk3/pppp4/8/8/8/8/4PPPP/3QK3 w - - 0 30", "e2e3", 60, false, true},
      // In check: never trained on.
      {"rnb1kbnr/pppp1ppp/8/4p3/5P1q/8/PPPPP1PP/RNBQKBNR w KQkq - 1 3", "g2g3", 20, false, false},
  };
  for (const Case& c : cases) {
    TestBoard b(c.fen);
    GameEntry e;
    e.move = b.find(c.move);
    ASSERT_NE(e.move, MOVE_NONE) << c.fen << " " << c.move;
    e.scored = true;
    e.score = 40;
    RelabelConfig cfg;
    EXPECT_EQ(relabel_wanted(b.pos(), e, c.ply, cfg), c.queens_only) << c.fen << " " << c.move;
    cfg.queens_middlegame = false;
    EXPECT_EQ(relabel_wanted(b.pos(), e, c.ply, cfg), c.all_phases) << c.fen << " " << c.move;
    // A mate score or an unscored entry is never searched again.
    e.score = 9500;
    EXPECT_FALSE(relabel_wanted(b.pos(), e, c.ply, cfg));
    e.score = 40;
    e.scored = false;
    EXPECT_FALSE(relabel_wanted(b.pos(), e, c.ply, cfg));
  }
}

TEST(TrainingRelabel, ChangesOnlyTheChosenScores) {
  SKIP_WITHOUT_WORKERS_UNDER_EMULATION();
  RelabelDir dir;
  std::string in = make_input(dir), out = dir / "deep.games";
  ASSERT_EQ(run_train(relabel_args(in, out, "--min-ply 0 --all-phases"), dir / "relabel.log"), 0)
      << file_bytes(dir / "relabel.log");
  std::vector<GameRecord> before = read_games(in), after = read_games(out);
  ASSERT_EQ(before.size(), 3u);
  ASSERT_EQ(after.size(), before.size());
  TestBoard b;
  RelabelConfig all;
  all.min_ply = 0;
  all.queens_middlegame = false;
  int wanted = 0, changed = 0;
  for (size_t g = 0; g < before.size(); ++g) {
    const GameRecord &x = before[g], &y = after[g];
    EXPECT_EQ(y.white_result, x.white_result);
    EXPECT_EQ(y.standard_start, x.standard_start);
    EXPECT_EQ(y.last_not_played, x.last_not_played);
    ASSERT_EQ(y.entries.size(), x.entries.size());
    ASSERT_TRUE(game_start_position(x, b.pos()));
    for (size_t i = 0; i < x.entries.size(); ++i) {
      EXPECT_EQ(y.entries[i].move, x.entries[i].move);
      EXPECT_EQ(y.entries[i].scored, x.entries[i].scored);
      EXPECT_EQ(y.entries[i].static_score, x.entries[i].static_score);
      bool chosen = relabel_wanted(b.pos(), x.entries[i], x.start_ply + static_cast<int>(i), all);
      wanted += chosen;
      if (y.entries[i].score != x.entries[i].score) {
        ++changed;
        EXPECT_TRUE(chosen) << "game " << g << " entry " << i;
      }
      if (i + 1 < x.entries.size()) make_move(b.pos(), x.entries[i].move);
    }
  }
  ASSERT_GT(wanted, 30);
  // Seven times the nodes of the games: most chosen scores move.
  EXPECT_GT(changed, wanted / 2);
}

TEST(TrainingRelabel, ResumesToTheSameFile) {
  SKIP_WITHOUT_WORKERS_UNDER_EMULATION();
  RelabelDir dir;
  std::string in = make_input(dir), whole = dir / "whole.games", parts = dir / "parts.games";
  ASSERT_EQ(run_train(relabel_args(in, whole, "--min-ply 8"), dir / "whole.log"), 0);
  std::string expected = file_bytes(whole);
  ASSERT_EQ(read_games(whole).size(), 3u);

  // Stopped after one game, then again in the middle of the second (the
  // file cut inside it): each run goes on from the last whole game.
  ASSERT_EQ(run_train(relabel_args(in, parts, "--min-ply 8 --games 1"), dir / "part1.log"), 0);
  ASSERT_EQ(read_games(parts).size(), 1u);
  ASSERT_EQ(run_train(relabel_args(in, parts, "--min-ply 8 --games 2"), dir / "part2.log"), 0);
  std::string two = file_bytes(parts);
  ASSERT_LT(two.size(), expected.size());
  EXPECT_EQ(two, expected.substr(0, two.size()));
  fs::resize_file(parts, two.size() - 7);
  ASSERT_EQ(run_train(relabel_args(in, parts, "--min-ply 8"), dir / "part3.log"), 0);
  EXPECT_EQ(file_bytes(parts), expected);
  EXPECT_NE(file_bytes(dir / "part3.log").find("dropped"), std::string::npos);
}

TEST(TrainingRelabel, RefusesToWriteOverItsInput) {
  RelabelDir dir;
  std::string in = dir / "in.games";
  { std::ofstream(in, std::ios::binary) << ""; }
  EXPECT_NE(run_train(relabel_args(in, in), dir / "same.log"), 0);
  EXPECT_NE(file_bytes(dir / "same.log").find("must not be"), std::string::npos);
  EXPECT_NE(run_train(relabel_args(in, dir / "out.bin"), dir / "bin.log"), 0);
}
