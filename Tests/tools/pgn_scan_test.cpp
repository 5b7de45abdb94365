// PGN scanning: evaluations read from comments, the tag rules, the four
// output modes with their filters, malformed movetext, and real game files
// (engine self-play with "{+0.35/14 0.186s}" comments, and the match runner's
// output).

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/notation.h"
#include "core/settings.h"
#include "search/thread.h"
#include "tools/epd.h"
#include "tools/pgn_scan.h"
#include "tools_test_util.h"

using namespace tools_test;

namespace {

// The first 30 plies of a Ruy Lopez.
const std::vector<std::string> RUY = {"e4", "e5",  "Nf3", "Nc6", "Bb5", "a6",   "Ba4", "Nf6", "O-O", "Be7",
                                      "Re1", "b5", "Bb3", "d6",  "c3",  "O-O",  "a4",  "Bg4", "h3",  "Bxf3",
                                      "Qxf3", "b4", "a5", "Rb8", "Bc4", "Nd7", "Bxa6", "Ra8", "Bb5", "Nxa5"};

// Movetext of moves, each followed by its comment (none when empty).
std::string movetext(const std::vector<std::string>& moves, const std::vector<std::string>& comments,
                     bool black_first = false) {
  std::string text;
  for (size_t i = 0; i < moves.size(); ++i) {
    bool white = (i % 2 == 0) != black_first;
    if (white) text += std::to_string(i / 2 + 1) + ". ";
    else if (i == 0) text += "1... ";
    text += moves[i] + " ";
    if (i < comments.size() && !comments[i].empty()) text += "{" + comments[i] + "} ";
    if (i % 8 == 7) text += "\n";
  }
  return text + "\n";
}

std::string game(const std::string& tags, const std::string& moves, const char* result = "1-0") {
  return "[Event \"test\"]\n[Site \"?\"]\n[White \"a\"]\n[Black \"b\"]\n[Result \"" + std::string(result) + "\"]\n" +
         tags + "\n" + moves + result + "\n\n";
}

std::vector<std::string> score_comments(size_t n, const char* score = "+0.10") {
  return std::vector<std::string>(n, std::string(score) + "/10 0.1s");
}

struct ScanResult {
  std::string out, side;
  int games = 0, positions = 0;
};

// Scans the text line by line in the given mode into temporary files.
ScanResult scan_text(const std::string& pgn, int mode) {
  search_test::init_engine();
  FILE* out = std::tmpfile();
  FILE* side = std::tmpfile();
  ScanResult r;
  {
    PgnScanner scanner(mode, out, side, game_record()->position);
    size_t start = 0;
    while (start < pgn.size()) {
      size_t end = pgn.find('\n', start);
      if (end == std::string::npos) end = pgn.size();
      scanner.feed_line(pgn.substr(start, end - start));
      start = end + 1;
    }
    scanner.finish();
    r.games = scanner.games;
    r.positions = scanner.positions;
  }
  for (auto [f, text] : {std::pair{out, &r.out}, std::pair{side, &r.side}}) {
    std::rewind(f);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) text->append(buffer, n);
    std::fclose(f);
  }
  return r;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

TEST(ToolsPgnScan, EvaluationFromComments) {
  struct Case {
    const char* comment;
    bool white_move, convention;
    int state, value;
  } cases[] = {
      {"+0.35/14 0.186s", true, false, EVAL_KNOWN, 35},
      {"+0.35/14 0.186s", false, false, EVAL_KNOWN, 35},  // the mover's own view
      {"+0.35/14 0.186s", false, true, EVAL_KNOWN, -35},  // white's view, turned to black's
      {"+0.35/14 0.186s", true, true, EVAL_KNOWN, 35},
      {"-0.29/10 0.1s", true, false, EVAL_KNOWN, -29},    // exact decimals, no 28.99.. truncation
      {"+12.07/30 2.0s", true, false, EVAL_KNOWN, 1207},
      {"+3.12/18 0.210s, White resigns (adjudication)", true, false, EVAL_KNOWN, 312},
      {" +0.35/15 1.2s", true, false, EVAL_KNOWN, 35},
      {"book", true, false, EVAL_KNOWN, 0},
      {"out of book 0.5/1", false, true, EVAL_KNOWN, 0},
      {"eval 35, depth 12", true, false, EVAL_KNOWN, 35},
      {"eval 35, depth 12", false, false, EVAL_KNOWN, -35},
      {"eval ", true, false, EVAL_UNREADABLE, 0},
      {"+M5/20 0.1s", true, false, EVAL_KNOWN, 9000},
      {"-M3/12 0.1s", false, false, EVAL_KNOWN, -9000},
      {"+600.00/20 1s", true, false, EVAL_KNOWN, 32767},  // clamped, not wrapped
      {"-600.00/20 1s", true, false, EVAL_KNOWN, -32767},
      {"ab/12", true, false, EVAL_UNREADABLE, 0},         // fewer than three characters
      {"White mates", true, false, EVAL_UNREADABLE, 0},
      {"", true, false, EVAL_UNREADABLE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    int value = 12345;
    EXPECT_EQ(comment_evaluation(c.comment, c.white_move, c.convention, &value), c.state);
    if (c.state == EVAL_KNOWN) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(ToolsPgnScan, ModeTwoLinesWithResultsAndFilters) {
  // Book moves score 0 and are skipped before move 20; the last four moves
  // are never used; the result is given for the side to move.
  std::vector<std::string> comments(8, "book");
  std::vector<std::string> scores = score_comments(22, "+0.25");
  comments.insert(comments.end(), scores.begin(), scores.end());
  ScanResult r = scan_text(game("", movetext(RUY, comments)), 2);
  EXPECT_EQ(r.games, 1);
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 18u);  // plies 8 .. 25
  EXPECT_EQ(lines[0], "r1bqkb1r/1ppp1ppp/p1n2n2/4p3/B3P3/5N2/PPPP1PPP/RNBQK2R w KQkq - ce 25; gr 1.0;");
  EXPECT_EQ(lines[1].substr(lines[1].find(" ce ")), " ce 25; gr 0.0;");
  EXPECT_EQ(r.positions, 18);

  // A draw gives 0.5 to both sides; a game that ended on time gives nothing.
  r = scan_text(game("", movetext(RUY, score_comments(30)), "1/2-1/2"), 2);
  for (const std::string& line : lines_of(r.out)) EXPECT_NE(line.find("gr 0.5;"), std::string::npos) << line;
  r = scan_text(game("[Termination \"time forfeit\"]\n", movetext(RUY, score_comments(30))), 2);
  EXPECT_EQ(r.positions, 0);
  EXPECT_EQ(r.games, 1);

  // A first move without a comment gives no line (its value is unknown),
  // nor do unreadable comments.
  std::vector<std::string> holes = score_comments(30);
  holes[0] = "";
  holes[21] = "no score here";
  r = scan_text(game("", movetext(RUY, holes)), 2);
  for (const std::string& line : lines_of(r.out)) {
    EXPECT_EQ(line.find("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w"), std::string::npos) << line;
    EXPECT_EQ(line.find("-10000"), std::string::npos) << line;
    EXPECT_EQ(line.find("-29999"), std::string::npos) << line;
  }
  EXPECT_EQ(r.positions, 26 - 1 - 1);
}

TEST(ToolsPgnScan, ConventionFlagFromTheSiteTagOn) {
  std::string plain = game("", movetext({"e4", "e5", "Nf3", "Nc6"}, score_comments(4, "+0.35")));
  std::string fcp = "[Event \"x\"]\n[Site \"fcp-tourney-2010\"]\n[Result \"1-0\"]\n\n" +
                    movetext({"e4", "e5", "Nf3", "Nc6"}, score_comments(4, "+0.35")) + "1-0\n\n";
  ScanResult r = scan_text(plain + fcp + plain, 3);
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 12u);
  auto ce = [&](int i) { return lines[i].substr(lines[i].find(" ce ")); };
  EXPECT_EQ(ce(1), " ce 35;");   // before the flag: the mover's view
  EXPECT_EQ(ce(5), " ce -35;");  // from the fcp-tourney game on: white's view
  EXPECT_EQ(ce(9), " ce -35;");
  EXPECT_EQ(ce(8), " ce 35;");
  EXPECT_EQ(lines[0], "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 bm e4; ce 35;");

  // A game from a position with black to move: its first move is black's.
  std::string from_black = "[Event \"x\"]\n[Site \"fcp-tourney\"]\n[Result \"0-1\"]\n"
                           "[FEN \"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1\"]\n\n" +
                           movetext({"e5", "Nf3"}, score_comments(2, "+0.40"), true) + "0-1\n";
  r = scan_text(from_black, 3);
  lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1 bm e5; ce -40;");
  EXPECT_EQ(lines[1].substr(lines[1].find(" bm ")), " bm Nf3; ce 40;");
}

TEST(ToolsPgnScan, ModeOneListingAndMistakes) {
  std::vector<std::string> comments = score_comments(30, "+0.00");
  comments[13] = "+0.40/10 0.1s";
  comments[15] = "+0.40/10 0.1s";
  comments[19] = "+0.60/10 0.1s";
  ScanResult r = scan_text(game("[Round \"7\"]\n", movetext(RUY, comments)), 1);
  std::vector<std::string> lines = lines_of(r.out);
  // Tags (one added after Round), then one line per move.
  ASSERT_EQ(lines.size(), 7u + 30u);
  EXPECT_EQ(lines[5], "[Round \"7\"]");
  EXPECT_EQ(lines[6], "[Tag \"game_1\"]");
  EXPECT_EQ(lines[7], "  1.  e4      {  0.00}");
  EXPECT_EQ(lines[8], "      e5      {  0.00}");
  // Move 12 (white's Bb3) lets the opponent's score rise: a mistake; the
  // answer is the move to find.
  const std::string before_bb3 = "r1bqk2r/2ppbppp/p1n2n2/1p2p3/B3P3/5N2/PPPP1PPP/RNBQR1K1 w kq b6 0 7";
  const std::string before_d6 = "r1bqk2r/2ppbppp/p1n2n2/1p2p3/4P3/1B3N2/PPPP1PPP/RNBQR1K1 b kq - 1 7";
  EXPECT_EQ(lines[7 + 12], "  7.  Bb3     {  0.00 ? " + before_bb3 + " am Bb3;}");
  EXPECT_EQ(lines[7 + 13], "      d6      { -0.40 ! " + before_d6 + " bm d6;}");
  EXPECT_EQ(r.side, before_d6 + " bm d6;\n");
  int marks = 0;
  for (const std::string& line : lines) marks += line.find(" ? ") != std::string::npos;
  EXPECT_EQ(marks, 1);

  // With fewer than 23 moves the same scores mark nothing.
  std::vector<std::string> short_game(RUY.begin(), RUY.begin() + 22);
  r = scan_text(game("", movetext(short_game, comments)), 1);
  EXPECT_EQ(r.out.find(" ? "), std::string::npos);
  EXPECT_EQ(r.side, "");
}

TEST(ToolsPgnScan, ModeThreeStopsAtLargeOrMissingScoresAndModeFourFindsRookEndings) {
  std::vector<std::string> comments = score_comments(30, "+0.10");
  comments[6] = "+5.20/12 0.1s";
  ScanResult r = scan_text(game("", movetext(RUY, comments)), 3);
  EXPECT_EQ(lines_of(r.out).size(), 7u);  // plies 0..6, the game is left after the large score
  comments[6] = "+0.10/12 0.1s";
  comments[4] = "";
  r = scan_text(game("", movetext(RUY, comments)), 3);
  EXPECT_EQ(lines_of(r.out).size(), 4u);  // no line for the move without a score, and the end of the game

  std::string rook = "[Event \"x\"]\n[Result \"1/2-1/2\"]\n[FEN \"8/8/4k3/6R1/3K4/7r/2P5/8 w - - 0 81\"]\n\n"
                     "81. Rd5 {+0.04/20 1s} Rh7 {-0.12/20 1s} 82. c4 {+0.09/20 1s} Rh4+ {+0.00/20 1s} "
                     "83. Kc5 {+0.10/20 1s} Rxc4+ {+0.00/20 1s} 84. Kxc4 {+0.00/20 1s} 1/2-1/2\n";
  r = scan_text(rook, 4);
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 6u);  // the pawn is taken with the sixth move
  EXPECT_EQ(lines[0], "8/8/4k3/6R1/3K4/7r/2P5/8 w - - 0 81 bm Rd5; ce 4; tune 0.50000;");
  std::string won = rook;
  won.replace(won.find("1/2-1/2"), 7, "0-1");
  r = scan_text(won, 4);
  lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[0].find("tune 0.00000;"), std::string::npos);  // white to move, black won
  EXPECT_NE(lines[1].find("tune 1.00000;"), std::string::npos);
}

