// Geometry tables, bit helpers, slider lookups and the hash keys.

#include <random>

#include "board/attacks.h"
#include "board_test_util.h"

namespace {

Bitboard squares(std::initializer_list<const char*> names) {
  Bitboard b = 0;
  for (const char* n : names) b |= square_bit(sq(n));
  return b;
}

TEST(BoardTables, Geometry) {
  ensure_board_tables();
  EXPECT_EQ(between[sq("a1")][sq("h8")], squares({"b2", "c3", "d4", "e5", "f6", "g7"}));
  EXPECT_EQ(between[sq("h8")][sq("a1")], between[sq("a1")][sq("h8")]);
  EXPECT_EQ(between[sq("a1")][sq("b3")], 0u);  // not on a line
  EXPECT_EQ(between[sq("a1")][sq("a2")], 0u);  // adjacent
  EXPECT_EQ(between[sq("e4")][sq("e4")], 0u);
  EXPECT_EQ(between[sq("a1")][sq("a8")], squares({"a2", "a3", "a4", "a5", "a6", "a7"}));
  EXPECT_EQ(king_attacks[sq("a1")], squares({"a2", "b1", "b2"}));
  EXPECT_EQ(knight_attacks[sq("a1")], squares({"b3", "c2"}));
  EXPECT_EQ(popcount(knight_attacks[sq("e4")]), 8);
  // Pawn attacks exist for all squares: a white pawn "on" the first rank
  // attacks the second, one on the eighth attacks nothing.
  EXPECT_EQ(pawn_attacks[WHITE][sq("e1")], squares({"d2", "f2"}));
  EXPECT_EQ(pawn_attacks[WHITE][sq("e8")], 0u);
  EXPECT_EQ(pawn_attacks[BLACK][sq("a5")], squares({"b4"}));
  EXPECT_EQ(ray[DIR_NE][sq("f6")], squares({"g7", "h8"}));
  EXPECT_EQ(ray[DIR_SW][sq("c2")], squares({"b1"}));
  EXPECT_EQ(ray[DIR_W][sq("c2")], squares({"b2", "a2"}));
  EXPECT_EQ(rank_neighbours[sq("a4")], squares({"b4"}));
  EXPECT_EQ(rank_neighbours[sq("e4")], squares({"d4", "f4"}));
  for (int s = 0; s < 64; s++) {
    EXPECT_EQ(rook_pseudo[s], ray[DIR_N][s] | ray[DIR_S][s] | ray[DIR_E][s] | ray[DIR_W][s]);
    EXPECT_EQ(bishop_pseudo[s], ray[DIR_NE][s] | ray[DIR_NW][s] | ray[DIR_SE][s] | ray[DIR_SW][s]);
  }
  // The no-square entries are empty, so a missing king attacks nothing.
  EXPECT_EQ(king_attacks[64] | knight_attacks[64] | pawn_attacks[0][64] | rook_pseudo[64] | between[64][3], 0u);
  EXPECT_EQ(bishop_attacks(64, ~Bitboard(0)) | rook_attacks(64, 0), 0u);
}

TEST(BoardTables, BitHelpers) {
  ensure_board_tables();
  EXPECT_EQ(msb8[0], 0);
  EXPECT_EQ(msb8[1], 0);
  EXPECT_EQ(msb8[2], 1);
  EXPECT_EQ(msb8[255], 7);
  EXPECT_EQ(msb8[0x90], 7);
  EXPECT_EQ(lsb(0x8000000000000000ULL), 63);
  EXPECT_EQ(msb(0x8000000000000001ULL), 63);
  EXPECT_EQ(lsb(0x8000000000000001ULL), 0);
  EXPECT_EQ(popcount(0xFFULL << 20), 8);
}

// The lookup tables agree with the ray walk for random occupancies on every
// square (sparse and dense boards).
TEST(BoardTables, SliderLookupsMatchRays) {
  ensure_board_tables();
  std::mt19937_64 rng(7);
  for (int s = 0; s < 64; s++) {
    for (int i = 0; i < 300; i++) {
      Bitboard occ = rng();
      if (i % 3 == 1) occ &= rng();
      if (i % 3 == 2) occ &= rng() & rng();
      ASSERT_EQ(rook_attacks(s, occ), rook_attacks_rays(s, occ)) << s;
      ASSERT_EQ(bishop_attacks(s, occ), bishop_attacks_rays(s, occ)) << s;
    }
  }
  Bitboard a1_empty = rook_attacks(sq("a1"), 0);
  EXPECT_EQ(a1_empty, (0x0101010101010101ULL | 0xFFULL) & ~1ULL);
  Bitboard a1_blocked = rook_attacks(sq("a1"), square_bit(sq("a4")));
  EXPECT_EQ(a1_blocked, squares({"a2", "a3", "a4", "b1", "c1", "d1", "e1", "f1", "g1", "h1"}));
}

// Fixed seeds give the same table every time; no two keys lie within
// Hamming distance 5, so generation prints nothing.
TEST(BoardTables, KeysAreFixedAndWellSpread) {
  ensure_board_tables();
  HashKey first[16][64];
  std::memcpy(first, zobrist, sizeof first);
  testing::internal::CaptureStdout();
  generate_keys();
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "");
  EXPECT_EQ(std::memcmp(first, zobrist, sizeof first), 0);
  const HashKey* k = &zobrist[0][0];
  int closest = 64;
  for (int i = 0; i < 1024; i++) {
    EXPECT_GE(popcount(k[i]), 24);
    for (int j = 0; j < i; j++) closest = std::min(closest, popcount(k[i] ^ k[j]));
  }
  EXPECT_GT(closest, 5);
  // The first key follows from the two multiply-with-carry generators.
  uint32_t z = 1, w = 1;
  auto step = [&] {
    z = 36969u * (z & 0xFFFF) + (z >> 16);
    w = 18000u * (w & 0xFFFF) + (w >> 16);
    return (z << 16) + w;
  };
  HashKey candidate;
  do {
    uint64_t hi = step();
    candidate = (hi << 32) | step();
  } while (popcount(candidate) < 24);
  EXPECT_EQ(zobrist[0][0], candidate);
}

