// The training program as a user runs it: which checkpoints a run keeps,
// what a resumed run says about switches its checkpoint overrides, a
// network widened at the start of a run, outputs that would destroy an
// input, words outside the switches, a network file rescaled by export,
// checkpoints averaged, held-out games that never train and the score
// factor.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "training/dataset.h"
#include "training/export.h"
#include "training/model.h"
#include "training_fixture.h"

namespace fs = std::filesystem;

namespace {

struct Scratch : TestFolder {
  Scratch() : TestFolder("orvex_train_", true) {}
};

// Runs the training program; returns its exit status and its output.
int run(const std::string& args, std::string* output = nullptr) {
  std::string log = (fs::temp_directory_path() / ("orvex_train_out_" + std::to_string(std::random_device{}()))).string();
  int rc = std::system((std::string(ORVEX_TRAIN_BINARY) + " " + args + " > " + log + " 2>&1").c_str());
  if (output) {
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    *output = ss.str();
  }
  fs::remove(log);
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string write_records(const Scratch& dir, const char* name, int count) {
  std::vector<TrainingRecord> recs = material_records(count);
  std::string path = dir / name;
  FILE* f = fopen(path.c_str(), "wb");
  write_training_records(f, recs.data(), recs.size());
  fclose(f);
  return path;
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(TrainingCommand, KeepsTheNewestAndTheBestCheckpoint) {
  Scratch dir;
  std::string data = write_records(dir, "d.bin", 400);
  std::string common = "train --data " + data + " --hidden 32 --threads 2 --batch 64 --validation 200 --epochs 3";
  ASSERT_EQ(run(common + " --out " + (dir / "a")), 0);
  EXPECT_EQ(names_in(dir / "a"), (std::set<std::string>{"latest.ckpt", "best.ckpt", "best.txt"}));
  ASSERT_EQ(run(common + " --keep 2 --out " + (dir / "b")), 0);
  EXPECT_EQ(names_in(dir / "b"),
            (std::set<std::string>{"latest.ckpt", "best.ckpt", "best.txt", "epoch-002.ckpt", "epoch-003.ckpt"}));
}

TEST(TrainingCommand, AResumedRunSaysWhatItsCheckpointOverrides) {
  Scratch dir;
  std::string data = write_records(dir, "d.bin", 300);
  std::string base = "train --data " + data + " --threads 2 --batch 64 --out " + (dir / "ck");
  ASSERT_EQ(run(base + " --hidden 32 --lambda 0.5 --epochs 1"), 0);
  std::string out;
  ASSERT_EQ(run(base + " --hidden 32 --lambda 0.9 --lr 0.01 --epochs 2", &out), 0);
  EXPECT_NE(out.find("--lambda 0.9 differs from the checkpoint's 0.5: using 0.5"), std::string::npos) << out;
  EXPECT_NE(out.find("--lr 0.01 differs from the checkpoint's 0.001: using 0.001"), std::string::npos) << out;
  EXPECT_NE(out.find("resuming from"), std::string::npos) << out;
  // Another width cannot continue: refused, the checkpoint kept.
  std::string before;
  {
    std::ifstream in(dir / "ck/latest.ckpt", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    before = ss.str();
  }
  EXPECT_EQ(run(base + " --hidden 64 --epochs 3", &out), 1);
  EXPECT_NE(out.find("--fresh"), std::string::npos) << out;
  std::ifstream in(dir / "ck/latest.ckpt", std::ios::binary);
  std::stringstream after;
  after << in.rdbuf();
  EXPECT_EQ(after.str(), before);
}

// --init with a wider --hidden widens the network: the run starts from the
// same validation loss as without it and its checkpoint has the new width;
// a narrower one is refused before anything is written.
TEST(TrainingCommand, InitWithAWiderHiddenWidensTheNetwork) {
  Scratch dir;
  std::string data = write_records(dir, "d.bin", 300);
  std::string common = "train --data " + data + " --threads 1 --batch 64 --epochs 1";
  ASSERT_EQ(run(common + " --hidden 64 --out " + (dir / "a")), 0);
  std::string a = dir / "a.nn";
  ASSERT_EQ(run("export --checkpoint " + (dir / "a/latest.ckpt") + " --out " + a), 0);
  std::string plain, wide;
  ASSERT_EQ(run(common + " --init " + a + " --out " + (dir / "p"), &plain), 0) << plain;
  ASSERT_EQ(run(common + " --init " + a + " --hidden 128 --out " + (dir / "w"), &wide), 0) << wide;
  EXPECT_NE(wide.find("widened to 128 units"), std::string::npos) << wide;
  auto epoch0 = [](const std::string& out) {
    size_t at = out.find("epoch   0");
    return at == std::string::npos ? std::string("none") : out.substr(at, out.find('\n', at) - at);
  };
  EXPECT_NE(epoch0(plain), "none") << plain;
  EXPECT_EQ(epoch0(wide), epoch0(plain));
  Model m;
  TrainState s;
  ASSERT_TRUE(load_checkpoint(dir / "w/latest.ckpt", m, s));
  EXPECT_EQ(m.hidden, 128);
  ASSERT_TRUE(load_checkpoint(dir / "p/latest.ckpt", m, s));
  EXPECT_EQ(m.hidden, 64);

  std::string out;
  EXPECT_EQ(run(common + " --init " + a + " --hidden 32 --out " + (dir / "n"), &out), 1) << out;
  EXPECT_NE(out.find("narrower"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dir / "n/latest.ckpt"));
}

TEST(TrainingCommand, OutputsThatAreInputsAreRefused) {
  Scratch dir;
  std::string data = write_records(dir, "d.bin", 200);
  ASSERT_EQ(run("train --data " + data + " --hidden 32 --threads 1 --batch 64 --epochs 1 --out " + (dir / "ck")), 0);
  std::string ckpt = dir / "ck/latest.ckpt";
  uintmax_t ckpt_size = fs::file_size(ckpt);
  std::string pgn = dir / "g.pgn";
  std::ofstream(pgn) << "[Result \"1-0\"]\n\n1. e4 {+0.30/5} e5 {-0.20/5} 1-0\n";
  struct Case {
    std::string args, file;
    uintmax_t size;
  } cases[] = {
      {"export --checkpoint " + ckpt + " --out " + ckpt, ckpt, ckpt_size},
      // The same file by another name.
      {"export --checkpoint " + ckpt + " --out " + (dir / "ck/../ck/latest.ckpt"), ckpt, ckpt_size},
      {"export --checkpoint " + ckpt + " --out " + data + " --data " + data, data, fs::file_size(data)},
      {"pgn2bin --pgn " + pgn + " --out " + pgn, pgn, fs::file_size(pgn)},
      {"convert --in " + data + " --out " + data, data, fs::file_size(data)},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(run(c.args, &out), 1) << c.args << "\n" << out;
    EXPECT_EQ(fs::file_size(c.file), c.size) << c.args;
  }
  // An output that is not an input is written whole and nothing else stays.
  ASSERT_EQ(run("pgn2bin --pgn " + pgn + " --out " + (dir / "g.bin")), 0);
  EXPECT_EQ(fs::file_size(dir / "g.bin"), 2 * sizeof(TrainingRecord));
  for (const auto& e : fs::directory_iterator(dir.path))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

// A word that belongs to no switch is a mistake in the command (a second
// folder after one --data, say): refused before anything runs.
TEST(TrainingCommand, WordsOutsideTheSwitchesAreRefused) {
  Scratch dir;
  std::string data = write_records(dir, "d.bin", 100);
  std::string other = write_records(dir, "e.bin", 100);
  for (const std::string& args :
       {"train --data " + data + " " + other + " --hidden 32 --threads 1 --epochs 1 --out " + (dir / "ck"),
        "convert --in " + data + " --out " + (dir / "x.games") + " stray",
        "info " + data + " " + other}) {
    std::string out;
    EXPECT_EQ(run(args, &out), 1) << args << "\n" << out;
    EXPECT_NE(out.find("unexpected word"), std::string::npos) << args << "\n" << out;
  }
  EXPECT_FALSE(fs::exists(dir / "ck"));
  EXPECT_FALSE(fs::exists(dir / "x.games"));
}

TEST(TrainingCommand, ExportRescalesTheOutputLayerOfANetworkFile) {
  Scratch dir;
  std::string data = write_records(dir, "d.bin", 200);
  ASSERT_EQ(run("train --data " + data + " --hidden 32 --threads 1 --batch 64 --epochs 1 --out " + (dir / "ck")), 0);
  std::string a = dir / "a.nn";
  ASSERT_EQ(run("export --checkpoint " + (dir / "ck/best.ckpt") + " --out " + a), 0);
  std::string out;
  ASSERT_EQ(run("export --net " + a + " --out " + (dir / "b.nn") + " --output-scale 2 --id 9", &out), 0) << out;
  EXPECT_NE(out.find("output layer scaled by 2"), std::string::npos) << out;
  ASSERT_EQ(run("export --net " + a + " --out " + (dir / "c.nn")), 0);

  QuantNet na, nb, nc;
  std::string error;
  ASSERT_TRUE(read_network_file(a, na, error)) << error;
  ASSERT_TRUE(read_network_file(dir / "b.nn", nb, error)) << error;
  ASSERT_TRUE(read_network_file(dir / "c.nn", nc, error)) << error;
  // The first layer is untouched, the output rows doubled to the grid; at
  // factor 1 the file loads to the same network.
  EXPECT_EQ(nb.w1, na.w1);
  EXPECT_EQ(nb.bias1, na.bias1);
  ASSERT_EQ(nb.w2.size(), na.w2.size());
  int nonzero = 0;
  for (size_t i = 0; i < na.w2.size(); ++i) {
    ASSERT_EQ(nb.w2[i], 2 * na.w2[i]) << i;
    nonzero += na.w2[i] != 0;
  }
  EXPECT_GT(nonzero, 0);
  EXPECT_EQ(nc.w1, na.w1);
  EXPECT_EQ(nc.w2, na.w2);
  std::ifstream b(dir / "b.nn", std::ios::binary);
  int16_t id = 0;
  b.read(reinterpret_cast<char*>(&id), sizeof(id));
  EXPECT_EQ(id, 9);

  // Refused, nothing written: the source as the output, scales out of
  // range or not numbers, both sources or neither.
  uintmax_t size = fs::file_size(a);
  for (const std::string& args :
       {"export --net " + a + " --out " + a + " --output-scale 1.1",
        "export --net " + a + " --out " + (dir / "d.nn") + " --output-scale 0",
        "export --net " + a + " --out " + (dir / "d.nn") + " --output-scale 5",
        "export --net " + a + " --out " + (dir / "d.nn") + " --output-scale x",
        "export --net " + a + " --checkpoint " + (dir / "ck/best.ckpt") + " --out " + (dir / "d.nn"),
        "export --out " + (dir / "d.nn")}) {
    EXPECT_EQ(run(args, &out), 1) << args << "\n" << out;
    EXPECT_FALSE(fs::exists(dir / "d.nn")) << args;
  }
  EXPECT_EQ(fs::file_size(a), size);
}

// Two runs of one shape average weight by weight into a checkpoint that
// exports like any other; mismatched or missing inputs and an output that is
// one of them are refused with nothing written.
TEST(TrainingCommand, AverageIsTheMeanOfTheCheckpoints) {
  Scratch dir;
  std::string data = write_records(dir, "d.bin", 200);
  std::string common = "train --data " + data + " --threads 1 --batch 64 --epochs 1";
  ASSERT_EQ(run(common + " --hidden 32 --seed 1 --out " + (dir / "a")), 0);
  ASSERT_EQ(run(common + " --hidden 32 --seed 2 --out " + (dir / "b")), 0);
  ASSERT_EQ(run(common + " --hidden 64 --out " + (dir / "c")), 0);
  std::string a = dir / "a/latest.ckpt", b = dir / "b/latest.ckpt", mean = dir / "mean.ckpt";
  std::string out;
  ASSERT_EQ(run("average --checkpoint " + a + " --checkpoint " + b + " --out " + mean, &out), 0) << out;

  Model ma, mb, mm;
  TrainState sa, sb, sm;
  ASSERT_TRUE(load_checkpoint(a, ma, sa));
  ASSERT_TRUE(load_checkpoint(b, mb, sb));
  ASSERT_TRUE(load_checkpoint(mean, mm, sm));
  ASSERT_EQ(mm.hidden, 32);
  ASSERT_NE(ma.w1, mb.w1);
  for (size_t i = 0; i < mm.w1.size(); ++i) ASSERT_FLOAT_EQ(mm.w1[i], (ma.w1[i] + mb.w1[i]) / 2) << i;
  for (size_t i = 0; i < mm.w2.size(); ++i) ASSERT_FLOAT_EQ(mm.w2[i], (ma.w2[i] + mb.w2[i]) / 2) << i;
  EXPECT_FLOAT_EQ(mm.bias1, (ma.bias1 + mb.bias1) / 2);
  EXPECT_TRUE(sm.m_w1.empty());  // no optimiser state: it belonged to one run
  EXPECT_EQ(sm.step, 0);
  ASSERT_EQ(run("export --checkpoint " + mean + " --out " + (dir / "mean.nn"), &out), 0) << out;

  uintmax_t size_a = fs::file_size(a);
  for (const std::string& args : {"average --checkpoint " + a + " --checkpoint " + (dir / "c/latest.ckpt") +
                                      " --out " + (dir / "x.ckpt"),
                                  "average --checkpoint " + a + " --out " + (dir / "x.ckpt"),
                                  "average --checkpoint " + a + " --checkpoint " + (dir / "none.ckpt") +
                                      " --out " + (dir / "x.ckpt"),
                                  "average --checkpoint " + a + " --checkpoint " + b + " --out " + a}) {
    EXPECT_EQ(run(args, &out), 1) << args << "\n" << out;
    EXPECT_FALSE(fs::exists(dir / "x.ckpt")) << args;
  }
  EXPECT_EQ(fs::file_size(a), size_a);
  ASSERT_TRUE(load_checkpoint(a, mm, sm));
  EXPECT_EQ(mm.w1, ma.w1);
}

TEST(TrainingCommand, RecordsAndGamesConvertBothWays) {
  Scratch dir;
  std::string data = write_records(dir, "d.bin", 150);
  ASSERT_EQ(run("convert --in " + data + " --out " + (dir / "d.games")), 0);
  ASSERT_EQ(run("convert --in " + (dir / "d.games") + " --out " + (dir / "back.bin")), 0);
  std::ifstream a(data, std::ios::binary), b(dir / "back.bin", std::ios::binary);
  std::stringstream sa, sb;
  sa << a.rdbuf();
  sb << b.rdbuf();
  EXPECT_EQ(sa.str(), sb.str());
  std::string out;
  ASSERT_EQ(run("info " + (dir / "d.games"), &out), 0);
  EXPECT_NE(out.find("150 games"), std::string::npos) << out;
}

TEST(TrainingDataset, HeldOutGamesNeverTrain) {
  Scratch dir;
  // Random games with scores, each position unique to its game.
  TestBoard b, scratch;
  std::mt19937 rng(5);
  std::vector<uint8_t> bytes;
  std::vector<GameRecord> games;
  for (int g = 0; g < 120; ++g) {
    GameRecord game;
    game.white_result = static_cast<int>(rng() % 3) - 1;
    b.set(START_FEN);
    for (int i = 0; i < 40; ++i) {
      std::vector<Move> legal = b.legal_moves();
      if (legal.empty()) break;
      GameEntry e;
      e.move = legal[rng() % legal.size()];
      e.scored = i >= 8;
      e.score = static_cast<int16_t>(static_cast<int>(rng() % 200) - 100);
      game.entries.push_back(e);
      make_move(b.pos(), e.move);
      b.t().history_count = 0;
    }
    ASSERT_TRUE(encode_game(game, scratch.pos(), bytes));
    games.push_back(game);
  }
  std::string path = dir / "g.games";
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);

  DataOptions opt;
  opt.validation_permille = 250;
  opt.threads = 2;
  Dataset data;
  std::string error;
  ASSERT_TRUE(load_dataset({path}, opt, data, error)) << error;
  ASSERT_FALSE(data.validation.empty());
  EXPECT_EQ(data.games, 120);
  auto key = [](const TrainingRecord& r) { return std::string(reinterpret_cast<const char*>(&r), 34); };
  std::set<std::string> held, trained;
  for (const TrainingRecord& r : data.validation) held.insert(key(r));
  for (const TrainingRecord& r : data.train) trained.insert(key(r));
  int split = 0;
  for (const GameRecord& game : games) {
    std::vector<TrainingRecord> recs;
    game_training_records(game, RecordFilter(), scratch.pos(), recs);
    int in_held = 0, in_train = 0;
    for (const TrainingRecord& r : recs) {
      in_held += held.count(key(r)) > 0;
      in_train += trained.count(key(r)) > 0;
    }
    if (in_held && in_train) ++split;
  }
  EXPECT_EQ(split, 0);
  // A record file's games are found by their piece counts and held out whole too.
  std::vector<TrainingRecord> recs;
  for (const GameRecord& game : games) game_training_records(game, RecordFilter(), scratch.pos(), recs);
  std::vector<size_t> starts = record_game_starts(recs);
  EXPECT_GE(starts.size(), 100u);
  EXPECT_LE(starts.size(), 120u);
}

// The score factor scales the search score of every kept record after the
// score filter has chosen them: a record just inside the limit stays (scaled
// past it), one just outside is left out; the positions are untouched.
TEST(TrainingDataset, TheScoreFactorScalesScoresThatPassedTheFilter) {
  Scratch dir;
  std::vector<TrainingRecord> recs = material_records(60);
  ASSERT_GE(recs.size(), 40u);
  const int16_t scores[] = {0, 100, -100, 2900, -2900, 3100, -3100, 7};
  for (size_t i = 0; i < recs.size(); ++i) recs[i].ce = scores[i % 8];
  std::string path = dir / "d.bin";
  FILE* f = fopen(path.c_str(), "wb");
  write_training_records(f, recs.data(), recs.size());
  fclose(f);

  DataOptions opt;
  opt.validation_permille = 0;
  Dataset plain, scaled;
  std::string error;
  ASSERT_TRUE(load_dataset({path}, opt, plain, error)) << error;
  opt.score_factor = 1.15;
  ASSERT_TRUE(load_dataset({path}, opt, scaled, error)) << error;
  EXPECT_EQ(scaled.filtered, plain.filtered);
  ASSERT_EQ(scaled.train.size(), plain.train.size());
  std::multiset<int> got, want;
  for (size_t i = 0; i < plain.train.size(); ++i) {
    EXPECT_EQ(std::memcmp(&plain.train[i], &scaled.train[i], 34), 0) << i;
    got.insert(scaled.train[i].ce);
  }
  int64_t outside = 0;
  for (size_t i = 0; i < recs.size(); ++i) {
    int ce = scores[i % 8];
    if (std::abs(ce) > 3000) ++outside;
    else want.insert(static_cast<int>(std::lround(ce * 1.15)));
  }
  EXPECT_EQ(plain.filtered, outside);
  EXPECT_EQ(got, want);
  EXPECT_GT(got.count(3335), 0u);
}

}  // namespace
