// Self-play data generation through the program itself: worker processes,
// shards of whole games whose training positions follow the recording
// rules, the state files, resuming a run (no game repeated, earlier data
// kept), shards found without their state (adopted whole or refused, never
// cut), and a restart right after the parent was killed.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../board/board_test_util.h"
#include "emulation.h"
#include "training_fixture.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "training/datagen.h"

namespace fs = std::filesystem;

namespace {

struct TempDir : TestFolder {
  TempDir() : TestFolder("orvex_datagen_", false) {}
};

int run_datagen_command(const fs::path& dir, int games, const char* extra = "") {
  std::ostringstream cmd;
  cmd << ORVEX_TRAIN_BINARY << " datagen --out " << dir.string() << " --workers 2 --nodes 300 --seed 11 --hce"
      << " --games " << games << " " << extra << " > " << (dir.string() + ".log") << " 2>&1";
  int rc = std::system(cmd.str().c_str());
  fs::remove(dir.string() + ".log");
  return rc;
}

void kill_process_hard(int64_t pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); }

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The shard's games and their training positions.
std::vector<TrainingRecord> read_shard(const fs::path& p, int* games = nullptr) {
  GameFileReader reader;
  std::vector<TrainingRecord> out;
  if (!reader.open(p.string().c_str())) return out;
  TestBoard b;
  GameRecord g;
  int n = 0;
  while (reader.next(g)) {
    EXPECT_TRUE(game_training_records(g, RecordFilter(), b.pos(), out));
    ++n;
  }
  EXPECT_EQ(reader.error(), "");
  if (games) *games = n;
  return out;
}

TEST(TrainingDatagen, ShardsHoldSoundRecordsOfWholeGames) {
  SKIP_WITHOUT_WORKERS_UNDER_EMULATION();
  TempDir dir;
  ASSERT_EQ(run_datagen_command(dir.path, 2), 0);
  TestBoard b;
  for (int w = 0; w < 2; ++w) {
    fs::path shard = shard_path(dir.path.string(), 11, w);
    ASSERT_TRUE(fs::exists(shard));
    int games = 0;
    std::vector<TrainingRecord> recs = read_shard(shard, &games);
    EXPECT_EQ(games, 1);
    ASSERT_GT(recs.size(), 10u);
    ShardState s = read_shard_state(state_path(dir.path.string(), 11, w));
    EXPECT_EQ(s.next_game, 1);  // one game per worker
    EXPECT_EQ(s.positions, static_cast<int64_t>(recs.size()));
    EXPECT_EQ(s.bytes, static_cast<int64_t>(fs::file_size(shard)));
    EXPECT_EQ(s.white_wins + s.draws + s.black_wins, 1);

    // One game: every record names the same result from white's side.
    std::set<int> white_results;
    for (const TrainingRecord& r : recs) {
      ASSERT_TRUE(unpack_training_record(r, b.pos()));
      EXPECT_FALSE(in_check(b.pos(), b.pos().side));
      EXPECT_LT(std::abs(r.ce), 9000);
      EXPECT_TRUE(r.result == 0 || std::abs(r.result) == TRAINING_RESULT_WIN) << r.result;
      white_results.insert(b.pos().side == WHITE ? r.result : -r.result);
    }
    EXPECT_EQ(white_results.size(), 1u);
    int expected = s.white_wins ? TRAINING_RESULT_WIN : s.black_wins ? -TRAINING_RESULT_WIN : 0;
    EXPECT_EQ(*white_results.begin(), expected);
    // The random opening plies are not recorded: the first record is at
    // least eight plies into the game.
    ASSERT_TRUE(unpack_training_record(recs[0], b.pos()));
    int moved = 0;
    for (int sq = 0; sq < 64; ++sq) {
      int start_code = sq < 16 ? (sq < 8 ? "\4\2\3\5\6\3\2\4"[sq] : 1) : sq >= 48 ? (sq >= 56 ? 8 + "\4\2\3\5\6\3\2\4"[sq - 56] : 9) : 0;
      moved += b.pos().board[sq] != start_code;
    }
    EXPECT_GE(moved, 4);
  }
  EXPECT_TRUE(fs::exists(dir.path / "progress.log"));
}

TEST(TrainingDatagen, ResumingAddsNewGamesAndKeepsTheOldOnes) {
  SKIP_WITHOUT_WORKERS_UNDER_EMULATION();
  TempDir dir;
  ASSERT_EQ(run_datagen_command(dir.path, 2), 0);
  fs::path shard = shard_path(dir.path.string(), 11, 0);
  std::vector<TrainingRecord> first = read_shard(shard);

  // The same command again: the quota is reached, nothing changes.
  ASSERT_EQ(run_datagen_command(dir.path, 2), 0);
  EXPECT_EQ(read_shard(shard).size(), first.size());

  // A larger quota continues with new games behind the old ones. A torn
  // write left behind by a stopped run is dropped first.
  std::string first_bytes = file_bytes(shard);
  {
    std::ofstream tail(shard, std::ios::binary | std::ios::app);
    tail << "partial";
  }
  ASSERT_EQ(run_datagen_command(dir.path, 4), 0);
  std::vector<TrainingRecord> more = read_shard(shard);
  ASSERT_GT(more.size(), first.size());
  EXPECT_EQ(file_bytes(shard).substr(0, first_bytes.size()), first_bytes);
  EXPECT_EQ(read_shard_state(state_path(dir.path.string(), 11, 0)).next_game, 2);
  // The second game is a different game, not a replay of the first.
  EXPECT_NE(0, memcmp(more.data() + first.size(), first.data(), sizeof(TrainingRecord)));
}