TEST(BoardTables, PositionKeys) {
  TestBoard b;
  Position& p = b.pos();
  EXPECT_EQ((p.key >> 32) & 1, 0u);
  EXPECT_EQ(p.phase_material[WHITE], 32);
  EXPECT_EQ(p.phase_material[BLACK], 32);
  EXPECT_EQ(p.piece_counts[WHITE], 8 + 16 * 2 + 256 * 2 + 4096 * 2 + 65536);
  EXPECT_EQ(p.board[64], 0);

  // Recompute by hand: pieces, castling term (always), no en passant.
  HashKey expected = 0;
  uint64_t pawns = 0;
  for (int s = 0; s < 64; s++) {
    if (!p.board[s]) continue;
    expected ^= zobrist[p.board[s]][s];
    if (piece_type(p.board[s]) == PAWN) pawns ^= zobrist[p.board[s]][s];
  }
  expected ^= zobrist[0][15];
  EXPECT_EQ(p.key, expected & ~(1ULL << 32));
  EXPECT_EQ(p.pawn_key, pawns);

  HashKey before = p.key;
  ASSERT_TRUE(b.play("e2e4"));
  EXPECT_EQ((p.key >> 32) & 1, 1u);
  EXPECT_EQ(p.ep_square, sq("e3"));
  HashKey manual = before ^ zobrist[PAWN][sq("e2")] ^ zobrist[PAWN][sq("e4")] ^ zobrist[0][sq("e3")];
  EXPECT_EQ(p.key, (manual & ~(1ULL << 32)) | (1ULL << 32));

  TestBoard bare("8/8/3k4/8/8/3K4/8/7R w - -");
  EXPECT_EQ(bare.pos().pawn_key, 0u);
  // Castling rights 0 still contribute their key term.
  HashKey no_rights = zobrist[make_piece(BLACK, KING)][sq("d6")] ^ zobrist[KING][sq("d3")] ^
                      zobrist[ROOK][sq("h1")] ^ zobrist[0][0];
  EXPECT_EQ(bare.pos().key, no_rights & ~(1ULL << 32));
}

}  // namespace
