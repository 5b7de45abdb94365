// EPD to training records: the training score, the ce/sc/gr rules, the
// output name, and whole conversions read back with the shared record
// reader.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "board/fen.h"
#include "search/thread.h"
#include "tools/epd.h"
#include "tools/epd_to_bin.h"
#include "tools/training_data.h"
#include "tools_test_util.h"

using namespace tools_test;

namespace {

const std::string START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -";

int no_table(Position&) { return -1; }
int drawn_table(Position&) { return 2; }

std::vector<TrainingRecord> read_records(const std::string& name) {
  std::vector<TrainingRecord> recs(1000);
  FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return {};
  recs.resize(read_training_records(f, recs.data(), recs.size()));
  std::fclose(f);
  return recs;
}

}  // namespace

TEST(ToolsEpdToBin, TrainingScore) {
  struct Case {
    double gr;
    int wdl;
    int expected;
  } cases[] = {
      {0.5, -1, 0},          {1.0, -1, 1919},   {0.0, -1, -1919},     {0.999995, -1, 1919}, {0.000005, -1, -1919},
      {0.75, -1, 183},       // -166.67 x ln(1/3)
      {0.25, -1, -183},      {0.9, 0, -1919},   {0.1, 4, 1919},       {1.0, 2, 0},          {0.0, 1, 0},
      {1.0, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.gr) + " wdl " + std::to_string(c.wdl));
    EXPECT_EQ(training_score(c.gr, c.wdl), c.expected);
  }
}

TEST(ToolsEpdToBin, RecordsFromEpdLines) {
  search_test::init_engine();
  Position& pos = game_record()->position;
  struct Case {
    std::string line;
    bool ok;
    int result, ce, sc;
    int (*wdl)(Position&);
  } cases[] = {
      // No gr: the result comes from ce, 1 / (1 + e^-0.6) for ce 100.
      {START + " ce 100;", true, 100, 100, 100, no_table},
      {START + " sc 2500;", true, 1919, 2500, 2000, no_table},  // ce takes sc's value; sc is clamped
      {START + " ce -40000; sc 12;", true, -1919, -32767, 12, no_table},  // clamped, not wrapped
      {START + " ce 30; gr 0.5;", true, 0, 30, 30, no_table},
      {START + " ce 30; gr 1.0;", true, 1919, 30, 30, no_table},
      {START + " ce 300; gr 0.9;", true, 0, 300, 300, drawn_table},  // a tablebase draw wins over gr
      {START + " bm e4; id \"x\";", false, 0, 0, 0, no_table},      // neither ce nor sc
      {"Test suite, version 2 ce 10;", false, 0, 0, 0, no_table},   // not a position
      {"8/8/8/8/8/8/8/K6k w - - ce 5;", true, 5, 5, 5, no_table},
      {"8/8/8/8/8/8/8/K7 w - - ce 5;", false, 0, 0, 0, no_table},   // one king missing
      {"8/8/8/8/8/8/8/KQ5k w - - ce 5;", false, 0, 0, 0, no_table},  // the side not to move is in check
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EpdLine e;
    parse_epd(c.line.c_str(), e);
    TrainingRecord rec{};
    ASSERT_EQ(epd_to_record(e, pos, c.wdl, rec), c.ok);
    if (!c.ok) continue;
    EXPECT_NEAR(rec.result, c.result, 1);
    EXPECT_EQ(rec.ce, c.ce);
    EXPECT_EQ(rec.sc, c.sc);
    char fen[100];
    ASSERT_TRUE(training_record_fen(rec, fen));
    EXPECT_EQ(c.line.rfind(fen, 0), 0u) << fen;
  }
}

