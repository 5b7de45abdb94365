// Self-play data generation through the program itself: worker processes,
// shards that read back as sound records under the recording rules, the
// state files, and resuming a run (no game repeated, earlier data kept).

#include <gtest/gtest.h>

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
#include "training/datagen.h"

namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    path = fs::temp_directory_path() / ("orvex_datagen_" + test + "_" + std::to_string(std::random_device{}()));
    fs::remove_all(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

int run_datagen_command(const fs::path& dir, int games) {
  std::ostringstream cmd;
  cmd << ORVEX_TRAIN_BINARY << " datagen --out " << dir.string() << " --workers 2 --nodes 300 --seed 11 --hce"
      << " --games " << games << " > " << (dir.string() + ".log") << " 2>&1";
  int rc = std::system(cmd.str().c_str());
  fs::remove(dir.string() + ".log");
  return rc;
}

std::vector<TrainingRecord> read_shard(const fs::path& p) {
  std::vector<TrainingRecord> out(fs::file_size(p) / sizeof(TrainingRecord));
  FILE* f = fopen(p.string().c_str(), "rb");
  if (!f) return {};
  out.resize(read_training_records(f, out.data(), out.size()));
  fclose(f);
  return out;
}

TEST(TrainingDatagen, ShardsHoldSoundRecordsOfWholeGames) {
  TempDir dir;
  ASSERT_EQ(run_datagen_command(dir.path, 2), 0);
  TestBoard b;
  for (int w = 0; w < 2; ++w) {
    fs::path shard = shard_path(dir.path.string(), 11, w);
    ASSERT_TRUE(fs::exists(shard));
    ASSERT_EQ(fs::file_size(shard) % sizeof(TrainingRecord), 0u);
    std::vector<TrainingRecord> recs = read_shard(shard);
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
  TempDir dir;
  ASSERT_EQ(run_datagen_command(dir.path, 2), 0);
  fs::path shard = shard_path(dir.path.string(), 11, 0);
  std::vector<TrainingRecord> first = read_shard(shard);

  // The same command again: the quota is reached, nothing changes.
  ASSERT_EQ(run_datagen_command(dir.path, 2), 0);
  EXPECT_EQ(read_shard(shard).size(), first.size());

  // A larger quota continues with new games behind the old ones. A torn
  // write left behind by a stopped run is dropped first.
  {
    std::ofstream tail(shard, std::ios::binary | std::ios::app);
    tail << "partial";
  }
  ASSERT_EQ(run_datagen_command(dir.path, 4), 0);
  std::vector<TrainingRecord> more = read_shard(shard);
  ASSERT_GT(more.size(), first.size());
  EXPECT_EQ(0, memcmp(more.data(), first.data(), first.size() * sizeof(TrainingRecord)));
  EXPECT_EQ(read_shard_state(state_path(dir.path.string(), 11, 0)).next_game, 2);
  // The second game is a different game, not a replay of the first.
  EXPECT_NE(0, memcmp(more.data() + first.size(), first.data(), sizeof(TrainingRecord)));
}

TEST(TrainingDatagen, GameSeedsAreDistinct) {
  std::set<uint64_t> seen;
  for (uint64_t seed : {1ull, 2ull})
    for (int w = 0; w < 16; ++w)
      for (int64_t g = 0; g < 64; ++g) seen.insert(game_seed(seed, w, g));
  EXPECT_EQ(seen.size(), 2u * 16 * 64);
}

}  // namespace
