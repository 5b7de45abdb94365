// The compact game format: games survive a round trip whatever they hold
// (odd starts, castling, en passant, promotions, unscored and mate-scored
// positions, a last move not played), damaged or cut bytes are told apart,
// records convert to games and back byte for byte, and a game's training
// positions follow self-play's rules.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "../board/board_test_util.h"
#include "tools/game_records.h"

namespace fs = std::filesystem;

namespace {

// A random legal game from fen with random scores; `plies` at most.
GameRecord random_game(TestBoard& b, const char* fen, std::mt19937& rng, int plies) {
  GameRecord g;
  b.set(fen);
  g.standard_start = !strcmp(fen, START_FEN);
  if (!g.standard_start) {
    TrainingRecord rec;
    pack_training_record(b.pos(), 0, 0, 0, rec);
    memcpy(g.start, &rec, 34);
  }
  g.static_scores = rng() % 2;
  g.white_result = static_cast<int>(rng() % 3) - 1;
  g.start_ply = static_cast<int>(rng() % 40);
  int first_scored = static_cast<int>(rng() % 10);
  int previous = 0;
  for (int i = 0; i < plies; ++i) {
    std::vector<Move> legal = b.legal_moves();
    if (legal.empty()) break;
    GameEntry e;
    // Promotions and captures first when there are any, so they show up.
    e.move = legal[rng() % legal.size()];
    for (Move m : legal)
      if ((move_flags(m) & 0xC0) && rng() % 2) e.move = m;
    if (i >= first_scored && rng() % 8 != 0) {
      e.scored = true;
      int kind = static_cast<int>(rng() % 20);
      e.score = static_cast<int16_t>(kind == 0 ? 9990 - static_cast<int>(rng() % 40)
                                     : kind == 1 ? -30000 : -previous + static_cast<int>(rng() % 81) - 40);
      e.static_score = static_cast<int16_t>(static_cast<int>(rng() % 4001) - 2000);
      previous = e.score;
    }
    g.entries.push_back(e);
    make_move(b.pos(), e.move);
    b.t().history_count = 0;
  }
  if (!g.entries.empty() && rng() % 3 == 0) g.last_not_played = true;
  return g;
}

void expect_same_game(const GameRecord& a, const GameRecord& b) {
  EXPECT_EQ(a.standard_start, b.standard_start);
  if (!a.standard_start) {
    EXPECT_EQ(0, memcmp(a.start, b.start, 34));
  }
  EXPECT_EQ(a.has_result_score, b.has_result_score);
  if (a.has_result_score) {
    EXPECT_EQ(a.result_score, b.result_score);
  } else {
    EXPECT_EQ(a.white_result, b.white_result);
  }
  EXPECT_EQ(a.static_scores, b.static_scores);
  EXPECT_EQ(a.last_not_played, b.last_not_played);
  EXPECT_EQ(a.start_ply, b.start_ply);
  ASSERT_EQ(a.entries.size(), b.entries.size());
  for (size_t i = 0; i < a.entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a.entries[i].move, b.entries[i].move);
    EXPECT_EQ(a.entries[i].scored, b.entries[i].scored);
    if (a.entries[i].scored) {
      EXPECT_EQ(a.entries[i].score, b.entries[i].score);
      if (a.static_scores) {
        EXPECT_EQ(a.entries[i].static_score, b.entries[i].static_score);
      }
    }
  }
}

const char* const starts[] = {
    START_FEN,
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",  // castling both ways
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",                              // en passant chances
    "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1",                               // promotions on both sides
    "rnbqkbnr/pp1ppppp/8/2pP4/8/8/PPP1PPPP/RNBQKBNR w KQkq c6 0 2",          // an en-passant square
};

TEST(GameRecords, RandomGamesSurviveARoundTrip) {
  TestBoard b, scratch;
  std::mt19937 rng(2024);
  std::vector<uint8_t> file;
  std::vector<GameRecord> games;
  for (int round = 0; round < 60; ++round) {
    const char* fen = starts[round % (sizeof(starts) / sizeof(starts[0]))];
    GameRecord g = random_game(b, fen, rng, 20 + round * 3);
    if (round % 7 == 3) {
      g.has_result_score = true;
      g.result_score = static_cast<int16_t>(static_cast<int>(rng() % 3001) - 1500);
    }
    ASSERT_TRUE(encode_game(g, scratch.pos(), file)) << round;
    games.push_back(g);
  }
  // A one-position game without a move, as a record becomes.
  GameRecord single;
  single.standard_start = false;
  b.set(starts[1]);
  TrainingRecord rec;
  pack_training_record(b.pos(), 0, 0, 0, rec);
  memcpy(single.start, &rec, 34);
  single.entries.push_back(GameEntry{MOVE_NONE, true, 57, 0});
  ASSERT_TRUE(encode_game(single, scratch.pos(), file));
  games.push_back(single);

  size_t at = 0;
  for (const GameRecord& g : games) {
    GameRecord back;
    long used = decode_game(file.data() + at, file.size() - at, scratch.pos(), back);
    ASSERT_GT(used, 0);
    expect_same_game(g, back);
    at += static_cast<size_t>(used);
  }
  EXPECT_EQ(at, file.size());
}

