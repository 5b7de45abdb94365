// The UCI handler and the option handler in-process: go keywords and their
// limits, coordinate moves with both castling forms, state transitions of
// stop and ponderhit, option clamping while idle and while searching.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board/fen.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "protocol/options.h"
#include "protocol/uci.h"
#include "protocol_fixture.h"
#include <unistd.h>
#include "search/thread.h"

using protocol_test::game_fen;
using protocol_test::output_of;
using Lines = std::vector<std::string>;

namespace {

// The handler works on globals (options, control, the state word), so the fixture resets the
// settings before a test and clears the state and the stop flag after it. Without that, a test
// that ends in STATE_GO or STATE_SEARCHING | STATE_STOP would pass its state on to the next.
struct ProtocolUci : ::testing::Test {
  void SetUp() override { protocol_test::reset_settings(); }
  void TearDown() override {
    set_state(0);
    control.stop.store(0);
  }
  void uci(const char* line) { HandleUciLine(line); }
};

}  // namespace

TEST_F(ProtocolUci, GoKeywordsSetClocksAndLimits) {
  uci("position startpos");
  // Times arrive in milliseconds and are kept in seconds: wtime 60000 becomes 60.0 and winc 1000
  // becomes 1.0. There is one increment field, filled from the side to move, here White.
  uci("go wtime 60000 btime 60000 winc 1000 binc 2000");
  EXPECT_EQ(load_state(), STATE_GO);
  EXPECT_FLOAT_EQ(control.clock[WHITE], 60.0f);
  EXPECT_FLOAT_EQ(control.clock[BLACK], 60.0f);
  EXPECT_FLOAT_EQ(options.increment, 1.0f);
  EXPECT_EQ(options.level_moves, 0);
  // Nothing here consumes STATE_GO, so the test puts the state back to idle by hand before the
  // next go.
  set_state(0);
  uci("position startpos moves e2e4");
  uci("go wtime 60000 btime 30000 winc 1000 binc 2000");
  EXPECT_FLOAT_EQ(options.increment, 2.0f) << "Black to move takes binc";
  EXPECT_FLOAT_EQ(control.clock[BLACK], 30.0f);
  set_state(0);
  // A negative clock, as an interface may send after a time overrun, is stored as 0 and not as
  // -0.5.
  uci("go wtime -500 btime 100");
  EXPECT_FLOAT_EQ(control.clock[WHITE], 0.0f);
  set_state(0);

  // The checks show level_moves as 1 for a fixed depth, movetime or infinite, and as 0 for a plain
  // game clock.
  uci("go depth 7");
  EXPECT_EQ(options.depth_limit, 7);
  EXPECT_EQ(options.level_moves, 1);
  set_state(0);
  // Every go states its whole limit: nothing of the last one carries over.
  uci("go wtime 1000 btime 1000");
  EXPECT_EQ(options.depth_limit, 80) << "a quick depth-limited hint must not limit the game";
  EXPECT_EQ(options.level_moves, 0);
  EXPECT_FLOAT_EQ(options.increment, 0.0f) << "the increment of an earlier go";
  set_state(0);
  // set_state(0) does not touch the options, so the 5000 stays stored until the next go, which has
  // to clear it itself.
  uci("go nodes 5000");
  set_state(0);
  uci("go movetime 500");
  EXPECT_EQ(options.node_limit, 0u) << "the node limit of an earlier go";
  set_state(0);
  // Depth 200 is cut to 80, the same value a go without a depth keyword leaves behind.
  uci("go depth 200");
  EXPECT_EQ(options.depth_limit, 80);
  set_state(0);
  uci("go movetime 500");
  EXPECT_EQ(options.level_moves, 1);
  EXPECT_FLOAT_EQ(options.level_time, 0.5f);
  EXPECT_FLOAT_EQ(options.increment, 0.0f);
  set_state(0);
  uci("go nodes 12345");
  EXPECT_EQ(options.node_limit, 12345u);
  set_state(0);
  // The count 12 goes to control.moves_to_go, while level_moves becomes 40 and not 12. The node
  // limit of 12345 from the go before must be gone.
  uci("go movestogo 12 wtime 1000 btime 1000");
  EXPECT_EQ(options.level_moves, 40);
  EXPECT_EQ(control.moves_to_go, 12);
  EXPECT_EQ(options.node_limit, 0u);
  EXPECT_EQ(options.depth_limit, 80);
  set_state(0);
  // The ponder factor of a fixed-time search looks at moves to go: an old
  // movestogo must not reach it.
  uci("go movetime 1000");
  EXPECT_EQ(control.moves_to_go, 0);
  set_state(0);
  uci("go infinite");
  EXPECT_EQ(options.level_moves, 1);
  // An infinite search is stored as a fixed move time so long that it never matters: 1e7 seconds
  // is about 115 days.
  EXPECT_GE(options.level_time, 1e7f);
  set_state(0);
  uci("go ponder wtime 1000 btime 1000");
  EXPECT_EQ(load_state(), STATE_GO_PONDER);
}

