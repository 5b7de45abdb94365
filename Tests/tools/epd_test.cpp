// The EPD reader, the best-move / avoid-move / points scoring, the suite
// runner with its output files and summary, and the repeated annotation.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "board/fen.h"
#include "board/makemove.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "search/thread.h"
#include "tools/annotate.h"
#include "tools/epd.h"
#include "tools_test_util.h"

using namespace tools_test;

namespace {

const char* const START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -";
// White mates with Ra8; nothing else comes close.
const char* const ROOK_MATE = "6k1/5ppp/8/8/8/8/8/R5K1 w - -";
// Scholar's mate: Qxf7 mates.
const char* const QUEEN_MATE = "r1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq -";

Position& game_position(const char* fen) {
  search_test::set_game(fen);
  return game_record()->position;
}

Move move_of(const char* fen, const char* coord) {
  search_test::set_game(fen);
  return search_test::find_move(coord);
}

}  // namespace

TEST(ToolsEpd, ParseEpdSplitsFenAndOperations) {
  struct Case {
    const char* line;
    const char* fen;
    const char* bm;
    const char* am;
    const char* c0;
    const char* gr;
    const char* ce;
    const char* id;
  } cases[] = {
      {"8/8/8/8/8/8/8/K6k w - - bm Kb1; id \"t.1\";", "8/8/8/8/8/8/8/K6k w - -", "Kb1", "", "", "", "", "\"t.1\""},
      // Move counters after the FEN part are skipped.
      {"8/8/8/8/8/8/8/K6k w - - 0 12 ce 35;", "8/8/8/8/8/8/8/K6k w - -", "", "", "", "", "35", ""},
      // Spaces inside an operand are dropped: only comma lists keep their moves apart.
      {"8/8/8/8/8/8/8/K6k w - - bm Nf3 e4;", "8/8/8/8/8/8/8/K6k w - -", "Nf3e4", "", "", "", "", ""},
      {"8/8/8/8/8/8/8/K6k w - - bm Nf3,e4; am d4;", "8/8/8/8/8/8/8/K6k w - -", "Nf3,e4", "d4", "", "", "", ""},
      {"8/8/8/8/8/8/8/K6k w - - c0 \"e4=10, d4=7\";", "8/8/8/8/8/8/8/K6k w - -", "", "", "\"e4=10,d4=7\"", "", "",
       ""},
      // A later operation replaces an earlier one; unknown and long opcodes are ignored.
      {"8/8/8/8/8/8/8/K6k w - - bm e4; pv e4 e5; bmx a3; bm d4;", "8/8/8/8/8/8/8/K6k w - -", "d4", "", "", "", "",
       ""},
      // An operation without its ";" is not taken; ";" in place of an opcode ends the operations.
      {"8/8/8/8/8/8/8/K6k w - - gr 0.5; bm e4", "8/8/8/8/8/8/8/K6k w - -", "", "", "", "0.5", "", ""},
      {"8/8/8/8/8/8/8/K6k w - - ; bm e4;", "8/8/8/8/8/8/8/K6k w - -", "", "", "", "", "", ""},
      // Fewer than four fields: the whole line is the FEN part.
      {"Test suite, version 2", "Test suite, version 2", "", "", "", "", "", ""},
      {"", "", "", "", "", "", "", ""},
  };
  EpdLine e;
  e.sc = "stale";  // every field is overwritten
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_epd(c.line, e), 1);
    EXPECT_EQ(e.fen, c.fen);
    EXPECT_EQ(e.bm, c.bm);
    EXPECT_EQ(e.am, c.am);
    EXPECT_EQ(e.c0, c.c0);
    EXPECT_EQ(e.gr, c.gr);
    EXPECT_EQ(e.ce, c.ce);
    EXPECT_EQ(e.id, c.id);
    EXPECT_EQ(e.sc, "");
  }
}