TEST(GameRecords, CutAndDamagedBytesAreToldApart) {
  TestBoard b, scratch;
  std::mt19937 rng(7);
  GameRecord g = random_game(b, START_FEN, rng, 60);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(encode_game(g, scratch.pos(), bytes));
  GameRecord out;
  // Every cut is "more bytes needed", never a game.
  for (size_t n = 0; n < bytes.size(); ++n) EXPECT_EQ(decode_game(bytes.data(), n, scratch.pos(), out), 0) << n;
  // Any changed byte is caught (checksum, marker, flags or a move index).
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::vector<uint8_t> bad = bytes;
    bad[i] ^= 0x5A;
    EXPECT_NE(decode_game(bad.data(), bad.size(), scratch.pos(), out), static_cast<long>(bytes.size())) << i;
  }
  // An illegal move is refused when encoding, and only the last entry may
  // go without a move.
  GameRecord illegal = g;
  illegal.entries[3].move = make_move_code(0, 63);
  std::vector<uint8_t> none;
  EXPECT_FALSE(encode_game(illegal, scratch.pos(), none));
  GameRecord hole = g;
  hole.entries[2].move = MOVE_NONE;
  EXPECT_FALSE(encode_game(hole, scratch.pos(), none));
  EXPECT_TRUE(none.empty());
}

TEST(GameRecords, RecordsBecomeGamesAndComeBackByteForByte) {
  TestBoard b, scratch;
  std::vector<TrainingRecord> recs;
  const char* fens[] = {starts[1], starts[3], starts[4], "4k3/8/8/8/8/8/8/4K2R w K - 0 1"};
  int16_t results[] = {1919, -1919, 0, 733};
  for (int i = 0; i < 4; ++i) {
    b.set(fens[i]);
    TrainingRecord r;
    pack_training_record(b.pos(), results[i], -250 + 100 * i, 1999 - i, r);
    recs.push_back(r);
  }
  // An en-passant byte no capture can use stays as it was stored.
  recs[2].ep_square = 40;
  RecordFilter all;
  all.selfplay_rules = false;
  for (const TrainingRecord& r : recs) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(encode_game(game_from_record(r), scratch.pos(), bytes));
    GameRecord g;
    ASSERT_GT(decode_game(bytes.data(), bytes.size(), scratch.pos(), g), 0);
    std::vector<TrainingRecord> back;
    ASSERT_TRUE(game_training_records(g, all, scratch.pos(), back));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(0, memcmp(&back[0], &r, sizeof(r)));
  }
}

TEST(GameRecords, TrainingPositionsFollowSelfPlayRules) {
  TestBoard b, scratch;
  // 1. e4 d5 2. exd5 Qxd5 3. Nc3 Qe5+ 4. Be2: a capture, a check, a mate
  // score and the opening plies.
  const char* line[] = {"e2e4", "d7d5", "e4d5", "d8d5", "b1c3", "d5e5", "f1e2", "e5c3"};
  GameRecord g;
  g.white_result = 1;
  int16_t scores[] = {0, 0, 30, -35, 40, -50, 60, -9500};
  for (int i = 0; i < 8; ++i) {
    GameEntry e;
    e.move = b.find(line[i]);
    ASSERT_NE(e.move, MOVE_NONE) << line[i];
    e.scored = i >= 2;
    e.score = scores[i];
    g.entries.push_back(e);
    make_move(b.pos(), e.move);
  }
  std::vector<TrainingRecord> recs;
  ASSERT_TRUE(game_training_records(g, RecordFilter(), scratch.pos(), recs));
  // Kept: ply 4 (Nc3, +40) and ply 5 (Qe5+, a quiet move, -50). Plies 0-1
  // have no score, plies 2-3 play captures, ply 6 is in check, ply 7 has a
  // mate score.
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].ce, 40);
  EXPECT_EQ(recs[0].result, TRAINING_RESULT_WIN);
  EXPECT_EQ(recs[1].ce, -50);
  EXPECT_EQ(recs[1].result, -TRAINING_RESULT_WIN);  // black to move in a game white won

  RecordFilter late;
  late.min_ply = 5;
  recs.clear();
  ASSERT_TRUE(game_training_records(g, late, scratch.pos(), recs));
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].ce, -50);

  // Nc3 at +40 is followed two plies later by white's +60: no fall. Black's
  // -50 before a mate-scored -9500 is a fall of more than 100: two copies.
  RecordFilter hard;
  hard.hard_copies = 2;
  recs.clear();
  ASSERT_TRUE(game_training_records(g, hard, scratch.pos(), recs));
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[1].ce, -50);
  EXPECT_EQ(recs[2].ce, -50);

  // Look-ahead labels: half the mover's own next score (a mate found later
  // counts as 2000).
  RecordFilter ahead;
  ahead.td_moves = 1;
  ahead.td_weight = 0.5f;
  recs.clear();
  ASSERT_TRUE(game_training_records(g, ahead, scratch.pos(), recs));
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].ce, 50);     // (40 + 60) / 2
  EXPECT_EQ(recs[1].ce, -1025);  // (-50 - 2000) / 2
}

TEST(GameRecords, TheFileReaderStopsAtACutGameAndSaysSo) {
  TestBoard b, scratch;
  std::mt19937 rng(99);
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(encode_game(random_game(b, START_FEN, rng, 80), scratch.pos(), bytes));
  size_t whole = bytes.size();
  ASSERT_TRUE(encode_game(random_game(b, START_FEN, rng, 80), scratch.pos(), bytes));
  bytes.resize(whole + 17);
  fs::path path = fs::temp_directory_path() / ("orvex_games_" + std::to_string(std::random_device{}()) + ".games");
  FILE* f = fopen(path.string().c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  GameFileReader reader;
  ASSERT_TRUE(reader.open(path.string().c_str()));
  GameRecord g;
  int games = 0;
  while (reader.next(g)) ++games;
  EXPECT_EQ(games, 3);
  EXPECT_EQ(reader.offset(), whole);
  EXPECT_NE(reader.error().find("middle of a game"), std::string::npos) << reader.error();
  fs::remove(path);
}

}  // namespace
