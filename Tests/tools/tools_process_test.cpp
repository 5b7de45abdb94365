// The offline modes run by the built engine: the command-line switches, the
// default and chosen output names, "stop" / "quit" during a suite, exit
// statuses, and what signals, full disks and size limits leave behind.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "../eval/nn_test_util.h"
#include "../protocol/engine_process.h"
#include "platform/output_file.h"
#include "tools_test_util.h"

using namespace tools_test;
namespace fs = std::filesystem;

namespace {

constexpr int kTimeout = 60000;

ToolRun run(const ScratchDir& dir, const std::vector<std::string>& args, ToolProcess::Setup setup = {}) {
  return run_tool(dir.path.string(), args, setup);
}

const std::string DATA = ORVEX_TEST_DATA;
const std::string START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -";

// Lines for the converters: n positions with a score.
std::string scored_lines(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += START + " ce " + std::to_string(i % 100) + ";\n";
  return text;
}

// The writing end of a named pipe that a tool reads as its input file, so
// that a test decides when the tool has more to read. Opened once the tool
// has opened the reading end (false after timeout_ms).
struct PipeInput {
  int fd = -1;
  bool open(const std::string& path, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 5) {
      fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return true;
      }
      usleep(5000);
    }
    return false;
  }
  // Blocks until the reader has taken all but what the pipe holds (64 KB).
  bool write(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~PipeInput() { close(); }
};

// Lines and a comment line after them that fill one read of the tools'
// line reader (64 KB): a reader of a pipe takes them all and then waits.
std::string one_read(const std::string& lines) {
  const size_t block = 1 << 16;
  return lines + std::string(block - lines.size() - 1, '#') + "\n";
}

// A folder for the pruning runs: a network wider than the pruned one
// (wide.nn, named by opts.txt) and a records file made by the converter.
void prune_folder(const ScratchDir& dir) {
  nn_test::NetSpec wide;
  wide.hidden1 = 1600;
  std::vector<uint8_t> bytes = nn_test::image(wide, nn_test::file_values(wide));
  write_file(dir.file("wide.nn"), std::string(bytes.begin(), bytes.end()));
  write_file(dir.file("opts.txt"), "NN_File = wide.nn\n");
  write_file(dir.file("pos.epd"), scored_lines(300));
  ASSERT_EQ(run(dir, {"-epd2bin", "pos.epd", "-o", "recs.bin"}).status, 0);
}

}  // namespace

TEST(ToolsProcess, AnalyseSuiteWithDefaultNames) {
  ScratchDir dir;
  fs::copy_file(DATA + "/bk_commas.epd", dir.file("bk.epd"));
  ToolRun r = run(dir, {"-anepd", "bk.epd", "-d", "2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.out, "Analyzing bk.epd...\n")) << r.out;
  EXPECT_TRUE(contains(r.out, " / 24 correct best moves\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "score= 0 / 0\n")) << r.out;
  EXPECT_EQ(read_lines(dir.file("analysis.epd")).size(), 24u);
  EXPECT_FALSE(fs::exists(dir.file("tmp_0.epd")));
}

TEST(ToolsProcess, StopAndQuitDuringASuite) {
  // "quit" ends the run after the position being searched; "stop" ends that
  // search.
  ScratchDir dir;
  const std::string start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -\n";
  write_file(dir.file("s.epd"), start + start + start);
  EngineProcess p({ORVEX_BINARY, "-anepd", "s.epd", "-t", "60", "-o", "out.epd"}, dir.path.string());
  ASSERT_TRUE(p.wait_for("Analyzing s.epd...", kTimeout));
  p.send("quit");
  p.send("stop");
  std::vector<std::string> seen;
  ASSERT_TRUE(p.wait_for("total nodes= ", 20000, &seen));
  EXPECT_EQ(seen.at(seen.size() - 2), "0 / 1 correct best moves");
  EXPECT_EQ(p.wait_exit(20000), 0);
  // A search stopped before its first iteration ended has no move to write.
  EXPECT_LE(read_lines(dir.file("out.epd")).size(), 1u);
}

TEST(ToolsProcess, ScanConvertAnnotateAndRepeat) {
  ScratchDir dir;
  fs::copy_file(DATA + "/selfplay_games.pgn", dir.file("games.pgn"));

  ToolRun r = run(dir, {"-scan_pgn2", "games.pgn", "-o", "pos.epd"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.out, "games= 6, positions= ")) << r.out;
  size_t positions = read_lines(dir.file("pos.epd")).size() - 1;  // the final empty line
  EXPECT_GT(positions, 200u);
  EXPECT_FALSE(fs::exists(dir.file("tmp.epd")));

  r = run(dir, {"-epd2bin", "pos.epd"});
  EXPECT_TRUE(contains(r.out, "stored " + std::to_string(positions) + " positions in pos.bin.")) << r.out;
  EXPECT_EQ(fs::file_size(dir.file("pos.bin")), positions * 40);

  std::vector<std::string> lines = read_lines(dir.file("pos.epd"));
  std::string few;
  for (size_t i = 0; i < 12; ++i) few += lines[i] + "\n";
  write_file(dir.file("few.epd"), few);
  r = run(dir, {"-mktune1", "few.epd", "-d", "1"});
  EXPECT_TRUE(contains(r.out, "Creating file tune_new.epd")) << r.out;
  EXPECT_GE(read_lines(dir.file("tune_new.epd")).size(), 1u);
  r = run(dir, {"-mktune2", "few.epd", "-d", "1", "-o", "few.epd"});
  EXPECT_TRUE(contains(r.out, "same file")) << r.out;
  EXPECT_EQ(read_file(dir.file("few.epd")), few);

  // Two positions with a forced mate keep the rounds small.
  write_file(dir.file("mates.epd"), "6k1/5ppp/8/8/8/8/8/R5K1 w - -\nr1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq -\n");
  r = run(dir, {"-mkbook2", "mates.epd", "-d", "2", "-o", "rounds.epd", "-side", "next.epd", "-work", "work.epd"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.out, "copying mates.epd to work.epd")) << r.out;
  int rounds = 0;
  for (size_t at = 0; (at = r.out.find("Analyzing work.epd...", at)) != std::string::npos; ++at) ++rounds;
  EXPECT_EQ(rounds, 10);
  EXPECT_TRUE(fs::exists(dir.file("work.epd")));
  EXPECT_TRUE(fs::exists(dir.file("next.epd")));
  EXPECT_FALSE(fs::exists(dir.file("tmp_0.epd")));
  EXPECT_FALSE(fs::exists(dir.file("tmp_1.epd")));
  EXPECT_EQ(run(dir, {"-mkbook2"}).status, 1);
}

// A run that fails ends with status 1 and says which file failed: a missing
// input, a folder that does not exist, a full device, no usable position,
// two outputs under one name. Nothing is left in the folder.
TEST(ToolsProcess, FailedRunsEndWithStatusOneAndNameTheFile) {
  ScratchDir dir;
  fs::copy_file(DATA + "/sample_games.pgn", dir.file("games.pgn"));
  write_file(dir.file("s.epd"), "6k1/5ppp/8/8/8/8/8/R5K1 w - - bm Ra8#; ce 20; gr 1.0;\n");
  write_file(dir.file("junk.epd"), "this line holds no position at all; ce 5;\n\n");
  write_file(dir.file("junk.bin"), "older records");
  // A full disk, reached through a link: a tool that renamed over its
  // output would replace the link, not the system's device.
  fs::create_symlink("/dev/full", dir.path / "full.out");
  const std::vector<std::string> before = folder_names(dir.path);
  const std::string full = "can't write full.out: No space left on device";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-mkbook", "missing.pgn"}, "can't open missing.pgn: No such file or directory"},
      {{"-epd2bin", "missing.epd"}, "can't open missing.epd: No such file or directory"},
      {{"-scan_pgn1", "missing.pgn"}, "can't open missing.pgn"},
      {{"-scan_pgn4", "missing.pgn"}, "can't open missing.pgn"},
      {{"-anepd", "missing.epd"}, "info string can't open missing.epd"},
      {{"-mktune1", "missing.epd"}, "info string can't open missing.epd"},
      {{"-mktune2", "missing.epd"}, "info string can't open missing.epd"},
      {{"-mkbook2", "missing.epd"}, "can't copy missing.epd to tmp_1.epd"},
      {{"-cfg", "missing.cfg", "-mkbook", "games.pgn"}, "can't open the options file missing.cfg"},
      {{"-epd2bin", "s.epd", "-o", "no/such/x.bin"}, "can't create no/such/x.bin: No such file or directory"},
      {{"-scan_pgn2", "games.pgn", "-o", "full.out"}, full},
      {{"-mkbook", "games.pgn", "full.out"}, full},
      {{"-epd2bin", "s.epd", "-o", "full.out"}, full},
      {{"-anepd", "s.epd", "-d", "1", "-o", "full.out"}, full},
      {{"-mktune1", "s.epd", "-d", "1", "-o", "full.out"}, full},
      {{"-epd2bin", "junk.epd"}, "no usable position in junk.epd: junk.bin left as it was"},
      {{"-mkbook2", "s.epd", "-side", "x.epd", "-work", "x.epd", "-d", "1"},
       "the -work file x.epd and the -side file x.epd are the same file"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    ToolRun r = run(dir, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, c.message)) << r.out;
    EXPECT_EQ(folder_names(dir.path), before);
  }
  EXPECT_EQ(read_file(dir.file("junk.bin")), "older records");
  EXPECT_TRUE(fs::is_symlink(dir.path / "full.out") && fs::is_character_file(dir.path / "full.out"));
}

// Under a file-size limit (ulimit -f) the writes fail: each tool says so,
// ends with status 1 and leaves the older file whole.
TEST(ToolsProcess, FileSizeLimitLeavesTheOlderFileWhole) {
  ScratchDir dir;
  prune_folder(dir);
  fs::copy_file(DATA + "/sample_games.pgn", dir.file("games.pgn"));  // a book of 3 entries, 48 bytes
  struct Case {
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {{"-epd2bin", "pos.epd"}, "pos.bin"},
      {{"-mkbook", "games.pgn", "book.bin"}, "book.bin"},
      {{"-cfg", "opts.txt", "-prune_nn", "recs.bin"}, "pruned.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    write_file(dir.file(c.output), "the older file");
    const std::vector<std::string> before = folder_names(dir.path);
    ToolRun r = run(dir, c.args, ToolProcess::Setup{40, false});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "can't write " + c.output + ": File too large")) << r.out;
    EXPECT_EQ(read_file(dir.file(c.output)), "the older file");
    EXPECT_EQ(folder_names(dir.path), before);
  }
  // Without the limit the same runs succeed.
  EXPECT_EQ(run(dir, {"-cfg", "opts.txt", "-prune_nn", "recs.bin"}).status, 0);
  EXPECT_EQ(fs::file_size(dir.file("pruned.bin")), 18u + 2u * (1572u * 1536u + 12296u));
}

// The pruned network never replaces the records it is made from, nor the
// network it is cut from.
TEST(ToolsProcess, PruneRefusesToReplaceItsInputs) {
  ScratchDir dir;
  prune_folder(dir);
  fs::copy_file(dir.file("recs.bin"), dir.file("pruned.bin"));
  const std::string records = read_file(dir.file("pruned.bin"));
  ToolRun r = run(dir, {"-cfg", "opts.txt", "-prune_nn", "pruned.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, "pruned.bin: the records and the pruned network are the same file")) << r.out;
  EXPECT_EQ(read_file(dir.file("pruned.bin")), records);

  fs::remove(dir.file("pruned.bin"));
  fs::create_hard_link(dir.file("wide.nn"), dir.file("pruned.bin"));
  write_file(dir.file("other.txt"), "NN_File = pruned.bin\n");
  const std::string network = read_file(dir.file("wide.nn"));
  r = run(dir, {"-cfg", "other.txt", "-prune_nn", "recs.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, "the network in use (NN_File) and the pruned network are the same file")) << r.out;
  EXPECT_EQ(read_file(dir.file("wide.nn")), network);
}

// A conversion ended by a signal, kill -9 included, leaves the older output
// as it was and no file of its own: while it writes, the new output has no
// name in the folder at all. (Where the file system has no unnamed files it
// writes in.bin.tmp, which kill -9 leaves for the next run to replace.)
TEST(ToolsProcess, KilledConversionLeavesNothingBehind) {
  signal(SIGPIPE, SIG_IGN);
  ScratchDir dir;
  const bool unnamed_here = platform::unnamed_files_available(dir.path.c_str());
  const std::vector<std::string> only_ours = {"in.bin", "in.epd"};
  const std::vector<std::string> with_temp = {"in.bin", "in.bin.tmp", "in.epd"};
  // More lines than the converter buffers (65536), so that it has written
  // records when the signal comes.
  const std::string lines = scored_lines(70000);
  for (int sig : {SIGKILL, SIGINT, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig);
    fs::remove(dir.file("in.epd"));
    ASSERT_EQ(mkfifo(dir.file("in.epd").c_str(), 0600), 0);
    write_file(dir.file("in.bin"), "older records");
    ToolProcess p({"-epd2bin", "in.epd"}, dir.path.string());
    PipeInput in;
    ASSERT_TRUE(in.open(dir.file("in.epd"), kTimeout));
    ASSERT_TRUE(in.write(lines));
    EXPECT_EQ(folder_names(dir.path), unnamed_here ? only_ours : with_temp);
    p.signal(sig);
    EXPECT_EQ(p.wait(kTimeout), 128 + sig);
    EXPECT_EQ(folder_names(dir.path), unnamed_here || sig != SIGKILL ? only_ours : with_temp);
    EXPECT_EQ(read_file(dir.file("in.bin")), "older records");
  }
}

// The searching modes end in order on Ctrl-C, SIGTERM or a closed output
// pipe: the search under way stops, the positions finished before it are
// written, and the status says which signal ended the run.
TEST(ToolsProcess, StopSignalsKeepTheFinishedSearches) {
  signal(SIGPIPE, SIG_IGN);
  const std::string mate = "6k1/5ppp/8/8/8/8/8/R5K1 w - - bm Ra8#; ce 20; gr 1.0;\n";
  const std::string quiet = START + " ce 20; gr 0.5;\n";
  const std::vector<std::string> suite = {"-anepd", "in.epd", "-d", "2", "-noise", "0", "-o", "out.epd"};
  struct Case {
    std::vector<std::string> args;
    std::string first;   // the line the run finishes
    std::string finished;  // what the tool prints once it has
    int sig;             // SIGPIPE: the reader of the output ends
  } cases[] = {
      {suite, mate, "move= ", SIGINT},
      {suite, mate, "move= ", SIGPIPE},
      {{"-mktune1", "in.epd", "-d", "2", "-o", "out.epd"}, quiet, " n= 0", SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sig);
    ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.file("in.epd").c_str(), 0600), 0);
    write_file(dir.file("out.epd"), "an older result\n");
    ToolProcess p(c.args, dir.path.string());
    PipeInput in;
    ASSERT_TRUE(in.open(dir.file("in.epd"), kTimeout));
    ASSERT_TRUE(in.write(one_read(c.first)));
    ASSERT_TRUE(p.wait_for(c.finished, kTimeout)) << p.out;
    if (c.sig == SIGPIPE) {
      // The next position's output finds no reader.
      p.close_output();
      ASSERT_TRUE(in.write(one_read(c.first)));
    } else {
      p.signal(c.sig);
    }
    EXPECT_EQ(p.wait(kTimeout), 128 + c.sig) << p.out;
    EXPECT_EQ(read_lines(dir.file("out.epd")).size(), 1u);
    EXPECT_FALSE(contains(read_file(dir.file("out.epd")), "older")) << read_file(dir.file("out.epd"));
    EXPECT_EQ(folder_names(dir.path), (std::vector<std::string>{"in.epd", "out.epd"}));
  }
}
