/*
 * Checks PruneNetwork, which cuts the first layer of the loaded network down to 1536 neurons with
 * the help of a file of position records. The tests build networks from a NetSpec, install them as
 * the global network, produce records from random games and capture what the tool prints. The
 * first test compares weights and evaluations across the cut; the second goes through inputs that
 * must be refused. Because evaluate_nn and the pruning both work on the global network, anything
 * needed from the wide one is collected before the pruned file is installed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../eval/eval_test_util.h"
#include "../eval/nn_test_util.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "eval/network.h"
#include "eval/nn.h"
#include "tools/prune.h"
#include "tools/training_data.h"

namespace {

using nn_test::NetSpec;

// Works through its destructor, so the standard network comes back even when a failed ASSERT
// leaves the test early.
struct RestoreStandardNetwork {
  ~RestoreStandardNetwork() { nn_test::ensure_standard_network(); }
};

// Positions of a few random games, as training records.
std::vector<TrainingRecord> game_records(int games, uint64_t seed) {
  // The fixed seed makes the games repeatable. Each one adds at most 120 records, and a position
  // without a legal move ends its game before being recorded.
  auto t = eval_test::make_thread_without_network_check();
  std::vector<TrainingRecord> out;
  uint64_t rng = seed;
  for (int g = 0; g < games; ++g) {
    eval_test::load(*t, START_FEN);
    for (int ply = 0; ply < 120; ++ply) {
      Position& pos = t->position;
      std::vector<Move> moves;
      for (MoveEntry* e = gen_all(pos); e->move != MOVE_END; ++e)
        if (is_legal(pos, pos.side, e->move)) moves.push_back(e->move);
      if (moves.empty()) break;
      TrainingRecord rec;
      pack_training_record(pos, 0, 0, 0, rec);
      out.push_back(rec);
      make_move(pos, moves[nn_test::next_random(rng) % moves.size()]);
    }
  }
  return out;
}

std::string write_records(const std::string& name, const std::vector<TrainingRecord>& recs, size_t tail = 0) {
  const std::string path = nn_test::temp_path(name);
  FILE* f = fopen(path.c_str(), "wb");
  EXPECT_TRUE(write_training_records(f, recs.data(), recs.size()));
  for (size_t i = 0; i < tail; ++i) fputc(7, f);  // a partial record
  fclose(f);
  return path;
}

// A neuron's weights as loaded: its column of W1 and its eight output weights.
std::vector<int16_t> column(const Network& net, int m) {
  std::vector<int16_t> c;
  // Rows lie net.stride apart, which lets the same loop read the wide and the pruned network and
  // makes their columns comparable.
  for (int i = 0; i < net.inputs; ++i) c.push_back(net.w1[static_cast<int64_t>(i) * net.stride + m]);
  for (int b = 0; b < 8; ++b) c.push_back(net.w2[static_cast<int64_t>(b) * net.stride + m]);
  return c;
}

std::string run_prune(const std::string& records, const std::string& out, bool& ok) {
  testing::internal::CaptureStdout();
  ok = PruneNetwork(records.c_str(), out.c_str());
  return testing::internal::GetCapturedStdout();
}

// A network wider than 1536 with 100 dead neurons (no output weight in any
// bucket): pruning keeps every live neuron once, fills up with distinct dead
// ones, and the pruned file evaluates every position exactly as the wide one.
TEST(ToolsPrune, AWideNetworkKeepsItsLiveNeuronsAndItsEvaluations) {
  RestoreStandardNetwork restore;
  NetSpec wide;
  wide.hidden1 = 1600;
  wide.seed = 3;
  std::vector<int16_t> values = nn_test::file_values(wide);
  // The file values hold 1572 rows of 1600 input weights first, so the output weights start at
  // index 2515200, one row of 1600 per bucket.
  const int64_t w2_at = 1572LL * 1600;
  std::vector<bool> dead(1600, false);
  // 37 shares no factor with 1600, so the 100 indices are all different: k = 0 gives 11, k = 43
  // gives 1602 % 1600 = 2.
  for (int k = 0; k < 100; ++k) dead[(k * 37 + 11) % 1600] = true;
  for (int m = 0; m < 1600; ++m)
    if (dead[m])
      for (int b = 0; b < 8; ++b) values[w2_at + b * 1600 + m] = 0;
  ASSERT_TRUE(nn_test::install(nn_test::write_file("wide.nn", nn_test::image(wide, values))));

  std::vector<TrainingRecord> recs = game_records(12, 99);
  // Records that are no position are skipped: a bad piece code, a missing king.
  TrainingRecord bad = recs[5];
  bad.board[3] = 0x77;
  TrainingRecord kingless = recs[6];
  // A board byte packs two piece codes, so each half is tested and cleared separately.
  for (uint8_t& b : kingless.board) {
    if ((b & 15) == KING) b &= 0xF0;
    if ((b >> 4) == KING) b &= 0x0F;
  }
  recs.push_back(bad);
  recs.push_back(kingless);
  const std::string records = write_records("recent.bin", recs, 17);

  // Evaluations and neurons of the wide network, before it is replaced.
  auto t = eval_test::make_thread_without_network_check();
  std::vector<int> before;
  // The bound leaves out the two unusable records at the end, which unpacking would reject.
  for (size_t i = 0; i + 2 < recs.size(); i += 7) {
    ASSERT_TRUE(unpack_training_record(recs[i], t->position));
    t->scratch.ply = 0;
    before.push_back(evaluate_nn(*t));
  }
  std::map<std::vector<int16_t>, int> live, dead_columns;
  // Weight columns serve as the neurons' identity, since pruning may move them. The size check
  // below proves that no two live neurons share a column.
  for (int m = 0; m < 1600; ++m) (dead[m] ? dead_columns : live)[column(network, m)] = m;
  ASSERT_EQ(live.size(), 1500u);

  const std::string out = nn_test::temp_path("pruned.bin");
  bool ok = false;
  const std::string text = run_prune(records, out, ok);
  ASSERT_TRUE(ok) << text;
  // The count read includes the two unusable records but not the 17 trailing bytes; the total
  // further down excludes those two as well.
  EXPECT_NE(text.find("read " + std::to_string(recs.size()) + " positions from " + records + ".\n\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("total positions= " + std::to_string(recs.size() - 2) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Writing pruned net to " + out + " ...\n"), std::string::npos) << text;

  // 12296 is 8 * 1536 output weights plus 8 more values, at two bytes each, after 18 other bytes.
  EXPECT_EQ(std::filesystem::file_size(out), 18u + 2u * (1572u * 1536u + 12296u));
  ASSERT_TRUE(nn_test::install(out));
  EXPECT_EQ(network.hidden1, 1536);
  EXPECT_EQ(network.hidden2, 0);
  EXPECT_EQ(network.id, wide.id);
  EXPECT_EQ(network.tail[1], network_value_from_file(wide.bias));
  int live_kept = 0, dead_kept = 0;
  std::map<std::vector<int16_t>, int> seen;
  for (int m = 0; m < 1536; ++m) {
    std::vector<int16_t> c = column(network, m);
    EXPECT_EQ(seen[c]++, 0) << "neuron kept twice";
    live_kept += live.count(c) != 0;
    dead_kept += dead_columns.count(c) != 0;
  }
  EXPECT_EQ(live_kept, 1500);
  // 1536 places less 1500 live neurons leave 36 for dead ones.
  EXPECT_EQ(dead_kept, 36);

  std::vector<int> after;
  for (size_t i = 0; i + 2 < recs.size(); i += 7) {
    ASSERT_TRUE(unpack_training_record(recs[i], t->position));
    t->scratch.ply = 0;
    after.push_back(evaluate_nn(*t));
  }
  // Exact equality is expected because the 64 dropped neurons had only zero output weights.
  EXPECT_EQ(after, before);
}

TEST(ToolsPrune, RefusesWhatItCannotPrune) {
  RestoreStandardNetwork restore;
  const std::string records = write_records("few.bin", game_records(1, 5));
  const std::string out = nn_test::temp_path("never.bin");
  struct Case {
    const char* name;
    NetSpec spec;
    std::string records;
    const char* message;
  };
  NetSpec narrow;  // 300 neurons
  NetSpec second;
  second.hidden1 = 1600;
  second.hidden2 = 8;
  NetSpec wide;
  wide.hidden1 = 1600;
  TrainingRecord junk;
  memset(&junk, 0xFF, sizeof(junk));
  // The last two cases use a wide network with a single hidden layer, so that the records, not the
  // network, cause the refusal.
  const Case cases[] = {
      {"narrow", narrow, records, "the network has 300 first-layer neurons: nothing to prune.\n"},
      {"second layer", second, records, "the network has a second hidden layer"},
      {"missing records", wide, nn_test::temp_path("missing.bin"), "can't open "},
      {"no usable record", wide, write_records("junk.bin", std::vector<TrainingRecord>(30, junk)),
       "no usable position in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(nn_test::install("refuse.nn", c.spec));
    // Starts as true so that only the call itself can turn it false.
    bool ok = true;
    const std::string text = run_prune(c.records, out, ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace
