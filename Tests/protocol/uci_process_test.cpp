// Conversations with the built engine over pipes, as a chess interface has
// them: option echoes, searches that are stopped, pondered, replaced and
// quit, bad input, and the start-up switches with their exit statuses.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "uci_session.h"
#include <sys/stat.h>

using namespace uci_session;

TEST(ProtocolUciProcess, StartupLinesAndUciReply) {
  Engine e;
  ASSERT_FALSE(e.startup.empty());
  EXPECT_EQ(e.startup.front(), "info string Hello from Orvex 6.50");
  EXPECT_NE(std::find(e.startup.begin(), e.startup.end(), "info string allocated 64 Mbytes for hash table"),
            e.startup.end());
  EXPECT_TRUE(std::regex_match(e.startup.back(),
                               std::regex(R"(info string et= \d+\.\d{3}, calibration nps= \d+)")));

  Lines reply = e.reply_to("uci");
  // The strength option's range depends on the machine's calibrated speed.
  for (auto& line : reply)
    line = std::regex_replace(line, std::regex(R"(^(option name UCI_Elo type spin default )-?\d+ (min 1500 max )-?\d+$)"),
                              "$1<calibrated> $2<calibrated>");
  std::ifstream golden(std::string(ORVEX_TEST_DATA) + "/../golden/uci_reply.txt");
  ASSERT_TRUE(golden.good());
  Lines expected;
  for (std::string l; std::getline(golden, l);) expected.push_back(l);
  EXPECT_EQ(reply, expected);
  EXPECT_EQ(e.quit(), 0);
}

TEST(ProtocolUciProcess, OptionEchoesAndClamping) {
  Engine e;
  struct Case {
    const char* command;
    Lines reply;
  };
  const Case cases[] = {
      // Names match without regard to case (interfaces send "MultiPv",
      // "hash"); the echo shows the option's own spelling.
      {"setoption name hash value 3",
       {"info string Hash set to 3", "info string allocated 3 Mbytes for hash table"}},
      {"setoption name MultiPv value 3", {"info string MultiPV set to 3"}},
      {"setoption name clear hash", {"info string Hash table cleared"}},
      {"setoption name Hash value -1",
       {"info string Hash set to 0", "info string allocated 0 Mbytes for hash table"}},
      // Words out of order would set Hash from a piece of the line: refused,
      // and Hash stays 0 (the uci reply below shows it).
      {"setoption value 3 name Hash",
       {"info string setoption refused: the line must read setoption name NAME [value VALUE]"}},
      {"setoption name Threads value 0", {"info string Threads set to 1"}},
      {"setoption name Threads value 200", {"info string Threads set to 160"}},
      {"setoption name UCI_Elo value 1000", {"info string UCI_Elo set to 1500"}},
      {"setoption name SyzygyProbeDepth6 value -10", {"info string SyzygyProbeDepth6 set to -5"}},
      {"setoption name Ponder value True", {"info string Ponder set to 0"}},
      {"setoption name Ponder value istrue", {"info string Ponder set to 1"}},
      {"setoption name MultiPV value abc", {"info string MultiPV set to 1"}},
      {"setoption name Contempt value 999999999999", {"info string Contempt set to 150"}},
      {"setoption name MoveOverhead value 100", {"info string MoveOverhead set to 100"}},
      {"setoption name OwnBook_File value /no/such/book.bin",
       {"info string OwnBook_File set to '/no/such/book.bin'"}},
      // A folder without tables: the tablebases are re-initialised and
      // report what they found.
      {"setoption name SyzygyPath value /no/such/tb",
       {"info string SyzygyPath set to '/no/such/tb'", "info string SyzygyPath folder '/no/such/tb' does not exist",
        "info string Found 0 WDL, 0 DTM and 0 DTZ tablebase files. Largest 0-men"}},
      {"setoption name Clear Hash", {"info string Hash table cleared"}},
      {"setoption name NoSuchOption value 3", {"info string unknown option NoSuchOption"}},
      {"setoption", {"info string setoption refused: the line must read setoption name NAME [value VALUE]"}},
      {"setoption name", {"info string setoption without an option name"}},
      {"setoption name value", {"info string setoption without an option name"}},
  };
  for (const Case& c : cases) EXPECT_EQ(e.reply_to(c.command), c.reply) << c.command;
  // The uci reply announces the saved values (Hash: the current one).
  Lines uci = e.reply_to("uci");
  EXPECT_NE(std::find(uci.begin(), uci.end(), "option name Hash type spin default 0 min 0 max 32768"), uci.end());
  EXPECT_NE(std::find(uci.begin(), uci.end(), "option name MoveOverhead type spin default 100 min 0 max 5000"),
            uci.end());
  EXPECT_EQ(e.quit(), 0);
}