TEST(ToolsEpd, BestAndAvoidMoveScoring) {
  search_test::init_engine();
  struct Case {
    const char* fen;
    bool avoid;
    const char* operand;
    const char* best;
    int expected;
  } cases[] = {
      {QUEEN_MATE, false, "Qxf7+", "h5f7", 1},  // the check mark is cut
      {QUEEN_MATE, false, "Qxf7#", "h5f7", 1},
      {QUEEN_MATE, false, "Qxf7+", "c4f7", 0},
      {START, false, "Nf3e4", "g1f3", 0},  // "bm Nf3 e4;" read as one token never counts
      {START, false, "Nf3,e4", "g1f3", 1},
      {START, false, "Nf3,e4", "e2e4", 1},
      {START, false, "Nf3,e4", "d2d4", 0},
      {START, false, "\"e4\"", "e2e4", 1},
      {START, false, "Nf3,g1f3", "g1f3", 1},  // two spellings of one move still count once
      {START, false, "Zz9,", "e2e4", 0},
      {START, true, "d4", "e2e4", 1},
      {START, true, "d4", "d2d4", 0},
      {START, true, "Nf3,e4", "d2d4", 0},  // an avoid operand is one move
      {START, true, "Qh5", "e2e4", 0},     // not a legal move: no credit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operand) + " best " + c.best);
    Move best = move_of(c.fen, c.best);
    ASSERT_NE(best, 0);
    Position& pos = game_position(c.fen);
    int got = c.avoid ? epd_avoid_move_correct(pos, c.operand, best) : epd_best_move_correct(pos, c.operand, best);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ToolsEpd, MoveTokensWithCheckMateAndAnnotationMarks) {
  search_test::init_engine();
  Move ra8 = move_of(ROOK_MATE, "a1a8");
  ASSERT_NE(ra8, 0);
  const char* tokens[] = {"Ra8", "Ra8#", "Ra8+", "Ra8!", "Ra8?", "Ra8!?", "Ra8?!", "Ra8!!", "Ra8??", "Ra8#!", "a1a8"};
  for (const char* t : tokens) {
    SCOPED_TRACE(t);
    EXPECT_EQ(epd_best_move_correct(game_position(ROOK_MATE), t, ra8), 1);
  }
  Move e4 = move_of(START, "e2e4"), nf3 = move_of(START, "g1f3");
  EXPECT_EQ(epd_best_move_correct(game_position(START), "e4!,Nf3?!", e4), 1);
  EXPECT_EQ(epd_best_move_correct(game_position(START), "e4!,Nf3?!", nf3), 1);
  EXPECT_EQ(epd_avoid_move_correct(game_position(START), "Nf3?!", e4), 1);
}

TEST(ToolsEpd, PointsFromC0) {
  search_test::init_engine();
  struct Case {
    const char* c0;
    const char* best;
    int points, max;
  } cases[] = {
      {"\"e4=10,d4=7\"", "e2e4", 10, 10},
      {"\"e4=10,d4=7\"", "d2d4", 7, 10},
      {"\"e4=10,d4=7\"", "g1f3", 0, 10},
      {"e4=-5,d4=-2", "e2e4", -5, 0},  // the maximum is at least 0
      {"e4,d4", "e2e4", 0, 0},         // no "=": not a points list
      {"Xx=99,e4=3", "e2e4", 3, 99},   // entries that are no move still set the maximum
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.c0) + " best " + c.best);
    Move best = move_of(START, c.best);
    int max = -1;
    EXPECT_EQ(epd_c0_points(game_position(START), c.c0, best, &max), c.points);
    EXPECT_EQ(max, c.max);
  }
}

