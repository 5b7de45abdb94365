// Finding and registering table files along SyzygyPath: the summary line,
// separators and empty names, the first folder winning, incomplete files,
// both colour orientations of one table, re-initialisation, paths that are
// too long or name missing folders, and files that are not regular files.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "core/settings.h"
#include "protocol/options.h"
#include "tablebase/tbfiles.h"
#include "tablebase/tbprobe.h"
#include "tb_test_util.h"

using namespace tb_test;

namespace {

constexpr const char* FULL_SUMMARY = "info string Found 35 WDL, 0 DTM and 35 DTZ tablebase files. Largest 4-men\n";

uint64_t key_of(const char* fen) {
  TBPosition tp;
  EXPECT_TRUE(tb_position_from(position(fen), 0, &tp));
  return material_key(tp, false);
}

class TablebaseFiles : public TablebaseTest {};

TEST_F(TablebaseFiles, NoPathMeansNoTablesAndNoOutput) {
  for (const char* path : {"", "<empty>"}) {
    EXPECT_EQ(init_path(path), "") << path;
    EXPECT_EQ(tb_largest, 0);
    EXPECT_EQ(search_wdl(position("8/8/8/8/8/2k5/8/KQ6 w - -"), 10), -1);
  }
}

TEST_F(TablebaseFiles, TestTablesAreAllFound) {
  EXPECT_EQ(init_path(data_dir()), FULL_SUMMARY);
  EXPECT_EQ(tb_wdl_files, 35);
  EXPECT_EQ(tb_dtz_files, 35);
  EXPECT_EQ(tb_largest, 4);
}

TEST_F(TablebaseFiles, SingleWdlFileAndDtmFilesCounted) {
  ScratchDir dir("single");
  dir.copy("KQvK.rtbw");
  EXPECT_EQ(init_path(dir.path.string()),
            "info string Found 1 WDL, 0 DTM and 0 DTZ tablebase files. Largest 3-men\n");
  // A distance-to-mate file of valid size is only counted.
  dir.write("KQvK.rtbm", std::string(80, '\0'));
  EXPECT_EQ(init_path(dir.path.string()),
            "info string Found 1 WDL, 1 DTM and 0 DTZ tablebase files. Largest 3-men\n");
  EXPECT_EQ(search_wdl(position("8/8/8/8/8/2k5/8/KQ6 w - -"), 0), 4);
}

TEST_F(TablebaseFiles, SeparatorsAndEmptyNames) {
  ScratchDir a("a"), b("b");
  a.copy("KQvK.rtbw");
  b.copy("KRvK.rtbw");
  b.copy("KRvK.rtbz");
  const std::string expected = "info string Found 2 WDL, 0 DTM and 1 DTZ tablebase files. Largest 3-men\n";
  for (const char* sep : {";", ":", ";;", "::", ";:", ":;"}) {
    std::string path = a.path.string() + sep + b.path.string() + sep;
    EXPECT_EQ(init_path(path), expected) << path;
  }
  EXPECT_EQ(init_path(std::string(";") + a.path.string()),
            "info string Found 1 WDL, 0 DTM and 0 DTZ tablebase files. Largest 3-men\n");
}

TEST_F(TablebaseFiles, FirstFolderWins) {
  // The first folder holds a KRvK.rtbw that is really a DTZ file: right
  // size, wrong magic. The table is found there and its probe fails; with
  // the good folder first the probe works.
  ScratchDir bad("bad");
  bad.copy("KRvK.rtbz", "KRvK.rtbw");
  Position& pos = position("8/8/8/8/8/2k5/8/KR6 w - -");
  init_path(bad.path.string() + ";" + data_dir());
  EXPECT_EQ(search_wdl(pos, 0), -1);
  init_path(data_dir() + ";" + bad.path.string());
  EXPECT_EQ(search_wdl(pos, 0), 4);
}

TEST_F(TablebaseFiles, IncompleteFilesAreReportedAndSkipped) {
  ScratchDir dir("incomplete");
  dir.write("KQvK.rtbw", std::string(1000, '\0'));  // 1000 mod 64 = 40
  dir.copy("KRvK.rtbw");
  dir.write("KRvK.rtbz", std::string(100, '\0'));
  std::string out = init_path(dir.path.string());
  EXPECT_NE(out.find("info string Incomplete tablebase file KQvK.rtbw\n"), std::string::npos) << out;
  EXPECT_NE(out.find("info string Incomplete tablebase file KRvK.rtbz\n"), std::string::npos) << out;
  EXPECT_NE(init_errors().find("Incomplete tablebase file KQvK.rtbw\n"), std::string::npos);
  EXPECT_NE(out.find("Found 1 WDL, 0 DTM and 0 DTZ"), std::string::npos) << out;
}

TEST_F(TablebaseFiles, SymmetricTablesHaveOneKeyOthersTwo) {
  init_path(data_dir());
  uint64_t krkr = key_of("8/8/8/8/8/2k5/8/KR5r w - -");
  TBEntry* e = tb_find(krkr);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->shape.symmetric);
  EXPECT_EQ(e->key, e->mirrored_key);