TEST(ProtocolUciProcess, ReadyokDuringSearchAndStop) {
  Engine e;
  e.send("position startpos");
  e.send("go infinite");
  Lines seen;
  ASSERT_TRUE(e.wait_for("info depth", &seen));
  auto start = std::chrono::steady_clock::now();
  e.send("isready");
  ASSERT_TRUE(e.wait_for("readyok", &seen));
  auto waited = std::chrono::steady_clock::now() - start;
  // Answered at once: the search runs on, so a late answer means a wait.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 2000);
  for (const auto& l : seen) EXPECT_NE(l.rfind("bestmove", 0), 0u) << "bestmove before stop";
  // Options set during the search wait for its end: nothing changes under
  // the running threads.
  EXPECT_EQ(e.reply_to("setoption name Hash value 16"), Lines{});
  EXPECT_EQ(e.reply_to("setoption name MultiPV value 2"), Lines{});
  e.send("stop");
  seen.clear();
  ASSERT_TRUE(e.wait_for("bestmove", &seen));
  EXPECT_TRUE(std::regex_match(seen.back(), std::regex(R"(bestmove [a-h][1-8][a-h][1-8]( ponder [a-h][1-8][a-h][1-8])?)")))
      << seen.back();
  seen.clear();
  ASSERT_TRUE(e.wait_for("info string MultiPV set to 2", &seen));
  EXPECT_NE(std::find(seen.begin(), seen.end(), "info string Hash set to 16"), seen.end());
  // Stop and ponderhit while idle do nothing.
  EXPECT_EQ(e.reply_to("stop"), Lines{});
  EXPECT_EQ(e.reply_to("ponderhit"), Lines{});
  EXPECT_EQ(e.quit(), 0);
}

TEST(ProtocolUciProcess, PonderSearchWaitsForPonderhit) {
  Engine e;
  e.send("position startpos moves e2e4 e7e5");
  e.send("go ponder depth 3 wtime 10000 btime 10000");
  Lines seen;
  // The depth limit is reached quickly, but the answer waits for ponderhit:
  // once the depth-3 lines are out the engine stays silent.
  ASSERT_TRUE(e.wait_for("info depth 3 ", &seen)) << "the ponder search did not reach depth 3";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  e.process.quiet_for(50, &seen);  // what was printed while we slept
  EXPECT_TRUE(e.process.quiet_for(400, &seen)) << seen.back();
  for (const auto& l : seen) EXPECT_NE(l.rfind("bestmove", 0), 0u) << "bestmove while pondering";
  e.send("ponderhit");
  ASSERT_TRUE(e.wait_for("bestmove"));
  // A ponder search ended by stop reports too.
  e.send("go ponder depth 2");
  seen.clear();
  ASSERT_TRUE(e.wait_for("info depth 2 ", &seen));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  e.process.quiet_for(50, &seen);  // what was printed while we slept
  EXPECT_TRUE(e.process.quiet_for(200, &seen)) << seen.back();
  e.send("stop");
  ASSERT_TRUE(e.wait_for("bestmove"));
  EXPECT_EQ(e.quit(), 0);
}

TEST(ProtocolUciProcess, GoDuringSearchKillsTheOldOne) {
  Engine e;
  e.send("position startpos");
  e.send("go infinite");
  ASSERT_TRUE(e.wait_for("info depth"));
  e.send("go depth 2");
  Lines seen;
  ASSERT_TRUE(e.wait_for("bestmove", &seen));
  int kills = 0;
  for (const auto& l : seen) kills += l == "killing search";
  EXPECT_EQ(kills, 1);
  // Only the new search answered.
  EXPECT_TRUE(e.process.quiet_for(300));
  // A stop right after go still answers with a legal move; a stalemate has
  // none.
  e.send("go infinite");
  e.send("stop");
  Lines stopped;
  ASSERT_TRUE(e.wait_for("bestmove", &stopped));
  EXPECT_TRUE(std::regex_match(stopped.back(), std::regex(R"(bestmove [a-h][1-8][a-h][1-8].*)"))) << stopped.back();
  e.send("position fen 7k/5Q2/6K1/8/8/8/8/8 b - -");
  e.send("go depth 3");
  stopped.clear();
  ASSERT_TRUE(e.wait_for("bestmove", &stopped));
  EXPECT_EQ(stopped.back(), "bestmove 0000");
  EXPECT_EQ(e.quit(), 0);
}