TEST_F(ProtocolUci, StopAndPonderhitChangeOnlyTheirStates) {
  // In the idle state both commands must leave no trace. A stop flag left raised here could end
  // the next search before it began.
  uci("stop");
  EXPECT_EQ(load_state(), 0);
  EXPECT_EQ(control.stop.load(), 0);
  uci("ponderhit");
  EXPECT_EQ(load_state(), 0);
  // No search runs in this test, so the pondering state is set by hand. The first ponderhit turns
  // it into searching, and a second one finds nothing to change.
  set_state(STATE_PONDERING);
  uci("ponderhit");
  EXPECT_EQ(load_state(), STATE_SEARCHING);
  uci("ponderhit");
  EXPECT_EQ(load_state(), STATE_SEARCHING);
  uci("stop");
  // Stop adds its bit to the state and keeps the searching bit, because the search is still
  // running until it notices control.stop.
  EXPECT_EQ(load_state(), STATE_SEARCHING | STATE_STOP);
  EXPECT_EQ(control.stop.load(), 1);
  set_state(0);
  uci("quit");
  EXPECT_EQ(control.quit.load(), 1);
}

TEST_F(ProtocolUci, CoordinateMovesAndCastlingForms) {
  Position& pos = game_record()->position;
  // Squares count from a1 = 0 along the ranks, so e1 is 4, h1 is 7 and a8 is 56; b7 is 6 * 8 + 1 =
  // 49.
  set_fen(pos, "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -");
  EXPECT_EQ(coord_to_move(pos, "e1g1"), make_move_code(4, 6, FLAG_CASTLE_KING));
  // The king-takes-rook form keeps the rook's square as its target: e1h1 gives 4 to 7 and e1g1
  // gives 4 to 6, both with the same castling flag. Code that compares or plays these moves must
  // allow for two encodings of one castling.
  EXPECT_EQ(coord_to_move(pos, "e1h1"), make_move_code(4, 7, FLAG_CASTLE_KING));
  EXPECT_EQ(coord_to_move(pos, "e1c1"), make_move_code(4, 2, FLAG_CASTLE_QUEEN));
  EXPECT_EQ(coord_to_move(pos, "e1a1"), make_move_code(4, 0, FLAG_CASTLE_QUEEN));
  EXPECT_EQ(coord_to_move(pos, "e1f1"), make_move_code(4, 5));
  EXPECT_EQ(coord_to_move(pos, "a1a8"), make_move_code(0, 56));
  set_fen(pos, "4k3/1P6/8/8/8/8/8/4K3 w - -");
  EXPECT_EQ(coord_to_move(pos, "b7b8q"), make_move_code(49, 57, FLAG_QUEEN));
  EXPECT_EQ(coord_to_move(pos, "b7b8n"), make_move_code(49, 57, FLAG_KNIGHT));
  EXPECT_EQ(coord_to_move(pos, "b7b8b"), make_move_code(49, 57, FLAG_BISHOP));
  EXPECT_EQ(coord_to_move(pos, "b7b8r"), make_move_code(49, 57, FLAG_ROOK));
  // An unknown promotion letter does not reject the text; the move comes back without a promotion
  // flag. MOVE_NONE is for text that is too short or names a square off the board.
  EXPECT_EQ(coord_to_move(pos, "b7b8x"), make_move_code(49, 57));
  for (const char* bad : {"", "e2", "e2e", "i1a1", "a0a1", "a1a9", "zzzz"})
    EXPECT_EQ(coord_to_move(pos, bad), MOVE_NONE) << bad;

  // The two castling forms are mixed on purpose. White's e1h1 must still put the king on g1 and
  // the rook on f1, and Black's e8c8 the king on c8 and the rook on d8.
  uci("position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1h1 e8c8");
  EXPECT_EQ(game_fen(), "2kr3r/8/8/8/8/8/8/R4RK1 w - -");
  EXPECT_EQ(game_record()->history_count, 2);
  // The entry at index history_count, just past the two moves played, must hold move 0.
  EXPECT_EQ(game_record()->game_history[2].move, 0);
  uci("position startpos moves e2e4 e7e5 g1f3 b8c6 f1c4 g8f6 e1g1");
  EXPECT_EQ(game_fen(), "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQ1RK1 b kq -");
  // The list ends at the first move that is not legal.
  uci("position startpos moves e2e4 e2e4 d7d5");
  // After the first e2e4 it is Black's turn, so the repeated e2e4 fails and d7d5, though legal by
  // itself, is not played.
  EXPECT_EQ(game_record()->history_count, 1);
  uci("position startpos moves e7e8 e2e4");
  EXPECT_EQ(game_record()->history_count, 0);
  // Without startpos or fen nothing changes.
  uci("position startpos moves d2d4");
  uci("position moves e7e5");
  // The FEN names d3 as the en passant square although no black pawn stands ready to take there.
  EXPECT_EQ(game_fen(), "rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq d3");
  uci("ucinewgame");
  EXPECT_EQ(game_record()->history_count, 0);
  EXPECT_FLOAT_EQ(control.clock[WHITE], 60.0f);
  EXPECT_EQ(options.level_moves, 0);
}