TEST(ToolsEpd, SuiteRunWritesResultsAndSummary) {
  reset_tool_settings(3);
  ScratchDir dir;
  std::string suite = dir.file("suite.epd");
  write_file(suite,
             "# a comment line\n"
             "Test suite, version 2\n"                                  // not a position: skipped
             "short\n"                                                  // too short: skipped
             " 6k1/5ppp/8/8/8/8/8/R5K1 w - - bm Ra8#;\n"               // leading space: skipped
             "6k1/5ppp/8/8/8/8/8/R5K1 w - - bm Ra8#; id \"mate\";\r\n"  // CRLF
             "8/4P3/8/8/8/8/k7/7K w - - bm e8=Q;\n"                     // promotion
             "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - c0 \"e4=10, d4=7, Nf3=5, c4=5\";\n"
             "6k1/5ppp/8/8/8/8/8/R5K1 w - - ce 30; gr 1.0;\r\n"        // result lines keep the input line
             "7k/5Q2/6K1/8/8/8/8/8 b - - bm Kh7;\n"                     // stalemate: no best move
             "8/8/8/8/8/8/8/K6k w - -\n");                             // no operations
  std::snprintf(options.output_file, OUT_FILE_FIELD, "%s", dir.file("out.epd").c_str());
  std::snprintf(tool_files.side_file, OUT_FILE_FIELD, "%s", dir.file("side.epd").c_str());
  EpdRunSummary s{};
  std::string printed = captured([&] { s = run_epd(suite.c_str(), false, nullptr); });

  EXPECT_TRUE(s.ran);
  EXPECT_EQ(s.positions, 6);
  EXPECT_EQ(s.correct, 2);  // the rook mate and the promotion
  EXPECT_EQ(s.max_points, 10);
  EXPECT_TRUE(s.points == 10 || s.points == 7 || s.points == 5 || s.points == 0) << s.points;
  EXPECT_TRUE(contains(printed, "Analyzing " + suite + "...\n")) << printed;
  EXPECT_TRUE(contains(printed, "line 2: not a legal position, skipped")) << printed;
  EXPECT_TRUE(contains(printed, "\n2 / 6 correct best moves\n")) << printed;
  EXPECT_TRUE(contains(printed, "score= " + std::to_string(s.points) + " / 10\n\n")) << printed;
  for (const char* label : {"total nodes= ", "total time= ", "avg depth= ", "avg nodes= ", "node_rate= ", "avg bf= 2.00"})
    EXPECT_TRUE(contains(printed, label)) << label;

  std::vector<std::string> out = read_lines(dir.file("out.epd"));
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].rfind("6k1/5ppp/8/8/8/8/8/R5K1 w - - bm a1a8; ce ", 0), 0u) << out[0];
  EXPECT_EQ(out[1].rfind("8/4P3/8/8/8/8/k7/7K w - - bm e7e8q; ce ", 0), 0u) << out[1];
  EXPECT_EQ(out[2].rfind("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - bm ", 0), 0u) << out[2];
  EXPECT_EQ(out[3].rfind("6k1/5ppp/8/8/8/8/8/R5K1 w - - ce 30; gr 1.0; sc ", 0), 0u) << out[3];
  EXPECT_EQ(out[4].rfind("8/8/8/8/8/8/8/K6k w - - bm ", 0), 0u) << out[4];
  for (const std::string& line : out) EXPECT_EQ(line.find('\r'), std::string::npos) << line;
  // The positions file belongs to the multi-move runs only.
  EXPECT_FALSE(std::filesystem::exists(dir.file("side.epd")));
}

TEST(ToolsEpd, SuiteWithoutPositionsReportsZeros) {
  reset_tool_settings(3);
  ScratchDir dir;
  std::string suite = dir.file("empty.epd");
  write_file(suite, "# only comments\n; and more\n");
  std::snprintf(options.output_file, OUT_FILE_FIELD, "%s", dir.file("out.epd").c_str());
  std::string printed = captured([&] { run_epd(suite.c_str(), false, nullptr); });
  EXPECT_TRUE(contains(printed, "0 / 0 correct best moves\ntotal nodes= 0\ntotal time= 0.00 seconds\n"
                                "avg depth= 0.0\navg nodes= 0.0\nnode_rate= 0\navg bf= 0.00\nscore= 0 / 0\n\n"))
      << printed;
  EXPECT_EQ(read_file(dir.file("out.epd")), "");
}

TEST(ToolsEpd, OutputThatIsTheInputIsRefused) {
  reset_tool_settings(2);
  ScratchDir dir;
  std::string suite = dir.file("s.epd");
  const std::string text = "6k1/5ppp/8/8/8/8/8/R5K1 w - - bm Ra8#;\n";
  write_file(suite, text);
  // The same file under another spelling.
  std::string other = (dir.path / "." / "s.epd").string();
  std::snprintf(options.output_file, OUT_FILE_FIELD, "%s", other.c_str());
  EpdRunSummary s{};
  std::string printed = captured([&] { s = run_epd(suite.c_str(), false, nullptr); });
  EXPECT_FALSE(s.ran);
  EXPECT_TRUE(contains(printed, "the input " + suite + " and the -o file " + other + " are the same file")) << printed;
  EXPECT_EQ(read_file(suite), text);

  // A missing input is reported and leaves no output behind.
  std::snprintf(options.output_file, OUT_FILE_FIELD, "%s", dir.file("out.epd").c_str());
  printed = captured([&] { s = run_epd(dir.file("missing.epd").c_str(), false, nullptr); });
  EXPECT_FALSE(s.ran);
  EXPECT_TRUE(contains(printed, "can't open")) << printed;
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.epd")));
}