TEST(ProtocolUciProcess, QuitDuringSearch) {
  Engine e;
  e.send("go infinite");
  ASSERT_TRUE(e.wait_for("info depth"));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(e.quit(), 0);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
            2000);
}

TEST(ProtocolUciProcess, MovetimeAndNodesBoundTheSearch) {
  Engine e;
  e.send("position startpos moves d2d4");
  auto start = std::chrono::steady_clock::now();
  e.send("go movetime 200");
  ASSERT_TRUE(e.wait_for("bestmove"));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(ms, 100);
  EXPECT_LT(ms, 3000);
  e.send("go nodes 5000");
  ASSERT_TRUE(e.wait_for("bestmove"));
  e.send("go wtime 300 btime 300 winc 10 binc 10 movestogo 5");
  ASSERT_TRUE(e.wait_for("bestmove"));
  EXPECT_EQ(e.quit(), 0);
}

// The search-start lines in the log show the position the engine set up.
TEST(ProtocolUciProcess, PositionWithCastlingInBothForms) {
  ScratchDir dir;
  Engine e({}, dir.path.string());
  e.reply_to("setoption name Log value true");
  const char* fen = "position fen r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w KQkq - 0 1 moves ";
  e.send(std::string(fen) + "e1g1 e8c8");
  e.send("go depth 1");
  ASSERT_TRUE(e.wait_for("bestmove"));
  e.send(std::string(fen) + "e1h1 e8a8");
  e.send("go depth 1");
  ASSERT_TRUE(e.wait_for("bestmove"));
  // Coordinates that are not a legal move end the list.
  e.send("position startpos moves e2e4 e7e5 e1e3 g1f3");
  e.send("go depth 1");
  ASSERT_TRUE(e.wait_for("bestmove"));
  EXPECT_EQ(e.quit(), 0);
  std::string log = slurp(dir.path / "orvex.log");
  const std::string castled = "info string fen 2kr3r/pppppppp/8/8/8/8/PPPPPPPP/R4RK1 w - -";
  size_t first = log.find(castled);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(castled, first + 1), std::string::npos) << "king-takes-rook castling";
  EXPECT_NE(log.find("info string fen rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6"),
            std::string::npos);
  EXPECT_NE(log.find("CMD: go depth 1"), std::string::npos);
}

TEST(ProtocolUciProcess, LogHoldsCommandsOnlyWhenOn) {
  ScratchDir dir;
  {
    std::ofstream old(dir.path / "orvex.log");
    old << "stale\n";
  }
  Engine e({}, dir.path.string());
  e.reply_to("position startpos moves d2d4");
  EXPECT_EQ(slurp(dir.path / "orvex.log"), "stale\n");
  EXPECT_EQ(e.reply_to("setoption name Log value true"), Lines{"info string Log set to 1"});
  e.reply_to("position startpos");
  e.reply_to("setoption name Log value false");
  e.reply_to("position startpos moves e2e4");
  e.reply_to("setoption name Log value true");
  EXPECT_EQ(e.quit(), 0);
  std::string log = slurp(dir.path / "orvex.log");
  EXPECT_EQ(log.find("stale"), std::string::npos);
  EXPECT_NE(log.find("CMD: position startpos\n"), std::string::npos);
  EXPECT_EQ(log.find("moves e2e4"), std::string::npos);
  EXPECT_NE(log.find("CMD: quit"), std::string::npos);
}

