// Sixteen threads probing at once from a fresh start: every file is mapped
// exactly once, and every thread gets the answers one thread gets alone.
// Part of the thread-sanitizer run (make tsan runs the *Threads* tests).

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../search/search_fixture.h"
#include "board/fen.h"
#include "board/makemove.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "tablebase/tbchess.h"
#include "tablebase/tbfiles.h"
#include "tablebase/tbprobe.h"
#include "tb_test_util.h"

using namespace tb_test;

namespace {

class TablebaseThreads : public TablebaseTest {};

struct Answer {
  int wdl, dtz_ok, dtz;
  bool operator==(const Answer&) const = default;
};

// Probes with positions of the thread's own.
std::vector<Answer> probe_in_order(const std::vector<TBPosition>& positions, size_t start) {
  std::vector<Answer> out(positions.size());
  for (size_t k = 0; k < positions.size(); ++k) {
    size_t i = (start + k * 7) % positions.size();
    int success;
    Answer a{};
    a.wdl = probe_wdl(positions[i], &success);
    if (!success) a.wdl = -99;
    a.dtz = probe_dtz(positions[i], &success);
    a.dtz_ok = success;
    out[i] = a;
  }
  return out;
}

// Files of every test table that are mapped now.
size_t mapped_files() {
  size_t n = 0;
  for (const auto& file : std::filesystem::directory_iterator(data_dir())) {
    if (file.path().extension() != ".rtbw") continue;
    std::string t = file.path().stem().string();
    TBPosition tp;
    std::string fen = random_positions(t, 1, 3)[0];
    EXPECT_TRUE(tb_position_from(position(fen.c_str()), 0, &tp));
    TBEntry* e = tb_find(material_key(tp, false));
    EXPECT_NE(e, nullptr) << t;
    if (e) n += e->ready[TB_WDL].load() + e->ready[TB_DTZ].load();
  }
  return n;
}

TEST_F(TablebaseThreads, SixteenThreadsMapEachFileOnce) {
  const std::vector<std::string> tables = {"KQvK", "KRvK", "KPvK", "KBNvK", "KQvKR", "KRvKP", "KPvKP", "KNNvK",
                                           "KBBvK", "KQvKQ", "KRPvK", "KPPvK", "KNvKP", "KRvKB", "KQvKN", "KBPvK"};
  std::vector<TBPosition> positions;
  for (size_t t = 0; t < tables.size(); ++t)
    for (const std::string& fen : random_positions(tables[t], 25, static_cast<unsigned>(t))) {
      TBPosition tp;
      ASSERT_TRUE(tb_position_from(position(fen.c_str()), 0, &tp));
      positions.push_back(tp);
    }

  init_path(data_dir());
  uint64_t before = tb_mapped_file_count();
  constexpr int THREADS = 16;
  std::vector<std::vector<Answer>> answers(THREADS);
  std::atomic<int> waiting{THREADS};
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&, i] {
      // Start together, so that first mappings race.
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      answers[i] = probe_in_order(positions, static_cast<size_t>(i) * 13);
    });
  }
  for (std::thread& t : threads) t.join();

  uint64_t mapped = tb_mapped_file_count() - before;
  EXPECT_EQ(mapped, mapped_files());
  EXPECT_GE(mapped, tables.size());

  std::vector<Answer> alone = probe_in_order(positions, 0);
  for (int i = 0; i < THREADS; ++i) EXPECT_TRUE(answers[i] == alone) << "thread " << i;
  EXPECT_EQ(tb_mapped_file_count() - before, mapped);
}

TEST_F(TablebaseThreads, SearchWithSixteenThreads) {
  // A five-man root has no table here, so every thread searches, and the
  // 4-man tables are mapped and probed by all of them below the root.
  search_test::reset_settings();
  init_path(data_dir());
  search_test::set_game("8/8/4k3/8/2r5/8/2PR4/3K4 w - -");
  options.Threads = 16;
  options.depth_limit = 10;
  Move best = search_test::run_fresh_search();
  EXPECT_NE(best, 0);
  EXPECT_GT(control.tb_hits, 0u);
  search_test::reset_settings();
}

}  // namespace
