#pragma once
// Shared set-up for the tablebase tests: the 3- and 4-man tables carried in
// Tests/data/syzygy, initialisation with a captured summary line, positions
// from FEN with a fifty-move counter, and scratch folders for damaged or
// renamed table files.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board/position.h"

namespace tb_test {

// The folder of test tables (every 3- and 4-man table, WDL and DTZ).
std::string data_dir();

// Sets SyzygyPath and initialises; returns what it printed on standard
// output (the summary line, incomplete-file reports). Board tables and keys
// are set up on the first call.
std::string init_path(const std::string& path);
// Standard error of the last init_path.
const std::string& init_errors();

// A position of the given FEN with its fifty-move counter (the engine's FEN
// reader leaves it at 0).
Position& position(const char* fen, int rule50 = 0);

// A scratch folder removed at the end of the test.
struct ScratchDir {
  std::filesystem::path path;
  explicit ScratchDir(const std::string& tag);
  ~ScratchDir();
  // Copies a test table file (name with extension) into the folder, under
  // another name when given.
  void copy(const std::string& file, const std::string& as = "") const;
  // Writes a file of the given bytes.
  void write(const std::string& name, const std::string& bytes) const;
};

std::string read_file(const std::string& path);

// Random legal positions (FEN) of one table's material, e.g. "KRPvKP":
// either colour orientation, either side to move.
std::vector<std::string> random_positions(const std::string& table, int count, unsigned seed);

// Resets the tablebases to none after each test, so tests of other
// subsystems in the same process see an engine without tables.
class TablebaseTest : public ::testing::Test {
 protected:
  void TearDown() override;
};

}  // namespace tb_test