TEST(ProtocolUciProcess, OptionsFile) {
  ScratchDir dir;
  fs::path cfg = dir.path / "orvex.cfg";
  {
    std::ofstream f(cfg);
    f << "# comment only\n"
         "     # indented comment\n"
         "abc\n"
         "MultiPV=3\n"
         "Contempt   =    -20     # after the value\n"
         "Threads = 500\n"
         "no equals sign here\n"
         "Unknown = 4\n";
  }
  Engine e({"-cfg", cfg.string()});
  const Lines expected = {"info string loading parameters from " + cfg.string(), "info string MultiPV set to 3",
                          "info string Contempt set to -20", "info string Threads set to 160",
                          "info string unknown option Unknown"};
  auto at = std::search(e.startup.begin(), e.startup.end(), expected.begin(), expected.end());
  EXPECT_NE(at, e.startup.end());
  // Through ConfigFilePath; a missing file is ignored silently.
  EXPECT_EQ(e.reply_to("setoption name ConfigFilePath value /no/such/file.cfg"),
            Lines{"info string ConfigFilePath set to '/no/such/file.cfg'"});
  Lines again = e.reply_to("setoption name ConfigFilePath value " + cfg.string());
  EXPECT_EQ(again.size(), 6u);  // the echo, the loading line and four option lines
  Lines uci = e.reply_to("uci");
  EXPECT_NE(std::find(uci.begin(), uci.end(), "option name MultiPV type spin default 3 min 1 max 255"), uci.end());
  EXPECT_EQ(e.quit(), 0);
}

// The sanitizers reserve far more address space than the limit below allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVEX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVEX_SANITIZED 1
#endif
#endif

// The largest Hash the engine announces, on a machine that cannot give it:
// the engine runs in 4 GB of address space, so 32768 MB is refused there
// whatever the real machine has. A refused size keeps the table in use and
// is said so; only a refusal at start-up ends the engine.
TEST(ProtocolUciProcess, RefusedHashKeepsTheTable) {
  unsigned long long address_space = 4ull << 30;
#ifdef ORVEX_SANITIZED
  // The sanitizers' shadow memory does not fit under the limit; without it
  // the size is refused only by a machine with less physical memory.
  const unsigned long long physical =
      static_cast<unsigned long long>(sysconf(_SC_PHYS_PAGES)) * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
  if (physical >= (32768ull << 20)) GTEST_SKIP() << "32768 MB fit in this machine's memory";
  address_space = 0;
#endif
  {
    Engine e({}, "", address_space);
    EXPECT_EQ(e.reply_to("setoption name Hash value 32768"),
              (Lines{"info string Hash set to 32768",
                     "info string allocating 32768 Mbytes for hash table failed, keeping 64 Mbytes"}));
    // Hash tells the size in use.
    Lines uci = e.reply_to("uci");
    EXPECT_NE(std::find(uci.begin(), uci.end(), "option name Hash type spin default 64 min 0 max 32768"), uci.end());
    e.send("position startpos");
    e.send("go depth 3");
    EXPECT_TRUE(e.wait_for("bestmove "));
    e.send("isready");
    EXPECT_TRUE(e.wait_for("readyok"));
    // A size that fits is still taken afterwards.
    EXPECT_EQ(e.reply_to("setoption name Hash value 8"),
              (Lines{"info string Hash set to 8", "info string allocated 8 Mbytes for hash table"}));
    EXPECT_EQ(e.quit(), 0);
  }
  {
    // From an options file read at start-up: the start-up table stays.
    ScratchDir dir;
    fs::path cfg = dir.path / "orvex.cfg";
    std::ofstream(cfg) << "Hash = 32768\n";
    Engine e({"-cfg", cfg.string()}, "", address_space);
    const Lines expected = {"info string Hash set to 32768",
                            "info string allocating 32768 Mbytes for hash table failed, keeping 64 Mbytes"};
    EXPECT_NE(std::search(e.startup.begin(), e.startup.end(), expected.begin(), expected.end()), e.startup.end());
    e.send("go depth 3");
    EXPECT_TRUE(e.wait_for("bestmove "));
    EXPECT_EQ(e.quit(), 0);
  }
  {
    // The start-up table itself: nothing to go on with, exit status 1.
    EngineProcess p(args({"-hash", "32768"}), "", address_space);
    p.close_input();
    Lines seen;
    std::string line;
    while (p.read_line(line, kTimeout)) seen.push_back(line);
    EXPECT_EQ(p.wait_exit(kTimeout), 1);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "info string allocating 32768 Mbytes for hash table failed"),
              seen.end());
  }
}

