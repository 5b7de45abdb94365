// The network as the built engine loads it: at start-up from the NN_File an
// options file names, through setoption while the engine runs, and in the
// pruning mode.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../eval/eval_test_util.h"
#include "../eval/nn_test_util.h"
#include "engine_process.h"
#include "tools/training_data.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

constexpr int kTimeout = 20000;  // ms

// Each test gets a directory named after itself, so files of one test are not picked up by
// another. It has to be constructed inside a running test, because current_test_info() is null
// elsewhere.
struct Folder {
  fs::path path;
  Folder() {
    path = fs::path(nn_test::temp_path("process_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(path);
  }
  std::string file(const std::string& name, const std::vector<uint8_t>& bytes) const {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before an engine can open it.
    std::ofstream(path / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return name;
  }
  std::string text(const std::string& name, const std::string& content) const {
    std::ofstream(path / name) << content;
    return name;
  }
};

std::vector<uint8_t> network_bytes(const nn_test::NetSpec& s) { return nn_test::image(s, nn_test::file_values(s)); }

// Runs the engine with its input closed and collects every line.
int run(const std::vector<std::string>& switches, const Folder& dir, Lines& lines) {
  // Lines are appended to what the caller passes in, so a second run with the same vector needs a
  // clear() first. The switches name files without a path, and the folder goes to the process
  // along with them.
  std::vector<std::string> a{ORVEX_BINARY};
  a.insert(a.end(), switches.begin(), switches.end());
  EngineProcess p(a, dir.path.string());
  p.close_input();
  std::string line;
  while (p.read_line(line, kTimeout)) lines.push_back(line);
  return p.wait_exit(kTimeout);
}

bool has(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// rfind with position 0 matches only at the start of the line, for messages whose tail varies.
bool has_prefix(const Lines& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

TEST(ProtocolNetwork, StartUpEndsWithStatusOneWithoutAUsableNetwork) {
  Folder dir;
  nn_test::NetSpec good;
  std::vector<uint8_t> bytes = network_bytes(good);
  dir.file("good.nn", bytes);
  // The first 1000 bytes of a valid image, so the file opens but its values are cut off.
  dir.file("short.nn", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 1000));
  struct Case {
    const char* nn_file;
    int status;
    const char* line;
  } cases[] = {
      {"missing.nn", 1, "info string can't open missing.nn"},
      {"short.nn", 1, "info string short.nn is not a usable network file: the file ends before its values"},
      {"good.nn", 0, "info string loaded good.nn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nn_file);
    // Opening the file truncates it, so each case replaces the options of the one before.
    dir.text("opts.txt", std::string("NN_File = ") + c.nn_file + "\n");
    Lines lines;
    EXPECT_EQ(run({"-cfg", "opts.txt", "-mkconfig"}, dir, lines), c.status);
    EXPECT_TRUE(has(lines, c.line));
    // At start-up there is no earlier network to keep, and a named file that fails must not be
    // covered up by the embedded one.
    EXPECT_FALSE(has_prefix(lines, "info string keeping"));
    EXPECT_FALSE(has(lines, "info string loaded embedded network"));
  }
}

TEST(ProtocolNetwork, SetOptionKeepsTheNetworkWhenTheNewOneFails) {
  Folder dir;
  dir.file("good.nn", network_bytes(nn_test::NetSpec{}));
  EngineProcess p({ORVEX_BINARY}, dir.path.string());
  Lines seen;
  // Waiting for this line also collects the start-up output, which shows the embedded network in
  // use before any option is sent.
  ASSERT_TRUE(p.wait_for("info string et=", kTimeout, &seen));
  EXPECT_TRUE(has(seen, "info string loaded embedded network"));

  // The isready acts as a fence: whatever the option prints arrives before readyok, so the reply
  // is complete without a fixed delay.
  auto reply_to = [&](const std::string& line) {
    p.send(line);
    p.send("isready");
    Lines reply;
    EXPECT_TRUE(p.wait_for("readyok", kTimeout, &reply));
    return reply;
  };
  Lines r = reply_to("setoption name NN_File value missing.nn");
  EXPECT_TRUE(has(r, "info string NN_File set to 'missing.nn'"));
  EXPECT_TRUE(has(r, "info string can't open missing.nn"));
  EXPECT_TRUE(has(r, "info string keeping the network loaded from embedded"));
  // A search after the failed load shows that the kept network still works, not just that the
  // message was printed.
  p.send("position startpos moves e2e4");
  p.send("go depth 4");
  EXPECT_TRUE(p.wait_for("bestmove ", kTimeout));

  r = reply_to("setoption name NN_File value good.nn");
  EXPECT_TRUE(has(r, "info string loaded good.nn"));
  p.send("go depth 4");
  EXPECT_TRUE(p.wait_for("bestmove ", kTimeout));
  // With the network switched off, a search must still end in a move.
  r = reply_to("setoption name Use_NN_eval value false");
  EXPECT_TRUE(has(r, "info string Use_NN_eval set to 0"));
  p.send("go depth 4");
  EXPECT_TRUE(p.wait_for("bestmove ", kTimeout));
  p.send("quit");
  EXPECT_EQ(p.wait_exit(kTimeout), 0);
}

TEST(ProtocolNetwork, PruneModeReadsTheNamedRecordsAndWritesPrunedBin) {
  Folder dir;
  nn_test::NetSpec wide;
  wide.hidden1 = 1600;
  dir.file("wide.nn", network_bytes(wide));
  dir.text("opts.txt", "NN_File = wide.nn\n");

  // The records are packed in this process from three positions, while the engine under test runs
  // separately and sees only the file.
  auto t = eval_test::make_thread_without_network_check();
  std::vector<uint8_t> records;
  for (const char* fen : {START_FEN, "r1bqk2r/pp1n1ppp/2pbpn2/3p4/2PP4/2N1PN2/PPQ2PPP/R1B1KB1R w KQkq -",
                          "8/5pk1/6p1/8/3K4/8/5PP1/8 w - -"}) {
    eval_test::load(*t, fen);
    TrainingRecord rec;
    pack_training_record(t->position, 0, 0, 0, rec);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&rec);
    // The file is the raw bytes of the records back to back with no header, so three positions
    // give the count of 3 expected below.
    records.insert(records.end(), b, b + sizeof(rec));
  }
  dir.file("games.bin", records);

  Lines lines;
  // Without a file name the mode falls back to recent.bin, which this folder lacks, so it ends
  // with status 1 and writes nothing.
  EXPECT_EQ(run({"-cfg", "opts.txt", "-prune_nn"}, dir, lines), 1);
  EXPECT_TRUE(has_prefix(lines, "can't open recent.bin")) << "the default record file";
  EXPECT_FALSE(fs::exists(dir.path / "pruned.bin"));

  lines.clear();
  EXPECT_EQ(run({"-cfg", "opts.txt", "-prune_nn", "games.bin"}, dir, lines), 0);
  EXPECT_TRUE(has(lines, "read 3 positions from games.bin."));
  ASSERT_TRUE(fs::exists(dir.path / "pruned.bin"));
  // Works out to 18 + 2 * (2414592 + 12296) = 4853794 bytes, so a missing or extra value fails the
  // test.
  EXPECT_EQ(fs::file_size(dir.path / "pruned.bin"), 18u + 2u * (1572u * 1536u + 12296u));
}

}  // namespace