TEST(ToolsEpd, MultiMoveLinesNeverExceedTheLegalMoves) {
  reset_tool_settings(3);
  ScratchDir dir;
  std::string suite = dir.file("s.epd");
  // The start position fills six lines; the king that follows has three moves.
  write_file(suite, std::string(START) + "\nk7/8/8/8/8/8/8/K7 w - -\n");
  std::snprintf(options.output_file, OUT_FILE_FIELD, "%s", dir.file("out.epd").c_str());
  std::snprintf(tool_files.side_file, OUT_FILE_FIELD, "%s", dir.file("next.epd").c_str());
  options.MultiPV = 6;
  captured([&] { run_epd(suite.c_str(), true, nullptr); });
  options.MultiPV = 1;
  std::vector<std::string> next = read_lines(dir.file("next.epd"));
  ASSERT_GE(next.size(), 4u);
  std::vector<std::string> king(next.end() - 3, next.end());
  std::sort(king.begin(), king.end());
  EXPECT_EQ(king, (std::vector<std::string>{"k7/8/8/8/8/8/1K6/8 b - -", "k7/8/8/8/8/8/8/1K6 b - -",
                                             "k7/8/8/8/8/8/K7/8 b - -"}));
  // Every line before them is a position after one move of the start position.
  for (size_t i = 0; i + 3 < next.size(); ++i) {
    SCOPED_TRACE(next[i]);
    EXPECT_EQ(next[i].find(" b KQkq "), next[i].find(' ')) << "not a position after a white move";
  }
  EXPECT_LE(next.size() - 3, 6u);
}

TEST(ToolsEpd, TimedSearchesEndOnTime) {
  // The default depth with a time limit: every search must be stopped by
  // the time check.
  reset_tool_settings(80);
  options.level_time = 0.05f;
  ScratchDir dir;
  std::string suite = dir.file("s.epd");
  write_file(suite, std::string(START) + "\n" + START + "\n" + START + "\n");
  std::snprintf(options.output_file, OUT_FILE_FIELD, "%s", dir.file("out.epd").c_str());
  auto begin = std::chrono::steady_clock::now();
  EpdRunSummary s{};
  captured([&] { s = run_epd(suite.c_str(), false, nullptr); });
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_EQ(s.positions, 3);
  EXPECT_LT(seconds, 3.0);
  EXPECT_EQ(read_lines(dir.file("out.epd")).size(), 3u);
}

TEST(ToolsEpd, SearchesStoppedBeforeTheirFirstIterationStillWriteTheirPositions) {
  // The poll stops each search as soon as it starts, mostly before depth 1
  // has a move: every position still gets a line with a legal move.
  reset_tool_settings(80);
  ScratchDir dir;
  std::string suite = dir.file("s.epd");
  const std::string middlegame = "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N2N2/PP2BPPP/R2QKB1R w KQ -";
  std::string text;
  for (int i = 0; i < 20; ++i) text += (i % 2 ? START : middlegame) + std::string("\n");
  write_file(suite, text);
  std::snprintf(options.output_file, OUT_FILE_FIELD, "%s", dir.file("out.epd").c_str());
  EpdRunSummary s{};
  captured([&] { s = run_epd(suite.c_str(), false, [] { control.stop.store(1); }); });
  EXPECT_EQ(s.positions, 20);
  std::vector<std::string> out = read_lines(dir.file("out.epd"));
  ASSERT_EQ(out.size(), 20u);
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(out[i]);
    const std::string fen = i % 2 ? START : middlegame;
    ASSERT_EQ(out[i].rfind(fen + " bm ", 0), 0u);
    const std::string coord = out[i].substr(fen.size() + 4, out[i].find(';') - fen.size() - 4);
    EXPECT_NE(move_of(fen.c_str(), coord.c_str()), MOVE_NONE) << coord;
  }
}

TEST(ToolsEpd, QuitDuringASearchEndsTheRunAfterThatPosition) {
  reset_tool_settings(3);
  ScratchDir dir;
  std::string suite = dir.file("s.epd");
  write_file(suite, std::string(START) + "\n" + ROOK_MATE + "\n" + START + "\n");
  std::snprintf(options.output_file, OUT_FILE_FIELD, "%s", dir.file("out.epd").c_str());
  EpdRunSummary s{};
  std::string printed = captured([&] { s = run_epd(suite.c_str(), false, [] { control.quit.store(1); }); });
  control.quit.store(0);
  EXPECT_EQ(s.positions, 1);
  EXPECT_TRUE(contains(printed, "0 / 1 correct best moves")) << printed;
  EXPECT_EQ(read_lines(dir.file("out.epd")).size(), 1u);
}