TEST(ProtocolUciProcess, BadInputNeverHurts) {
  Engine e;
  std::mt19937 rng(12345);
  std::string noise;
  for (int i = 0; i < 20000; ++i) noise.push_back(static_cast<char>(rng() & 0xFF));
  e.process.send_raw(noise);
  e.send("");
  e.send(std::string(20000, 'x'));
  e.send("go " + std::string(9000, '9'));
  e.send("stop");
  const char* lines[] = {
      "position fen",
      "position fen ",
      "position fen 8/8/8/8/8/8/8/8 w - -",
      "position fen 4k3/8/8/8/8/8/8/4K2R b K - 0 1",
      "position fen kkkkkkkk/8/8/8/8/8/8/KKKKKKKK w - -",
      "position fen QQQQQQQQ/QQQQQQQQ/QQQQQQQQ/8/8/8/8/k6K w - -",
      "position fen 4k3/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1a1 a1a8",
      "position fen garbage moves e2e4",
      "position startpos moves",
      "position startpos moves zz99 e2e4",
      "position startpos moves e2e4 e7e5 e1g1",
      "position startpos moves e7e5",
      "position",
      "go depth",
      "go depth abc",
      "go wtime -5 btime x",
      "go movetime",
      "stop",
      "setoption name Hash value 1e9999999",
      "setoption name Threads value -99999999999999999999",
      "setoption name Selectivity value",
      "setoption value 5 name Hash",
      "ucinewgame extra words",
      "debug on",
      "\t\t\tuci\t",
      "   isready",
      "go\r",
      "stop\r",
  };
  for (const char* l : lines) e.send(l);
  // A game longer than the history holds: the list is cut, the search runs.
  std::string long_game = "position startpos moves";
  for (int i = 0; i < 400; ++i) long_game += " g1f3 g8f6 f3g1 f6g8";
  e.send(long_game);
  e.send("go depth 2");
  ASSERT_TRUE(e.wait_for("bestmove"));
  e.send("position fen 8/8/8/8/8/8/8/8 w - -");
  e.send("go depth 2");
  ASSERT_TRUE(e.wait_for("bestmove"));
  e.send("position startpos");
  e.send("isready");
  ASSERT_TRUE(e.wait_for("readyok"));
  e.send("go depth 3");
  ASSERT_TRUE(e.wait_for("bestmove"));
  EXPECT_EQ(e.quit(), 0);
}

TEST(ProtocolUciProcess, EndOfInputEndsTheEngine) {
  Engine e;
  e.send("position startpos");
  e.send("go depth 2");
  e.process.send_raw("isready");  // no newline: read at the end of input
  e.process.close_input();
  Lines seen;
  std::string line;
  while (e.process.read_line(line, kTimeout)) seen.push_back(line);
  EXPECT_EQ(e.process.wait_exit(kTimeout), 0);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "readyok"), seen.end());
  EXPECT_NE(std::find_if(seen.begin(), seen.end(), [](auto& l) { return l.rfind("bestmove ", 0) == 0; }),
            seen.end());
}