TEST(ToolsPgnScan, MalformedMovetext) {
  std::string second = game("", movetext({"d4", "d5", "c4", "e6"}, score_comments(4)));
  struct Case {
    const char* what;
    std::string first;
    int second_lines;  // mode 3 lines of the well-formed game that follows
  } cases[] = {
      // "{" inside a comment is text: the comment ends at the first "}".
      {"brace in comment", game("", "1. e4 { :{ } e5 {+0.10/5 0.1s} 2. Nf3 {+0.20/5 0.1s}\n"), 4},
      {"unterminated comment", game("", "1. e4 {+0.10/5 0.1s} e5 {never closed\n2. Nf3\n"), 4},
      {"tag inside a comment", "[Event \"x\"]\n[Result \"1-0\"]\n\n1. e4 {a comment\n[Event \"y\"] goes on\n", 4},
      {"stray closing brace", game("", "1. e4 } {+0.10/5 0.1s} e5 }}\n"), 4},
      {"binary bytes", game("", std::string("1. e4 \x01\xff\xfe {+0.1\x80/5} \x00 e5\n", 25)), 4},
      {"tag without end", "[Event \"x\n[Result \"1-0\n[FEN \"\n\n1. e4\n", 4},
      {"nothing but tags", "[Event \"x\"]\n[Site \"?\"]\n", 4},
      {"very long token", game("", "1. e4!!?" "?!!{+0.10/5 0.1s} " + std::string(5000, 'x') + " e5\n"), 4},
      {"variations and NAGs", game("", "1. e4 $1 {+0.10/5 0.1s} ( 1. d4 d5 ) e5 {+0.10/5 0.1s} *\n"), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScanResult r = scan_text(c.first + second, 3);
    std::vector<std::string> lines = lines_of(r.out);
    int from_second = 0;
    for (const std::string& line : lines) from_second += line.find(" bm d4; ") != std::string::npos ||
                                                         line.find(" bm d5; ") != std::string::npos ||
                                                         line.find(" bm c4; ") != std::string::npos ||
                                                         line.find(" bm e6; ") != std::string::npos;
    EXPECT_EQ(from_second, c.second_lines) << r.out;
  }
  // A long annotated token is cut to seven characters and still read.
  ScanResult r = scan_text(game("", "1. e4!!?" "?!!{+0.10/5 0.1s} e5 {+0.10/5 0.1s}\n"), 3);
  EXPECT_EQ(lines_of(r.out).size(), 2u) << r.out;
  EXPECT_NE(r.out.find(" bm e4!!?" "?!; ce 10;"), std::string::npos) << r.out;
}

TEST(ToolsPgnScan, ThousandMoveGameOnOneLongLine) {
  // Knights out and back, 1000 half-moves, on one line of more than 100,000
  // characters: the list keeps 790 of them.
  const char* cycle[4] = {"Nf3", "Nf6", "Ng1", "Ng8"};
  std::string line;
  for (int i = 0; i < 1000; ++i) {
    if (i % 2 == 0) line += std::to_string(i / 2 + 1) + ". ";
    line += std::string(cycle[i % 4]) + " {+0.00/1 0.001s}" + std::string(90, ' ');
  }
  ASSERT_GT(line.size(), 100000u);
  std::string pgn = game("", line + "\n", "1/2-1/2");
  ScanResult r = scan_text(pgn, 1);
  EXPECT_EQ(r.positions, PGN_MAX_MOVES);
  r = scan_text(pgn, 3);
  EXPECT_EQ(r.positions, 251);
}

TEST(ToolsPgnScan, RealGameFiles) {
  for (const char* name : {"selfplay_games.pgn", "match_games.pgn"}) {
    SCOPED_TRACE(name);
    std::string pgn = read_file(std::string(ORVEX_TEST_DATA) + "/" + name);
    ASSERT_FALSE(pgn.empty());
    ScanResult modes[5];
    for (int m = 1; m <= 4; ++m) modes[m] = scan_text(pgn, m);
    for (int m = 1; m <= 4; ++m) EXPECT_EQ(modes[m].games, 6);
    EXPECT_GT(modes[1].positions, 300);  // every move of every game is listed
    EXPECT_GT(modes[2].positions, 200);
    EXPECT_GT(modes[3].positions, 50);

    // Every line is a sound position whose evaluation is in range, and in
    // mode 3 its move is legal there.
    search_test::init_engine();
    Position& pos = game_record()->position;
    for (int m : {2, 3}) {
      for (const std::string& line : lines_of(modes[m].out)) {
        SCOPED_TRACE(line);
        EpdLine e;
        parse_epd(line.c_str(), e);
        set_fen(pos, e.fen.c_str());
        ASSERT_TRUE(position_is_sound(pos));
        int ce = std::atoi(e.ce.c_str());
        EXPECT_TRUE(ce >= -19999 && ce <= 19999);
        if (m == 2) {
          EXPECT_TRUE(e.gr == "1.0" || e.gr == "0.5" || e.gr == "0.0");
        }
        if (m == 3) {
          Move move;
          std::string text = e.bm;
          EXPECT_EQ(parse_move(pos, text.data(), &move), 1);
          EXPECT_FALSE(in_check(pos, pos.side));
        }
      }
    }
  }
}

TEST(ToolsPgnScan, ScanFilesAndRefusals) {
  reset_tool_settings(1);
  ScratchDir dir;
  std::string pgn = dir.file("g.pgn");
  // Written with CRLF line ends: the moves still read.
  std::string text;
  for (char c : game("", movetext(RUY, score_comments(30)))) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
  write_file(pgn, text);
  std::snprintf(options.pgn_file, FILE_FIELD, "%s", pgn.c_str());
  std::snprintf(options.output_file, OUT_FILE_FIELD, "%s", dir.file("out.epd").c_str());
  std::snprintf(tool_files.side_file, OUT_FILE_FIELD, "%s", dir.file("mistakes.epd").c_str());
  PgnScanSummary s{};
  std::string printed = captured([&] { s = scan_pgn(2); });
  EXPECT_TRUE(s.ran);
  EXPECT_EQ(printed, "games= 1, positions= 26\n");
  EXPECT_EQ(lines_of(read_file(dir.file("out.epd"))).size(), 26u);
  EXPECT_FALSE(std::filesystem::exists(dir.file("mistakes.epd")));  // mode 1 only
  printed = captured([&] { s = scan_pgn(1); });
  EXPECT_TRUE(std::filesystem::exists(dir.file("mistakes.epd")));

  // The output may not be the input, under any spelling.
  std::snprintf(options.output_file, OUT_FILE_FIELD, "%s", (dir.path / "." / "g.pgn").c_str());
  printed = captured([&] { s = scan_pgn(1); });
  EXPECT_FALSE(s.ran);
  EXPECT_EQ(read_file(pgn), text);
  std::snprintf(options.output_file, OUT_FILE_FIELD, "%s", dir.file("out.epd").c_str());
  std::snprintf(tool_files.side_file, OUT_FILE_FIELD, "%s", pgn.c_str());
  printed = captured([&] { s = scan_pgn(1); });
  EXPECT_FALSE(s.ran);
  EXPECT_EQ(read_file(pgn), text);
}