TEST_F(ProtocolUci, OptionsClampAndEcho) {
  struct Case {
    const char* line;
    Lines echo;
    std::function<bool()> holds;
  };
  // The cases run in order on shared options, and some rely on earlier ones: the refused line
  // expects Hash still at 1, and the unknown option expects Threads still at 160. "True" gives 0
  // and "istrue" gives 1, so the text "true" is matched in lower case and may sit inside a longer
  // word.
  const Case cases[] = {
      {"setoption name Threads value 0", {"info string Threads set to 1"}, [] { return options.Threads == 1; }},
      {"setoption name Threads value 200", {"info string Threads set to 160"}, [] { return options.Threads == 160; }},
      {"setoption name UCI_Elo value 1000", {"info string UCI_Elo set to 1500"}, [] { return options.UCI_Elo == 1500; }},
      {"setoption name SyzygyProbeDepth6 value -10",
       {"info string SyzygyProbeDepth6 set to -5"},
       [] { return options.SyzygyProbeDepth6 == -5 && options.syzygy_probe_depth7 == -2; }},
      {"setoption name Ponder value True", {"info string Ponder set to 0"}, [] { return options.Ponder == 0; }},
      {"setoption name Ponder value istrue", {"info string Ponder set to 1"}, [] { return options.Ponder == 1; }},
      {"setoption name OwnBook_Depth value 99", {"info string OwnBook_Depth set to 60"},
       [] { return options.OwnBook_Depth == 60; }},
      {"setoption name Selectivity value -3", {"info string Selectivity set to 0"},
       [] { return options.Selectivity == 0; }},
      {"setoption name UCI_Chess960 value true", {"info string UCI_Chess960 set to 1"},
       [] { return options.UCI_Chess960 == 1; }},
      {"setoption name OwnBook2_File value book two.bin", {"info string OwnBook2_File set to 'book two.bin'"},
       [] { return std::string(options.OwnBook2_File) == "book two.bin"; }},
      {"setoption name Hash value -1",
       {"info string Hash set to 0", "info string allocated 0 Mbytes for hash table"},
       [] { return options.Hash == 0; }},
      {"setoption name Hash value 1",
       {"info string Hash set to 1", "info string allocated 1 Mbytes for hash table"},
       [] { return options.Hash == 1; }},
      {"setoption value 3 name Hash",
       {"info string setoption refused: the line must read setoption name NAME [value VALUE]"},
       [] { return options.Hash == 1; }},
      {"setoption name Clear Hash", {"info string Hash table cleared"}, [] { return true; }},
      {"setoption name NoSuch value 4", {"info string unknown option NoSuch"}, [] { return options.Threads == 160; }},
      {"setoption name threads  value 4", {"info string Threads set to 4"}, [] { return options.Threads == 4; }},
  };
  for (const Case& c : cases) {
    // The whole output is compared, so an extra line fails as well as a wrong one. The stored
    // value is checked apart, since an echo alone would not prove it.
    EXPECT_EQ(output_of([&] { uci(c.line); }), c.echo) << c.line;
    EXPECT_TRUE(c.holds()) << c.line;
  }
  // A long text is cut to its field.
  std::string long_path = "setoption name SyzygyPath value " + std::string(400, 'p');
  output_of([&] { uci(long_path.c_str()); });
  EXPECT_EQ(std::string(options.SyzygyPath), std::string(PATH_FIELD, 'p'));
  // setoption refreshes the saved copy that the uci reply announces.
  EXPECT_EQ(saved_options.Threads, 4);
}