// Switches with their exit statuses and their effect on start-up.
TEST(ProtocolUciProcess, CommandLineSwitches) {
  struct Case {
    std::vector<std::string> switches;
    int status;
    Lines must_contain;
    bool silent;
  };
  const Case cases[] = {
      {{"-tune", "file.epd", "5"}, 1, {"Need to compile with 'make ttune'", ""}, false},
      {{"-tune2", "file.epd", "3", "1"}, 1, {"Need to compile with 'make ttune'"}, false},
      {{"-mktraindata", "file.epd", "2"}, 1, {"Need to compile with 'make ttune'"}, false},
      {{"-tune", "file.epd"}, 1, {}, true},
      {{"-tune", "file.epd", "0"}, 1, {}, true},
      {{"-mkbook2"}, 1, {}, true},
      {{"-mktraindata"}, 1, {}, true},
      {{"-mkconfig"}, 0, {"info string Hello from Orvex 6.50", "info string allocated 64 Mbytes for hash table"}, false},
      {{"-mkconfig", "-hash", "-5"}, 0, {"info string allocated 0 Mbytes for hash table"}, false},
      {{"-mkconfig", "-d", "5"}, 0, {"info string allocated 1 Mbytes for hash table"}, false},
      {{"-mkconfig", "-d", "10"}, 0, {"info string allocated 8 Mbytes for hash table"}, false},
      {{"-mkconfig", "-d", "10", "-hash", "4"}, 0, {"info string allocated 4 Mbytes for hash table"}, false},
      {{"-mkconfig", "-n", "100000"}, 0, {"info string allocated 4 Mbytes for hash table"}, false},
      {{"-mkconfig", "-d", "10", "-n", "1000000"}, 0, {"info string allocated 32 Mbytes for hash table"}, false},
      {{"-mkconfig", "-nps", "2000"}, 0, {"Elo= 1600"}, false},
      {{"-mkbook", "games.pgn"}, 1, {"info string Hello from Orvex 6.50"}, false},
      {{"-epd2bin", "x.epd", "-o", "out.bin"}, 1, {"info string Hello from Orvex 6.50"}, false},
      {{"-pbench", "-d", "1", "-threads", "0"}, 0, {"Orvex 6.50 running benchmark using 1 threads"}, false},
      {{"-pbench", "-d", "1", "-threads", "500", "-hash", "0"}, 0, {"Orvex 6.50 running benchmark using 160 threads"},
       false},
      {{"-bench", "-d", "2", "-threads", "2", "-hash", "1"}, 0, {"Orvex 6.50 running benchmark using 2 threads"},
       false},
      {{"-mkconfig", "-d"}, 0, {"info string allocated 64 Mbytes for hash table"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> a{ORVEX_BINARY};
    a.insert(a.end(), c.switches.begin(), c.switches.end());
    std::string shown;
    for (const auto& s : c.switches) shown += s + " ";
    EngineProcess p(a);
    p.close_input();
    Lines seen;
    p.quiet_for(0);
    std::string line;
    while (p.read_line(line, kTimeout)) seen.push_back(line);
    EXPECT_EQ(p.wait_exit(kTimeout), c.status) << shown;
    if (c.silent) {
      EXPECT_TRUE(seen.empty()) << shown;
    }
    if (!c.must_contain.empty()) {
      auto at = std::search(seen.begin(), seen.end(), c.must_contain.begin(), c.must_contain.end());
      EXPECT_NE(at, seen.end()) << shown;
    }
  }
}

TEST(ProtocolUciProcess, ConsoleThenUciSwitchEndsInUci) {
  Engine e({"-c", "-uci"});
  EXPECT_EQ(e.reply_to("position startpos"), Lines{});
  Engine c({"-c"});
  // In the console, "uci" switches to the UCI dialect.
  Lines reply = c.reply_to("uci");
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(reply.back(), "uciok");
  EXPECT_EQ(e.quit(), 0);
  EXPECT_EQ(c.quit(), 0);
}

// The benchmark prints a banner, one line per position and the total; the
// single-thread count is the same on every run.
TEST(ProtocolUciProcess, BenchmarkLines) {
  auto run = [](std::vector<std::string> switches, Lines& lines) {
    std::vector<std::string> a{ORVEX_BINARY};
    a.insert(a.end(), switches.begin(), switches.end());
    EngineProcess p(a);
    p.close_input();
    std::string line;
    bool in_bench = false;
    while (p.read_line(line, kTimeout)) {
      in_bench |= line.find("running benchmark") != std::string::npos;
      if (in_bench) lines.push_back(line);
    }
    return p.wait_exit(kTimeout);
  };
  std::string totals[2];
  for (int round = 0; round < 3; ++round) {
    Lines lines;
    bool threaded = round == 2;
    std::vector<std::string> sw = {threaded ? "-bench" : "-pbench", "-d", "4", "-hash", "4"};
    if (threaded) sw.insert(sw.end(), {"-threads", "2"});
    ASSERT_EQ(run(sw, lines), 0);
    ASSERT_EQ(lines.size(), 22u);
    EXPECT_EQ(lines[0], std::string("Orvex 6.50 running benchmark using ") + (threaded ? "2" : "1") + " threads");
    for (int i = 0; i < 20; ++i) {
      char prefix[16];
      snprintf(prefix, sizeof(prefix), "pos %2d: ", i);
      EXPECT_TRUE(std::regex_match(lines[1 + i], std::regex(std::string(prefix) + R"( *\d+\.\d\d seconds)")))
          << lines[1 + i];
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[21], m, std::regex(R"(total time= \d+\.\d\d seconds, nodes= (\d+), nps= \d+)")))
        << lines[21];
    EXPECT_GT(std::stoll(m[1]), 20);
    if (!threaded) totals[round] = m[1];
  }
  EXPECT_EQ(totals[0], totals[1]) << "the single-thread benchmark must be deterministic";
}

// A FIFO (or a folder) where a table, the book or the network should be.
// Before, opening the FIFO waited for a writer for good: no readyok after
// SyzygyPath, no bestmove with the book, no readyok after NN_File.
TEST(ProtocolUciProcess, FilesThatAreNotRegularFilesAreSkipped) {
  ScratchDir dir;
  fs::create_directories(dir.path / "tb");
  ASSERT_EQ(mkfifo((dir.path / "tb" / "KQvK.rtbw").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir.path / "book.bin").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir.path / "net.bin").c_str(), 0600), 0);
  Engine e({}, dir.path.string());
  EXPECT_EQ(e.reply_to("setoption name SyzygyPath value tb"),
            (Lines{"info string SyzygyPath set to 'tb'", "info string tb/KQvK.rtbw is not a regular file, skipped",
                   "info string Found 0 WDL, 0 DTM and 0 DTZ tablebase files. Largest 0-men"}));
  e.send("setoption name OwnBook value true");
  e.send("setoption name OwnBook_File value book.bin");
  e.send("position startpos");
  e.send("go depth 2");
  Lines seen;
  ASSERT_TRUE(e.wait_for("bestmove", &seen));
  EXPECT_NE(std::find(seen.begin(), seen.end(), "info string book.bin is not a regular file: no book move"),
            seen.end());
  EXPECT_EQ(e.reply_to("setoption name NN_File value net.bin"),
            (Lines{"info string NN_File set to 'net.bin'",
                   "info string net.bin is not a usable network file: it is not a regular file",
                   "info string keeping the network loaded from embedded"}));
  EXPECT_EQ(e.reply_to("setoption name NN_File value ."),
            (Lines{"info string NN_File set to '.'", "info string . is not a usable network file: it is not a regular file",
                   "info string keeping the network loaded from embedded"}));
  EXPECT_EQ(e.quit(), 0);
}

