// A console session with the built engine over pipes: moves, take-backs,
// replay, perft, settings, searches with their statistics, games saved and
// loaded, the board editor.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine_process.h"
#include <unistd.h>

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

constexpr int kTimeout = 10000;

struct Console {
  EngineProcess process;
  explicit Console(const std::string& dir, unsigned long long file_size_limit = 0)
      : process({ORVEX_BINARY, "-c"}, dir, 0, file_size_limit) {
    EXPECT_TRUE(process.wait_for("info string et=", kTimeout));
    start = reply_to("");  // the board the console shows at its start
  }
  Lines start;
  // A word that is no move answers "invalid: ..." and closes each reply.
  Lines reply_to(const std::string& line) {
    process.send(line);
    process.send("endofreply");
    Lines seen;
    EXPECT_TRUE(process.wait_for("invalid: ", kTimeout, &seen)) << line;
    if (!seen.empty()) seen.pop_back();
    return seen;
  }
  std::string text_of(const std::string& line) {
    std::string all;
    for (const auto& l : reply_to(line)) all += l + "\n";
    return all;
  }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(ProtocolConsoleProcess, PlayUndoReplayAndSettings) {
  fs::path dir = fs::temp_directory_path() / ("orvex_console_play_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  Console c(dir.string());
  std::string board_start = c.text_of("bd");
  EXPECT_FALSE(board_start.empty());

  std::string e4 = c.text_of("e4");
  EXPECT_EQ(e4.rfind("1. move e4\n", 0), 0u) << e4;
  EXPECT_GT(e4.size(), std::string("1. move e4\n").size()) << "no board after the move";
  EXPECT_EQ(c.text_of("e5").rfind("1. move e5\n", 0), 0u);
  EXPECT_EQ(c.text_of("Nf3").rfind("2. move Nf3\n", 0), 0u);
  EXPECT_EQ(c.text_of("undo").find("move"), std::string::npos);
  EXPECT_EQ(c.text_of("]").rfind("2. move Nf3\n", 0), 0u);
  c.reply_to("[");
  c.reply_to("[");
  EXPECT_EQ(c.text_of("]").rfind("1... move e5\n", 0), 0u);
  // Jump back to the start and forward through the kept moves.
  EXPECT_EQ(c.text_of("jump 1"), board_start);
  EXPECT_EQ(c.text_of("]").rfind("1. move e4\n", 0), 0u);
  // Undo at the start only shows the board.
  c.reply_to("new");
  EXPECT_EQ(c.text_of("undo"), board_start);

  EXPECT_TRUE(contains(c.text_of("perft 4"), "visited 197281 nodes in "));
  EXPECT_EQ(c.reply_to("set level 40 5:00 2"), Lines{"set level to 40 moves in 300.00 seconds, inc 2.00"});
  EXPECT_EQ(c.reply_to("set LMR_depth 4"), Lines{"LMR_depth set to 4"});
  EXPECT_EQ(c.reply_to("set hash 0"), Lines{});
  EXPECT_EQ(c.reply_to("set hash 1"), Lines{});
  EXPECT_EQ(c.reply_to("set ss 0"), Lines{"selectivity set to OFF"});
  EXPECT_EQ(c.reply_to("set ss 1"), Lines{"set default Settings"});
  EXPECT_EQ(c.reply_to("set ponder 0"), Lines{"ponder set to 0"});
  EXPECT_EQ(c.reply_to("set target_nps 2000"), Lines{"target_nps set to 2000, Elo= 1600"});
  c.reply_to("set ss 1");
  EXPECT_EQ(c.reply_to("trace 1"), Lines{});
  EXPECT_EQ(c.reply_to("trace 0"), Lines{});
  EXPECT_EQ(c.reply_to("tag"), Lines{});
  // A word that is no legal move or command is named in the answer.
  c.process.send("e5");
  Lines invalid;
  ASSERT_TRUE(c.process.wait_for("invalid: ", kTimeout, &invalid));
  EXPECT_EQ(invalid, Lines{"invalid: e5 (not a legal move or a command; help lists the commands)"});
  std::string help = c.text_of("help");
  for (const char* command : {"new", "fen FEN", "load FILE [TAG]", "save [FILE]", "perft N", "set NAME VALUE", "quit"})
    EXPECT_TRUE(contains(help, command)) << command;

  // The evaluation breakdowns name the last move first.
  c.reply_to("new");
  c.reply_to("d4");
  std::string ev = c.text_of("ev");
  EXPECT_EQ(ev.rfind("last move was 1. d2d4\n", 0), 0u) << ev;
  EXPECT_GT(c.text_of("sp").size(), ev.size());

  // Self-play goes on move after move until quit ends it.
  c.reply_to("set level 1 0.05 0");
  c.process.send("self");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.process.wait_for("Hash fill= ", kTimeout)) << "self-play move " << i;
  c.process.send("quit");
  EXPECT_EQ(c.process.wait_exit(kTimeout), 0);
  fs::remove_all(dir);
}

TEST(ProtocolConsoleProcess, SearchesSaveLoadAndEdit) {
  fs::path dir = fs::temp_directory_path() / ("orvex_console_search_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  Console c(dir.string());
  // Analysis to a depth prints the statistics lines and an empty line.
  c.process.send("an 5");
  Lines seen;
  ASSERT_TRUE(c.process.wait_for("Hash fill= ", kTimeout, &seen));
  ASSERT_GE(seen.size(), 2u);
  EXPECT_TRUE(std::regex_match(seen[seen.size() - 2],
                               std::regex(R"(move= [a-h][1-8][a-h][1-8], time= \d+\.\d{3}, score= -?\d+, nodes= \d+, nps= \d+K ebf= \d+\.\d\d)")))
      << seen[seen.size() - 2];
  std::string line;
  ASSERT_TRUE(c.process.read_line(line, kTimeout));
  EXPECT_EQ(line, "");
  // The engine moves and shows the board.
  c.process.send("mv");
  ASSERT_TRUE(c.process.wait_for("Hash fill= ", kTimeout));
  std::string after = c.text_of("bd");
  EXPECT_FALSE(after.empty());

  c.reply_to("new");
  for (const char* m : {"e4", "c5", "Nf3", "d6", "d4", "cxd4", "Nxd4", "Nf6", "Nc3", "a6", "Be2", "e5"})
    c.reply_to(m);
  EXPECT_EQ(c.reply_to("save"), Lines{"game saved to tmp.pgn"});
  const std::string roster =
      "[Event \"Unknown\"]\n[Site \"?\"]\n[Date \"????.??.??\"]\n[Round \"?\"]\n[White \"?\"]\n[Black \"?\"]\n";
  const std::string sicilian =
      roster + "[Result \"*\"]\n\n1. e4 c5 2. Nf3 d6 3. d4 cxd4 4. Nxd4 Nf6 5. Nc3 a6 6. Be2 e5 *\n\n";
  EXPECT_EQ(slurp(dir / "tmp.pgn"), sicilian);

  // A game set up from a position, with castling, ending in mate: saved with
  // its position (all six fields) and result, the moves numbered from the
  // position's move number, and loaded back to the same final position.
  c.reply_to("fen r3k3/8/8/8/8/8/P4PPP/6K1 b q - 3 31");
  for (const char* m : {"O-O-O", "a3", "Rd1#"}) c.reply_to(m);
  std::string final_board = c.text_of("bd");
  EXPECT_EQ(final_board.substr(0, final_board.find('\n')), "2k5/8/8/8/8/P7/5PPP/3r2K1 w - - 1 33");
  c.reply_to("save mate.pgn");
  EXPECT_EQ(slurp(dir / "mate.pgn"), roster +
                                         "[Result \"0-1\"]\n[SetUp \"1\"]\n[FEN \"r3k3/8/8/8/8/8/P4PPP/6K1 b q - 3 31\"]\n\n"
                                         "31... O-O-O 32. a3 Rd1+ 0-1\n\n");
  // A second save appends.
  c.reply_to("save");
  EXPECT_EQ(slurp(dir / "tmp.pgn"), sicilian + slurp(dir / "mate.pgn"));
  c.reply_to("new");
  std::string loaded = c.text_of("load mate.pgn");
  EXPECT_FALSE(contains(loaded, "can't parse")) << loaded;
  EXPECT_EQ(c.text_of("bd"), final_board);

  {
    std::ofstream pgn(dir / "games.pgn");
    pgn << "[Event \"first\"]\n[White \"a\"]\n\n1. d4 d5 2. c4 {a comment\nover two lines} e6 1-0\n\n"
           "[Event \"second\"]\n[White \"marker\"]\n[FEN \"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1\"]\n\n1. e4 Kd7 *\n"
           "[Event \"third\"]\n\n1. e4 Qxx9 *\n";
  }
  std::string first = c.text_of("load games.pgn");
  EXPECT_TRUE(contains(first, "loading games.pgn\n")) << first;
  EXPECT_EQ(c.text_of("cxd5").rfind("3. move cxd5\n", 0), 0u);
  std::string second = c.text_of("load games.pgn marker");
  EXPECT_TRUE(contains(second, "loading games.pgn, tag marker")) << second;
  EXPECT_EQ(c.text_of("Ke2").rfind("2. move Ke2\n", 0), 0u);
  std::string third = c.text_of("load games.pgn third");
  EXPECT_TRUE(contains(third, "can't parse move 'Qxx9'")) << third;
  EXPECT_TRUE(contains(c.text_of("load no_such_file.pgn"), "loading no_such_file.pgn"));

  // The board editor: a lone pair of kings and a rook.
  c.process.send("edit");
  c.process.send("#");
  c.process.send("b ke8 Pi9 Pa7");
  c.process.send("w Ke1 Ra1 Zz9 Pb2");
  c.process.send("ignored line");
  c.process.send(".");
  c.reply_to("bd");
  EXPECT_TRUE(contains(c.text_of("perft 1"), "visited 18 nodes")) << "Ke1 Ra1 Pb2 with long castling";
  c.reply_to("fen 4k3/8/8/3p4/4P3/8/8/4K3 w - -");
  EXPECT_EQ(c.reply_to("swap"), (Lines{"sq= e4, swap1=  100", "sq= d5, swap1=  100"}));
  std::string pv = c.text_of("pv");
  EXPECT_EQ(pv.rfind("PV: ", 0), 0u) << pv;

  c.process.send("quit");
  EXPECT_EQ(c.process.wait_exit(kTimeout), 0);
  fs::remove_all(dir);
}

// Files `load` cannot use and move numbers far outside a game. Before: an
// empty file, /dev/null or a folder replayed the game loaded before, and
// /dev/zero was read for ever; `jump 1530494984` overflowed the ply count.
TEST(ProtocolConsoleProcess, LoadOfUnusableFilesAndHugeJump) {
  fs::path dir = fs::temp_directory_path() / ("orvex_console_bad_load_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "folder");
  { std::ofstream(dir / "empty.pgn"); }
  { std::ofstream(dir / "game.pgn") << "[Event \"e\"]\n\n1. e4 e5 2. Nf3 *\n"; }
  Console c(dir.string());
  std::string start_board = c.text_of("bd");
  c.reply_to("load game.pgn");
  std::string game_board = c.text_of("bd");
  ASSERT_NE(game_board, start_board);

  // Nothing to read: a fresh game.
  for (const char* empty : {"load empty.pgn", "load /dev/null"}) {
    c.reply_to("load game.pgn");
    c.reply_to(empty);
    EXPECT_EQ(c.text_of("bd"), start_board) << empty;
  }
  // Unreadable: said so, and the game stays as it was.
  c.reply_to("load game.pgn");
  EXPECT_TRUE(contains(c.text_of("load folder"), "can't read folder"));
  EXPECT_EQ(c.text_of("bd"), game_board);
  // A file that never ends: reading stops, and says so.
  EXPECT_TRUE(contains(c.text_of("load /dev/zero"), "/dev/zero: reading stopped"));

  c.reply_to("load game.pgn");
  c.reply_to("jump 1");
  EXPECT_EQ(c.text_of("bd"), start_board);
  c.reply_to("jump 1530494984");  // to the end of the game
  EXPECT_EQ(c.text_of("bd"), game_board);
  c.reply_to("jump -2147483648");
  EXPECT_EQ(c.text_of("bd"), start_board);

  c.process.send("quit");
  EXPECT_EQ(c.process.wait_exit(kTimeout), 0);
  fs::remove_all(dir);
}

// What a person meets at the console. Before: a typed move got no reply
// and nothing said that `mv` asks for one; black pawns showed as "o" on a
// board without coordinates and the FEN line ended in "0 0"; `book`
// without a book and `save` printed nothing; `load` echoed "tag" with no
// tag; search lines began with "00]"; a Ctrl-L before a command made it
// an unknown word; `set` took any name without a word.
TEST(ProtocolConsoleProcess, AnswersForAPerson) {
  fs::path dir = fs::temp_directory_path() / ("orvex_console_person_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  Console c(dir.string());
  std::string greeting;
  for (const auto& l : c.start) greeting += l + "\n";
  EXPECT_TRUE(contains(greeting, "mv to let the engine move")) << greeting;
  EXPECT_TRUE(contains(c.text_of("help"), "type mv and it plays its move"));

  EXPECT_EQ(c.text_of("bd"),
            "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\n"
            "8  r n b q k b n r\n"
            "7  p p p p p p p p\n"
            "6  - + - + - + - +\n"
            "5  + - + - + - + -\n"
            "4  - + - + - + - +\n"
            "3  + - + - + - + -\n"
            "2  P P P P P P P P\n"
            "1  R N B Q K B N R\n"
            "   a b c d e f g h\n"
            "white\n"
            "\n");
  // Until mv has been used, a typed move ends with the reminder.
  Lines e4 = c.reply_to("e4");
  ASSERT_FALSE(e4.empty());
  EXPECT_EQ(e4.back(), "(the engine answers when you type mv)");
  c.reply_to("set level 1 0.2 0");
  c.process.send("mv");
  ASSERT_TRUE(c.process.wait_for("Hash fill= ", kTimeout));
  Lines reply = c.reply_to("Nc3");
  ASSERT_FALSE(reply.empty());
  EXPECT_NE(reply.back(), "(the engine answers when you type mv)");

  // The FEN line carries the real counters: castling keeps the clock.
  std::string castled = c.text_of("fen r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 5 20\nO-O");
  EXPECT_TRUE(contains(castled, "20. move O-O\nr4rk1/8/8/8/8/8/8/R3K2R w KQ - 6 21\n")) << castled;

  // Control characters typed with a command are dropped; a tab separates.
  c.reply_to("new");
  EXPECT_TRUE(contains(c.text_of("\f\x1bperft\t1"), "visited 20 nodes")) << "perft 1 after Ctrl-L and Esc";

  EXPECT_EQ(c.reply_to("book"), Lines{"no book: name one with -book FILE or set OwnBook_File FILE"});
  EXPECT_EQ(c.reply_to("set NoSuchThing 3"), Lines{"info string unknown option NoSuchThing"});
  EXPECT_EQ(c.reply_to("set ownbook_file /no/such/book.bin"),
            Lines{"info string OwnBook_File set to '/no/such/book.bin'"});
  EXPECT_EQ(c.reply_to("book"), (Lines{"can't open book /no/such/book.bin", "", ""}));
  EXPECT_EQ(c.text_of("load /no/such.pgn"), "loading /no/such.pgn\ncan't open /no/such.pgn\n");

  c.reply_to("new");
  c.process.send("an 6");
  Lines search;
  ASSERT_TRUE(c.process.wait_for("move= ", kTimeout, &search));
  int lines = 0;
  for (const auto& l : search) {
    if (!std::regex_match(l, std::regex(R"(\d\d[ .] +\d+\.\d +\d+K +-?\d+  .*)"))) continue;
    ++lines;
  }
  EXPECT_GT(lines, 0);
  for (const auto& l : search) EXPECT_NE(l.rfind("00]", 0), 0u) << l;

  c.process.send("quit");
  EXPECT_EQ(c.process.wait_exit(kTimeout), 0);
  fs::remove_all(dir);
}

// `save` writes the whole file anew under a temporary name and renames it.
// Before, it appended in place: a full disk left an empty file or a PGN
// cut in the middle of a tag, and nothing was said.
TEST(ProtocolConsoleProcess, SaveFailuresKeepThePreviousFile) {
  fs::path dir = fs::temp_directory_path() / ("orvex_console_save_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "folder.pgn");
  const std::string old_games = std::string(4000, ' ') + "\n[Event \"kept\"]\n\n1. d4 *\n\n";
  { std::ofstream(dir / "games.pgn") << old_games; }
  // Writes beyond 4096 bytes fail, as they would on a full disk.
  Console c(dir.string(), 4096);
  for (const char* m : {"e4", "e5", "Nf3", "Nc6", "Bb5"}) c.reply_to(m);
  Lines full = c.reply_to("save games.pgn");
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0].rfind("can't save the game to games.pgn: writing failed", 0), 0u) << full[0];
  EXPECT_EQ(slurp(dir / "games.pgn"), old_games);
  EXPECT_EQ(c.reply_to("save no/such/folder/x.pgn").at(0).rfind("can't save the game to no/such/folder/x.pgn: ", 0), 0u);
  EXPECT_EQ(c.reply_to("save folder.pgn"), Lines{"can't save the game to folder.pgn: not a regular file"});
  // No temporary file is left behind, and a save that fits still works.
  EXPECT_EQ(c.reply_to("save small.pgn"), Lines{"game saved to small.pgn"});
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    ++files;
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  }
  EXPECT_EQ(files, 3);  // games.pgn, folder.pgn, small.pgn
  c.process.send("quit");
  EXPECT_EQ(c.process.wait_exit(kTimeout), 0);
  fs::remove_all(dir);
}