TEST(TrainingDatagen, AShardWithoutItsStateIsAdoptedWholeOrRefusedButNeverCut) {
  SKIP_WITHOUT_WORKERS_UNDER_EMULATION();
  TempDir made, merged;
  ASSERT_EQ(run_datagen_command(made.path, 2), 0);
  fs::create_directories(merged.path);
  // Merging by copying shards without their state files: the next run of
  // that seed adopts them whole and goes on behind them.
  for (int w = 0; w < 2; ++w) fs::copy_file(shard_path(made.path.string(), 11, w), shard_path(merged.path.string(), 11, w));
  std::string kept = file_bytes(shard_path(merged.path.string(), 11, 0));
  ASSERT_EQ(run_datagen_command(merged.path, 4), 0);
  std::string grown = file_bytes(shard_path(merged.path.string(), 11, 0));
  ASSERT_GT(grown.size(), kept.size());
  EXPECT_EQ(grown.substr(0, kept.size()), kept);
  ShardState s = read_shard_state(state_path(merged.path.string(), 11, 0));
  EXPECT_EQ(s.next_game, 2);
  EXPECT_EQ(s.bytes, static_cast<int64_t>(grown.size()));
  int games = 0;
  EXPECT_EQ(s.positions, static_cast<int64_t>(read_shard(shard_path(merged.path.string(), 11, 0), &games).size()));
  EXPECT_EQ(games, 2);

  // Not whole games (or shorter than its state says): refused, untouched.
  struct Case {
    const char* name;
    std::string bytes;
    bool with_state;
  } cases[] = {
      {"garbage without a state", std::string(4000, 'x'), false},
      {"a cut game without a state", kept.substr(0, kept.size() - 5), false},
      {"shorter than its state", kept.substr(0, kept.size() / 2), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(dir.path);
    fs::path shard = shard_path(dir.path.string(), 11, 0);
    std::ofstream(shard, std::ios::binary) << c.bytes;
    if (c.with_state) {
      ShardState full;
      full.bytes = static_cast<int64_t>(kept.size());
      full.next_game = 1;
      ASSERT_TRUE(write_shard_state(state_path(dir.path.string(), 11, 0), full));
    }
    EXPECT_NE(run_datagen_command(dir.path, 2), 0);
    EXPECT_EQ(file_bytes(shard), c.bytes);
  }
}

TEST(TrainingDatagen, ARunRightAfterAKilledOneStarts) {
  SKIP_WITHOUT_WORKERS_UNDER_EMULATION();
  TempDir dir;
  fs::create_directories(dir.path);
  std::string out = dir.path.string();
  const char* argv[] = {ORVEX_TRAIN_BINARY, "datagen", "--out", out.c_str(), "--workers", "2", "--nodes", "300",
                        "--seed", "11", "--hce", nullptr};
  int64_t pid = platform::spawn_process(ORVEX_TRAIN_BINARY, argv, true);
  ASSERT_GT(pid, 0);
  // Wait for the first game, then kill the parent without reaping it: it
  // stays a zombie, whose process id still exists.
  for (int i = 0; i < 300 && read_shard_state(state_path(out, 11, 0)).next_game == 0; ++i) platform::sleep_ms(50);
  ASSERT_GT(read_shard_state(state_path(out, 11, 0)).next_game, 0);
  kill_process_hard(pid);
  platform::sleep_ms(200);
  ASSERT_TRUE(platform::process_alive(pid));
  ShardState before = read_shard_state(state_path(out, 11, 0));
  EXPECT_EQ(run_datagen_command(dir.path, static_cast<int>(before.next_game) * 2 + 4), 0);
  ShardState after = read_shard_state(state_path(out, 11, 0));
  EXPECT_GT(after.next_game, before.next_game);
  int games = 0;
  read_shard(shard_path(out, 11, 0), &games);
  EXPECT_EQ(games, after.next_game);
  int code = 0;
  platform::wait_child(&code);
}

TEST(TrainingDatagen, GameSeedsAreDistinct) {
  std::set<uint64_t> seen;
  for (uint64_t seed : {1ull, 2ull})
    for (int w = 0; w < 16; ++w)
      for (int64_t g = 0; g < 64; ++g) seen.insert(game_seed(seed, w, g));
  EXPECT_EQ(seen.size(), 2u * 16 * 64);
}

}  // namespace