TEST(ToolsEpdToBin, OutputNames) {
  struct Case {
    const char* in;
    bool ok;
    const char* out;
  } cases[] = {
      {"games.epd", true, "games.bin"},
      {"/d/x.epd.d/g.epd", true, "/d/x.epd.d/g.bin"},  // only the final ".epd"
      {"games.txt", false, ""},
      {"games.epd.txt", false, ""},
      {".epd", true, ".bin"},
      {"epd", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out;
    EXPECT_EQ(bin_name_for(c.in, out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.out);
    }
  }
}

TEST(ToolsEpdToBin, ConversionStreamsTheFile) {
  reset_tool_settings(1);
  ScratchDir dir;
  std::string in = dir.file("pos.epd");
  std::string text = "# header line\n" + START + " ce 100;\r\n" + "short ce 1;\n" + START + " bm e4;\n" +
                     "8/8/8/8/8/8/8/K7 w - - ce 5; garbage\n" + "8/8/8/8/8/8/8/K6k w - - sc 7; gr 0.0;";
  // Enough lines to pass the record buffer several times.
  for (int i = 0; i < 150000; ++i) text += "\n4k3/8/8/8/8/8/8/4K2R w K - ce " + std::to_string(i % 500) + ";";
  text += "\n";
  write_file(in, text);
  EpdToBinSummary s{};
  std::string printed = captured([&] { s = epd_to_bin(in.c_str(), dir.file("pos.bin").c_str(), no_table); });
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.records, 150002u);
  EXPECT_EQ(s.rejected, 1u);
  EXPECT_TRUE(contains(printed, "reading positions from file " + in + ".\n")) << printed;
  EXPECT_TRUE(contains(printed, "read 150002 positions.\n\nstored 150002 positions in " + dir.file("pos.bin") + ".\n\n"))
      << printed;
  EXPECT_EQ(std::filesystem::file_size(dir.file("pos.bin")), 150002u * 40u);

  FILE* f = std::fopen(dir.file("pos.bin").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  TrainingRecord recs[3];
  ASSERT_EQ(read_training_records(f, recs, 3), 3u);
  std::fclose(f);
  char fen[100];
  ASSERT_TRUE(training_record_fen(recs[0], fen));
  EXPECT_EQ(START, fen);
  EXPECT_EQ(recs[0].ce, 100);
  EXPECT_EQ(recs[1].result, -1919);
  EXPECT_EQ(recs[1].sc, 7);
  EXPECT_EQ(recs[2].ce, 0);
  EXPECT_EQ(recs[2].side_castling, 0x01);
}

TEST(ToolsEpdToBin, ModeNamesAndRefusals) {
  reset_tool_settings(1);
  ScratchDir dir;
  std::string in = dir.file("games.epd");
  const std::string text = START + " ce 10; gr 0.5;\n";
  write_file(in, text);

  // Without -o the name comes from the input.
  std::snprintf(options.mode_file, FILE_FIELD, "%s", in.c_str());
  captured([] { EpdToBin(); });
  EXPECT_EQ(read_records(dir.file("games.bin")).size(), 1u);

  // With -o that names the input itself, nothing is written.
  std::snprintf(options.output_file, OUT_FILE_FIELD, "%s", (dir.path / "." / "games.epd").c_str());
  std::string printed = captured([] { EpdToBin(); });
  EXPECT_TRUE(contains(printed, "same file")) << printed;
  EXPECT_EQ(read_file(in), text);

  // A name without ".epd" is refused with a message.
  options.output_file[0] = 0;
  std::string txt = dir.file("games.txt");
  write_file(txt, text);
  std::snprintf(options.mode_file, FILE_FIELD, "%s", txt.c_str());
  printed = captured([] { EpdToBin(); });
  EXPECT_TRUE(contains(printed, "does not end in .epd")) << printed;

  // A missing input leaves an existing output as it was.
  write_file(dir.file("old.bin"), "keep");
  EpdToBinSummary s{};
  printed = captured([&] { s = epd_to_bin(dir.file("none.epd").c_str(), dir.file("old.bin").c_str(), no_table); });
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(read_file(dir.file("old.bin")), "keep");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), std::filesystem::directory_iterator()), 4);
}
