/*
 * Supplies the table tests with engine state, scratch folders and random test positions. Tests
 * first point the engine at a folder through init_path, then probe boards built by position, which
 * reuses one board for the whole process. random_positions goes through that same board, so a
 * Position reference obtained earlier shows a different position afterwards.
 */
#include "tb_test_util.h"

#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

#include "../search/search_fixture.h"
#include "board/fen.h"
#include "board/makemove.h"
#include "core/settings.h"
#include "tablebase/tbfiles.h"

namespace fs = std::filesystem;

namespace tb_test {

namespace {
std::string last_errors;
BoardThread* board_thread() {
  static BoardThread* t = new BoardThread{};
  return t;
}
}  // namespace

std::string data_dir() { return std::string(ORVEX_TEST_DATA) + "/syzygy"; }

std::string init_path(const std::string& path) {
  search_test::init_engine();
  copy_field(options.SyzygyPath, PATH_FIELD, path.c_str());
  // GoogleTest allows one capture per stream at a time, so a caller must end its own capture
  // before calling this.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  tb_init();
  last_errors = testing::internal::GetCapturedStderr();
  return testing::internal::GetCapturedStdout();
}

const std::string& init_errors() { return last_errors; }

Position& position(const char* fen, int rule50) {
  search_test::init_engine();
  BoardThread* t = board_thread();
  Position& pos = t->position;
  pos.owner = t;
  set_fen(pos, fen);
  pos.rule50 = static_cast<uint8_t>(rule50);
  return pos;
}

ScratchDir::ScratchDir(const std::string& tag) {
  // The process id and test name separate concurrent runs; the tag separates folders within one
  // test. A test must be running, since current_test_info() is null otherwise.
  path = fs::temp_directory_path() / ("orvex_tb_" + std::to_string(getpid()) + "_" + tag + "_" +
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(path);
  fs::create_directories(path);
}

ScratchDir::~ScratchDir() { fs::remove_all(path); }

void ScratchDir::copy(const std::string& file, const std::string& as) const {
  fs::copy_file(fs::path(data_dir()) / file, path / (as.empty() ? file : as), fs::copy_options::overwrite_existing);
}

void ScratchDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(path / name, std::ios::binary);
  out << bytes;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Equal seeds repeat the same list; duplicates are kept. The loop ends only once count sound
// positions are found.
std::vector<std::string> random_positions(const std::string& table, int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  while (static_cast<int>(out.size()) < count) {
    char board[64] = {};
    bool swap = rng() & 1;
    int colour = swap ? 1 : 0;
    bool ok = true;
    for (char c : table) {
      // The 'v' switches sides: with swap set, "KRPvKP" gives black K, R, P and white K, P.
      if (c == 'v') {
        colour ^= 1;
        continue;
      }
      int sq;
      int tries = 0;
      do {
        // Pawns get squares 8 to 55, which leaves out both end ranks.
        sq = c == 'P' ? 8 + static_cast<int>(rng() % 48) : static_cast<int>(rng() % 64);
      } while (board[sq] && ++tries < 100);
      if (board[sq]) ok = false;
      // Adding 32 turns an ASCII capital into lower case, FEN's black: 'K' (75) becomes 'k' (107).
      board[sq] = colour ? static_cast<char>(c + 32) : c;
    }
    if (!ok) continue;
    char placement[72];
    placement_field(board, placement);
    std::string fen = placement;
    fen += (rng() & 1) ? " w - -" : " b - -";
    if (!position_is_sound(position(fen.c_str()))) continue;
    out.push_back(fen);
  }
  return out;
}

void TablebaseTest::TearDown() { init_path(""); }

}  // namespace tb_test