// UCI_Elo accepts what the uci reply announces: 1500 up to the calibrated
// strength of this run. Before the calibration (an options file is read
// first) a high value is kept for the calibration to judge.
TEST_F(ProtocolUci, UciEloClampsToTheAnnouncedRange) {
  options.UCI_Elo = 2100;
  EXPECT_EQ(output_of([&] { uci("setoption name UCI_Elo value 2600"); }), Lines{"info string UCI_Elo set to 2600"});
  // The strength 2987.9 is announced as 2987: the fraction is dropped, as rounding up would offer
  // more than was measured.
  options.calib_nps = 800000;
  options.calib_elo = 2987.9f;
  // A saved value of 0 is announced as the top of the range, 2987, and not as 1500, which a plain
  // clamp would give.
  saved_options.UCI_Elo = 0;
  Lines reply = output_of([&] { uci("uci"); });
  EXPECT_NE(std::find(reply.begin(), reply.end(), "option name UCI_Elo type spin default 2987 min 1500 max 2987"),
            reply.end());
  struct Case {
    const char* value;
    int stored;
  };
  // The values sit on both sides of each limit, and text without a number ends at the minimum.
  const Case cases[] = {{"3300", 2987}, {"2988", 2987}, {"2987", 2987}, {"2986", 2986}, {"1499", 1500}, {"x", 1500}};
  for (const Case& c : cases) {
    EXPECT_EQ(output_of([&] { uci((std::string("setoption name UCI_Elo value ") + c.value).c_str()); }),
              Lines{"info string UCI_Elo set to " + std::to_string(c.stored)})
        << c.value;
    EXPECT_EQ(options.UCI_Elo, c.stored) << c.value;
  }
  // A default stored above this run's range is announced inside it.
  saved_options.UCI_Elo = 3300;
  reply = output_of([&] { uci("uci"); });
  EXPECT_NE(std::find(reply.begin(), reply.end(), "option name UCI_Elo type spin default 2987 min 1500 max 2987"),
            reply.end());
}

TEST_F(ProtocolUci, SearchDisturbingOptionsWaitWhileBusy) {
  // The state alone makes the engine count as busy. Hash, Threads, Clear Hash and ConfigFilePath
  // then print no echo, while SetOption still applies MultiPV at once.
  set_state(STATE_SEARCHING);
  EXPECT_EQ(output_of([] { SetOption("Hash", "8"); }), Lines{});
  EXPECT_EQ(output_of([] { SetOption("Threads", "8"); }), Lines{});
  EXPECT_EQ(output_of([] { SetOption("Clear Hash", ""); }), Lines{});
  EXPECT_EQ(output_of([] { SetOption("ConfigFilePath", "x"); }), Lines{});
  EXPECT_EQ(output_of([] { SetOption("MultiPV", "3"); }), Lines{"info string MultiPV set to 3"});
  EXPECT_EQ(options.MultiPV, 3);
  EXPECT_EQ(options.Threads, 1);
  set_state(0);
}

TEST_F(ProtocolUci, OptionsFileLines) {
  namespace fs = std::filesystem;
  // The process id in the name keeps test runs in parallel from sharing one file.
  fs::path file = fs::temp_directory_path() / ("orvex_options_test_" + std::to_string(getpid()) + ".cfg");
  {
    // The inner block closes the stream, so the text is on disk before ReadOptionsFile opens it.
    std::ofstream f(file);
    // Three lines must be passed over in silence: "abc" and "Selectivity 150" have no equals sign,
    // and "=5" has no name. Blanks before a value are dropped, but those after the book name
    // belong to it.
    f << "Hash = 1        # one megabyte\n"
         "MultiPV=3\n"
         "        # only a comment\n"
         "abc\n"
         "Contempt =    -20\n"
         "=5\n"
         "Selectivity 150\n"
         "OwnBook_File = my book.bin   \n";
  }
  // The path is written straight into its field, because setting ConfigFilePath as an option would
  // read the file at once, outside the captured output.
  copy_field(options.ConfigFilePath, sizeof(options.ConfigFilePath), file.string().c_str());
  Lines out = output_of([] { ReadOptionsFile(); });
  Lines expected = {"info string loading parameters from " + file.string(),
                    "info string Hash set to 1",
                    "info string allocated 1 Mbytes for hash table",
                    "info string MultiPV set to 3",
                    "info string Contempt set to -20",
                    "info string OwnBook_File set to 'my book.bin   '"};
  EXPECT_EQ(out, expected);
  EXPECT_EQ(saved_options.MultiPV, 3);
  EXPECT_EQ(options.Selectivity, 100);
  fs::remove(file);
  // A file that cannot be read is ignored without a word.
  EXPECT_EQ(output_of([] { ReadOptionsFile(); }), Lines{});
  // A file that names itself does not recurse without end.
  {
    std::ofstream f(file);
    f << "ConfigFilePath = " << file.string() << "\n";
  }
  Lines loop = output_of([] { ReadOptionsFile(); });
  // One reading prints two lines, the loading line and the echo, so more than two proves that the
  // file did load itself again. Fewer than 40 proves that the nesting stops, before 20 levels.
  EXPECT_GT(loop.size(), 2u);
  EXPECT_LT(loop.size(), 40u);
  fs::remove(file);
}