TEST(ToolsEpd, RepeatedAnnotationRunsTenRounds) {
  reset_tool_settings(2);
  ScratchDir dir;
  std::string input = dir.file("in.epd");
  // Round 1 keeps only the mate (every other move is far worse); the mated
  // position has no move, so rounds 2 to 10 find nothing more.
  write_file(input, std::string(ROOK_MATE) + " bm Ra8#;\n");
  std::snprintf(options.output_file, OUT_FILE_FIELD, "%s", dir.file("analysis.epd").c_str());
  std::snprintf(tool_files.side_file, OUT_FILE_FIELD, "%s", dir.file("next.epd").c_str());
  std::snprintf(tool_files.work_file, OUT_FILE_FIELD, "%s", dir.file("work.epd").c_str());
  int rounds = 0;
  std::string printed = captured([&] { rounds = RepeatAnnotate(input.c_str(), nullptr); });
  EXPECT_EQ(rounds, 10);
  EXPECT_TRUE(contains(printed, "copying " + input + " to " + dir.file("work.epd"))) << printed;
  EXPECT_TRUE(contains(printed, "a1a8  ")) << printed;
  EXPECT_TRUE(contains(printed, "1 / 1 correct best moves")) << printed;
  EXPECT_EQ(options.MultiPV, 1);  // restored
  EXPECT_EQ(read_file(dir.file("work.epd")), "");
  EXPECT_EQ(read_file(dir.file("next.epd")), "");
  EXPECT_EQ(read_file(input), std::string(ROOK_MATE) + " bm Ra8#;\n");

  // The input may not be one of the files the rounds overwrite.
  std::snprintf(tool_files.work_file, OUT_FILE_FIELD, "%s", input.c_str());
  printed = captured([&] { rounds = RepeatAnnotate(input.c_str(), nullptr); });
  EXPECT_EQ(rounds, 0);
  EXPECT_EQ(read_file(input), std::string(ROOK_MATE) + " bm Ra8#;\n");
  // A missing input stops before the first round.
  std::snprintf(tool_files.work_file, OUT_FILE_FIELD, "%s", dir.file("work.epd").c_str());
  printed = captured([&] { rounds = RepeatAnnotate(dir.file("missing.epd").c_str(), nullptr); });
  EXPECT_EQ(rounds, 0);
  EXPECT_TRUE(contains(printed, "can't copy")) << printed;
}

// A file of junk lines: ten of the skipped lines are said, the rest only
// counted, by reason, in the suite runner and in the annotated-EPD tool.
TEST(ToolsEpd, SkippedLinesAreSaidTenTimesThenCounted) {
  ScratchDir dir;
  std::string input = dir.file("junk.epd");
  std::string text;
  for (int i = 0; i < 25; ++i) text += "8/8/8/8/8/8/8/8 w - - bm e4; ce 1;\n";  // no kings
  text += std::string(MAX_TOOL_LINE + 10, 'x') + "\n";
  text += std::string(ROOK_MATE) + " ce 20;\n";
  write_file(input, text);
  struct Runner {
    const char* name;
    void (*run)(const char* file);
  } runners[] = {
      {"-anepd", [](const char* file) { run_epd(file, false, nullptr); }},
      {"-mktune1", [](const char* file) {
         std::snprintf(options.mode_file, FILE_FIELD, "%s", file);
         annotate_epd(1, nullptr);
       }},
  };
  for (const Runner& r : runners) {
    SCOPED_TRACE(r.name);
    reset_tool_settings(1);
    std::snprintf(options.output_file, OUT_FILE_FIELD, "%s", dir.file("out.epd").c_str());
    std::string printed = captured([&] { r.run(input.c_str()); });
    size_t said = 0;
    for (size_t at = 0; (at = printed.find(", skipped\n", at)) != std::string::npos; ++at) ++said;
    EXPECT_EQ(said, 10u) << printed;
    EXPECT_TRUE(contains(printed, "line 10: not a legal position, skipped\n")) << printed;
    EXPECT_TRUE(contains(printed, "25 lines skipped: not a legal position\n1 line skipped: too long\n")) << printed;
    EXPECT_EQ(read_lines(dir.file("out.epd")).size(), 1u);
  }
}