  uint64_t white_queen = key_of("8/8/8/8/8/2k5/8/KQ5r w - -");
  uint64_t black_queen = key_of("8/8/8/8/8/2k5/8/KR5q w - -");
  EXPECT_NE(white_queen, black_queen);
  EXPECT_EQ(tb_find(white_queen), tb_find(black_queen));
  ASSERT_NE(tb_find(white_queen), nullptr);
  EXPECT_STREQ(tb_find(white_queen)->name, "KQvKR");
}

TEST_F(TablebaseFiles, BothColourOrientationsRegisterOnce) {
  // No capture is possible here, so the table alone answers.
  const char* fen = "7r/8/8/8/8/2k5/8/KQ6 w - -";
  init_path(data_dir());
  int expected = probe_position_wdl(position(fen));
  ASSERT_NE(expected, -1);
  ScratchDir dir("orientations");
  dir.copy("KQvKR.rtbw");
  dir.copy("KQvKR.rtbw", "KRvKQ.rtbw");
  EXPECT_EQ(init_path(dir.path.string()),
            "info string Found 1 WDL, 0 DTM and 0 DTZ tablebase files. Largest 4-men\n");
  EXPECT_EQ(probe_position_wdl(position(fen)), expected);
}

TEST_F(TablebaseFiles, ReinitialisingReleasesAndMapsAgain) {
  Position& pos = position("8/8/8/8/8/2k5/8/KQ6 w - -");
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(init_path(data_dir()), FULL_SUMMARY);
    EXPECT_EQ(search_wdl(pos, 0), 4);
    EXPECT_EQ(init_path("<empty>"), "");
    EXPECT_EQ(search_wdl(pos, 0), -1);
    EXPECT_EQ(init_path(""), "");
  }
}

TEST_F(TablebaseFiles, LongPathsAndMissingFolders) {
  // The option keeps 143 characters of a 200-character path; what is left
  // names no folder, and both are said.
  std::string long_path = data_dir() + "/" + std::string(200, 'x');
  testing::internal::CaptureStdout();
  SetOption("SyzygyPath", long_path.c_str());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(strlen(options.SyzygyPath), static_cast<size_t>(PATH_FIELD));
  std::string kept(options.SyzygyPath);
  EXPECT_NE(out.find("info string SyzygyPath is " + std::to_string(long_path.size()) +
                     " characters long and was cut at 143: it now ends in '" + kept.substr(kept.size() - 40) + "'"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("info string SyzygyPath folder '" + kept + "' does not exist"), std::string::npos) << out;
  EXPECT_NE(out.find("Found 0 WDL, 0 DTM and 0 DTZ tablebase files. Largest 0-men"), std::string::npos) << out;
  // The cut is said once, not again at the next initialisation.
  EXPECT_EQ(init_path(data_dir()), FULL_SUMMARY);

  EXPECT_EQ(init_path("/no/such/folder;/nor/this:" + data_dir() + ":/missing"),
            "info string SyzygyPath folder '/no/such/folder' does not exist\n"
            "info string SyzygyPath folder '/nor/this' does not exist\n"
            "info string SyzygyPath folder '/missing' does not exist\n" +
                std::string(FULL_SUMMARY));
  EXPECT_EQ(init_path("/no/such/folder"),
            "info string SyzygyPath folder '/no/such/folder' does not exist\n"
            "info string Found 0 WDL, 0 DTM and 0 DTZ tablebase files. Largest 0-men\n");
  ScratchDir dir("not_a_folder");
  dir.copy("KQvK.rtbw");
  EXPECT_EQ(init_path((dir.path / "KQvK.rtbw").string()),
            "info string SyzygyPath folder '" + (dir.path / "KQvK.rtbw").string() + "' is not a folder\n"
            "info string Found 0 WDL, 0 DTM and 0 DTZ tablebase files. Largest 0-men\n");
}

// A FIFO named like a table is skipped: opening it would wait for a writer
// for good (before, SyzygyPath on such a folder never answered isready).
TEST_F(TablebaseFiles, NonRegularFilesAreSkipped) {
  ScratchDir dir("fifo");
  dir.copy("KRvK.rtbw");
  ASSERT_EQ(mkfifo((dir.path / "KQvK.rtbw").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir.path / "KRvK.rtbz").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.path / "KBvK.rtbw");
  EXPECT_EQ(init_path(dir.path.string()),
            "info string " + (dir.path / "KQvK.rtbw").string() + " is not a regular file, skipped\n"
            "info string " + (dir.path / "KRvK.rtbz").string() + " is not a regular file, skipped\n"
            "info string " + (dir.path / "KBvK.rtbw").string() + " is not a regular file, skipped\n"
            "info string Found 1 WDL, 0 DTM and 0 DTZ tablebase files. Largest 3-men\n");
}

}  // namespace
