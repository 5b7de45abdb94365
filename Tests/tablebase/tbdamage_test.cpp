// Damaged, truncated and misnamed table files: probes fail (or answer) but
// never crash or read outside the file, the failure is reported once, the
// mapping lock is free again afterwards, and a bad DTZ file leaves the WDL
// table of the same material working.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tablebase/tbchess.h"
#include "tablebase/tbfiles.h"
#include "tablebase/tbprobe.h"
#include "tb_test_util.h"

using namespace tb_test;

namespace {

class TablebaseDamage : public TablebaseTest {};

// Probes every position both ways; values, when there are any, are in
// range.
void probe_all(const std::vector<std::string>& fens) {
  for (const std::string& fen : fens) {
    Position& pos = position(fen.c_str());
    int wdl = probe_position_wdl(pos);
    EXPECT_TRUE(wdl >= -1 && wdl <= 4) << fen;
    int dtz = 0;
    if (probe_position_dtz(pos, &dtz)) {
      EXPECT_TRUE(dtz >= -5000 && dtz <= 5000) << fen;
    }
    Move move;
    int distance;
    int root = root_probe(pos, &move, &distance);
    EXPECT_TRUE(root >= -1 && root <= 4) << fen;
  }
}

TEST_F(TablebaseDamage, MisnamedFileFailsOnceAndFreesTheLock) {
  ScratchDir dir("misnamed");
  dir.copy("KQvK.rtbz", "KQvK.rtbw");  // valid size, DTZ magic
  dir.copy("KRvK.rtbw");
  init_path(dir.path.string());
  Position& queen = position("8/8/8/8/8/2k5/8/KQ6 w - -");
  testing::internal::CaptureStderr();
  EXPECT_EQ(search_wdl(queen, 0), -1);
  EXPECT_EQ(search_wdl(queen, 0), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Corrupted table.\n");
  // The next mapping, on this thread, must not wait for a lock still held.
  EXPECT_EQ(search_wdl(position("8/8/8/8/8/2k5/8/KR6 w - -"), 0), 4);
}

TEST_F(TablebaseDamage, BadDtzFileKeepsTheWdlTable) {
  ScratchDir dir("baddtz");
  dir.copy("KQvK.rtbw");
  dir.copy("KQvK.rtbw", "KQvK.rtbz");  // valid size, WDL magic
  init_path(dir.path.string());
  for (const char* fen : {"8/8/8/8/8/2k5/8/KQ6 w - -", "kq6/8/2K5/8/8/8/8/8 b - -"}) {
    Position& pos = position(fen);
    testing::internal::CaptureStderr();
    int dtz;
    EXPECT_FALSE(probe_position_dtz(pos, &dtz)) << fen;
    testing::internal::GetCapturedStderr();
    Move move;
    int distance;
    EXPECT_EQ(root_probe(pos, &move, &distance), -1) << fen;
    // Both keys of the table still lead to it, and its WDL file works.
    EXPECT_EQ(search_wdl(pos, 0), 4) << fen;
  }
}

TEST_F(TablebaseDamage, TruncatedFiles) {
  // Cut at every size a table file may have (16 more than a multiple of
  // 64), from the bare magic up to just short of the whole file.
  const char* files[] = {"KQvKR.rtbw", "KPvKP.rtbz", "KRPvK.rtbw"};
  for (const char* file : files) {
    std::string bytes = read_file(data_dir() + "/" + file);
    std::string name(file);
    std::string table = name.substr(0, name.find('.'));
    std::vector<std::string> fens = random_positions(table, 40, 1);
    for (size_t size = 16; size < bytes.size(); size += size < 1024 ? 64 : 64 * 37) {
      SCOPED_TRACE(name + " cut to " + std::to_string(size));
      ScratchDir dir("cut");
      // The tables reached by captures stay whole.
      for (const char* other : {"KQvK", "KRvK", "KPvK", "KQvKP", "KRvKP", "KQPvK", "KRPvK", "KQvKR", "KPvKP"}) {
        dir.copy(std::string(other) + ".rtbw");
        dir.copy(std::string(other) + ".rtbz");
      }
      dir.write(name, bytes.substr(0, size));
      init_path(dir.path.string());
      testing::internal::CaptureStderr();
      probe_all(fens);
      testing::internal::GetCapturedStderr();
    }
  }
}

TEST_F(TablebaseDamage, CorruptedBytes) {
  // Random bytes overwritten in the headers, the dictionaries, the index
  // and size tables and the blocks.
  const char* files[] = {"KQvKR.rtbw", "KQvKR.rtbz", "KPvKP.rtbw", "KPvKP.rtbz", "KBNvK.rtbz", "KNNvK.rtbw"};
  std::mt19937 rng(7);
  for (const char* file : files) {
    std::string bytes = read_file(data_dir() + "/" + file);
    std::string name(file);
    std::string table = name.substr(0, name.find('.'));
    std::vector<std::string> fens = random_positions(table, 60, 2);
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(name + " round " + std::to_string(round));
      std::string damaged = bytes;
      size_t limit = round < 6 ? std::min<size_t>(damaged.size(), 256) : damaged.size();
      for (int k = 0; k < 1 + round % 4; ++k) damaged[4 + rng() % (limit - 4)] = static_cast<char>(rng());
      ScratchDir dir("bytes");
      for (const char* other : {"KQvK", "KRvK", "KPvK", "KBvK", "KNvK", "KQvKP", "KRvKP", "KQvKR", "KPvKP", "KBNvK",
                                "KNNvK"}) {
        dir.copy(std::string(other) + ".rtbw");
        dir.copy(std::string(other) + ".rtbz");
      }
      dir.write(name, damaged);
      init_path(dir.path.string());
      testing::internal::CaptureStderr();
      probe_all(fens);
      testing::internal::GetCapturedStderr();
    }
  }
}

TEST_F(TablebaseDamage, HeaderThatListsOtherPieces) {
  // KQvKR's file named KQvKN passes the size and magic checks; its header
  // does not list the pieces the name promises.
  ScratchDir dir("otherpieces");
  dir.copy("KQvKR.rtbw", "KQvKN.rtbw");
  dir.copy("KQvK.rtbw");
  init_path(dir.path.string());
  testing::internal::CaptureStderr();
  EXPECT_EQ(search_wdl(position("7n/8/8/8/8/2k5/8/KQ6 w - -"), 0), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Corrupted table.\n");
}

}  // namespace