// The FEN's clock counts: with 99 half-moves gone every move but a mate
// reaches the fifty-move draw. Before, the clock was not read and the
// search scored the rook ending +1173 as from a fresh count.
TEST(ProtocolUciProcess, FenClockReachesTheFiftyMoveDraw) {
  Engine e;
  auto final_score = [&](const std::string& fen) {
    e.send("position fen " + fen);
    e.send("go depth 8");
    Lines seen;
    EXPECT_TRUE(e.wait_for("bestmove", &seen));
    std::smatch m;
    for (auto it = seen.rbegin(); it != seen.rend(); ++it)
      if (std::regex_search(*it, m, std::regex(R"( score cp (-?\d+) )"))) return std::stoi(m[1]);
    ADD_FAILURE() << "no score for " << fen;
    return -1;
  };
  EXPECT_EQ(final_score("8/8/3k4/8/8/8/8/R3K3 w - - 99 120"), 0);
  EXPECT_GT(final_score("8/8/3k4/8/8/8/8/R3K3 w - - 0 120"), 500);
  EXPECT_GT(final_score("8/8/3k4/8/8/8/8/R3K3 w - -"), 500);
  EXPECT_EQ(e.quit(), 0);
}

// Like other command-line programs: the usage and the version, status 0,
// and no engine started. Before, --help and -h started the engine.
TEST(ProtocolUciProcess, HelpAndVersionDoNotStartTheEngine) {
  const struct {
    std::vector<std::string> switches;
    std::string first_line;
  } cases[] = {
      {{"--help"}, "Usage: orvex [switches]"},
      {{"-h"}, "Usage: orvex [switches]"},
      {{"-d", "5", "-h", "-c"}, "Usage: orvex [switches]"},
      {{"--version"}, "Orvex 6.50"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> a{ORVEX_BINARY};
    a.insert(a.end(), c.switches.begin(), c.switches.end());
    EngineProcess p(a);  // its input stays open: a started engine would wait
    Lines seen;
    std::string line;
    while (p.read_line(line, kTimeout)) seen.push_back(line);
    EXPECT_EQ(p.wait_exit(kTimeout), 0) << c.switches[0];
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), c.first_line);
    for (const auto& l : seen) EXPECT_EQ(l.find("info string"), std::string::npos) << l;
    if (c.first_line != "Orvex 6.50") {
      for (const char* sw : {"-hash MB", "-tbpath DIRS", "-pbench", "-h, --help", "--version"}) {
        bool listed = false;
        for (const auto& l : seen) listed = listed || l.find(sw) != std::string::npos;
        EXPECT_TRUE(listed) << sw;
      }
    } else {
      EXPECT_EQ(seen.size(), 1u);
    }
  }
}
