/*
 * Scores a position by summing packed middlegame and endgame pairs for each colour, then blends,
 * scales and clamps the difference into one number for the side to move. The terms run in a fixed
 * order over one shared EvalScratch: setup seeds the maps, pawns and pieces fill the attack and
 * cover maps from the cheapest piece upwards, and kings, passed pawns and threats then read the
 * finished maps. Parameter values come from hce_tables, which refresh_hce_tables must fill before
 * the first call and again after a parameter changes. Pawn structure sums are kept in a per-thread
 * cache.
 */
#include "eval/hce.h"

#include <cstddef>
#include <cstring>

#include "board/attacks.h"
#include "board/tables.h"
#include "eval/params.h"

namespace {

// Bit 0 is a1, the file is sq & 7 and the rank is sq >> 3, so a shift by 8 moves one rank and a
// shift by 1 one file. Sideways and diagonal shifts must mask off the edge file first, or bits
// wrap round to the other side of the board.
constexpr Bitboard FILE_A = 0x0101010101010101ULL;
constexpr Bitboard FILE_H = FILE_A << 7;
constexpr Bitboard RANK_1 = 0xFFULL;
constexpr Bitboard RANK_4 = RANK_1 << 24;
constexpr Bitboard RANK_5 = RANK_1 << 32;
constexpr Bitboard LIGHT_SQUARES = 0x55AA55AA55AA55AAULL;
constexpr Bitboard DARK_SQUARES = 0xAA55AA55AA55AA55ULL;
constexpr Bitboard CENTRE_BLOCK = 0x00003C3C3C3C0000ULL;  // c3-f6
constexpr Bitboard FILES_B_TO_G = ~(FILE_A | FILE_H);
constexpr Bitboard RANKS_4_TO_6 = 0x0000FFFFFF000000ULL;
constexpr Bitboard RANKS_3_TO_5 = 0x000000FFFFFF0000ULL;
constexpr Bitboard WHITE_HALF = 0x00000000FFFFFFFFULL;  // ranks 1-4
constexpr Bitboard BLACK_HALF = ~WHITE_HALF;            // ranks 5-8

// Mobility curves, indexed by the number of squares counted. They cross zero at an ordinary count
// (2 for a knight, bishop or rook, 4 for a queen), so a hemmed-in piece is charged rather than
// just given less. The lengths cover the largest possible counts: 8 for a knight, 14 for a rook
// and 27 for a queen.
constexpr float knight_curve[9] = {-0.53f, -0.16f, 0.0f, 0.12f, 0.22f, 0.31f, 0.39f, 0.47f, 0.47f};
constexpr float slider_curve[15] = {-0.47f, -0.14f, 0.0f,  0.11f, 0.20f, 0.27f, 0.35f, 0.41f,
                                    0.47f,  0.53f,  0.53f, 0.53f, 0.53f, 0.53f, 0.53f};
constexpr float queen_curve[28] = {-0.47f, -0.24f, -0.14f, -0.06f, 0.0f,  0.06f, 0.11f, 0.15f, 0.20f, 0.24f,
                                   0.27f,  0.31f,  0.35f,  0.38f,  0.41f, 0.41f, 0.41f, 0.41f, 0.41f, 0.41f,
                                   0.41f,  0.41f,  0.41f,  0.41f,  0.41f, 0.41f, 0.41f, 0.41f};

constexpr double shield_step = 0.111;
constexpr float king_pawn_curve[8] = {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 1.0f, 1.0f};
// The passed-pawn and candidate rank curves are indexed by relative rank counted from 0, so index
// 1 is the pawn's starting rank and index 6 is one step from promotion.
constexpr float passed_base_curve[8] = {0.0f, 0.09f, 0.09f, 0.24f, 0.40f, 0.64f, 1.0f, 0.0f};
constexpr float passed_king_curve[8] = {0.0f, 0.2f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 0.0f};
constexpr float passed_connected_curve[8] = {0.0f, 0.0f, 0.0f, 0.4f, 0.8f, 1.0f, 0.0f, 0.0f};
constexpr float candidate_king_curve[6] = {0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f};
constexpr float candidate_rank_curve[8] = {0.0f, 0.0f, 0.0f, 0.4f, 0.7f, 1.0f, 0.0f, 0.0f};

constexpr float outpost_full_factor = 0.67f;
constexpr float outpost_aim_factor = 0.33f;

// The fill includes the starting squares. Callers that want only the squares ahead of a pawn shift
// by one rank before filling; the three doubling steps (1, 2, 4 ranks) cover the whole board.
inline Bitboard north_fill(Bitboard b) {
  b |= b << 8;
  b |= b << 16;
  return b | (b << 32);
}
inline Bitboard south_fill(Bitboard b) {
  b |= b >> 8;
  b |= b >> 16;
  return b | (b >> 32);
}
inline Bitboard shift_west(Bitboard b) { return (b & ~FILE_A) >> 1; }
inline Bitboard shift_east(Bitboard b) { return (b & ~FILE_H) << 1; }
inline Bitboard white_pawn_attacks(Bitboard p) { return ((p & ~FILE_A) << 7) | ((p & ~FILE_H) << 9); }
inline Bitboard black_pawn_attacks(Bitboard p) { return ((p & ~FILE_A) >> 9) | ((p & ~FILE_H) >> 7); }
// Every square a king step away from b, and b itself.
inline Bitboard king_grow(Bitboard b) {
  b |= (b << 8) | (b >> 8);
  return b | shift_west(b) | shift_east(b);
}
// Rank from the colour's own side, 0 to 7. A black pawn on a7 is square 48; 48 ^ 56 = 8, and 8 >>
// 3 = 1, the same rank as a white pawn on a2.
inline int relative_rank(int colour, int sq) { return (colour == WHITE ? sq : sq ^ 56) >> 3; }

// Every loop over the two colours is unrolled (#pragma GCC unroll 2): with
// the colour a constant in each copy, the indexing of the maps folds into
// fixed offsets, which saves about a tenth of the evaluation's instructions.
//
// The terms add values from hce_tables: the packed parameter values and the
// scaled pairs of every fraction the terms use, worked out once per parameter
// load with the same float arithmetic the terms would do on every call.
inline void add(EvalScratch& sc, int c, ScorePair v) { sc.score[c] = score_add(sc.score[c], v); }
inline void add_count(EvalScratch& sc, int c, ScorePair v, int n) {
  sc.score[c] = score_add(sc.score[c], score_mul(v, n));
}

// King danger for a count beyond the table (never seen in play).
inline ScorePair king_danger_pair(int danger, bool enemy_queen) {
  // The penalty grows with the square of the count: 20 gives 400 * 0.0015 = 0.6 of the parameter.
  // refresh_hce_tables fills the king_danger table through this same function, so counts inside
  // and beyond the table follow one curve.
  float x = static_cast<float>(danger * danger * 0.0015);
  return scaled_pair(x, enemy_queen ? *eval_handles.king_danger1 : *eval_handles.king_danger2);
}

// Books everything added since the previous checkpoint under one trace group, for both colours.
// This works only if each term function ends with its own checkpoint, because score added without
// one is credited to the next group. Without tracing it costs one test.
inline void checkpoint(EvalScratch& sc, int group) {
  if (!sc.trace) return;
  #pragma GCC unroll 2
  for (int c = 0; c < 2; c++) {
    sc.trace_terms[group][c] = score_sub(sc.score[c], sc.trace_mark[c]);
    sc.trace_mark[c] = sc.score[c];
  }
}

// Adds a piece's attack set A to the colour's maps; double_attacks gains the
// squares some earlier piece of the colour attacked already.
inline void note_attacks(EvalScratch& sc, int c, int kind, Bitboard a, Bitboard double_part) {
  // The overlap test must come before the union below, otherwise the piece would find its own
  // squares in the map and mark all of them as doubly attacked. In the attack maps, index 0 is the
  // union and 1 to 6 are pawn, knight, bishop, rook, queen and king.
  sc.double_attacks[c] |= double_part & sc.attacks[c][0];
  sc.attacks[c][kind] |= a;
  sc.attacks[c][0] |= a;
}

// Resets the shared scratch state and derives what depends only on the kings and the material. It
// has to run first: the later terms add to the maps and scores zeroed here. King attacks go into
// the union map now, so a square hit by the king and one other piece already counts as double.
void setup(EvalScratch& sc, const Position& pos) {
  sc.position = &pos;
  sc.occupied = pos.pieces[WHITE][0] | pos.pieces[BLACK][0];
  // Phase is 1 for a full middlegame and falls towards 0 as material leaves. A material sum of 30
  // gives 0.51; from 59 upwards the product passes 1 and is capped.
  double ph = 0.017 * (pos.phase_material[WHITE] + pos.phase_material[BLACK]);
  sc.phase = static_cast<float>(ph < 1.0 ? ph : 1.0);
  #pragma GCC unroll 2
  for (int c = 0; c < 2; c++) {
    for (int k = 0; k < 7; k++) sc.attacks[c][k] = 0;
    sc.double_attacks[c] = 0;
    sc.score[c] = 0;
    sc.trace_mark[c] = 0;
    int ksq = pos.king_square[c];
    sc.attacks[c][0] = sc.attacks[c][6] = king_attacks[ksq];
    // The zone centre is kept off the board's edge, so the zone is a full block of nine squares
    // wherever the king stands. A king on g1 or h1 gets the centre g2 and the zone f1 to h3.
    int f = ksq & 7, r = ksq >> 3;
    f = f < 1 ? 1 : f > 6 ? 6 : f;
    r = r < 1 ? 1 : r > 6 ? 6 : r;
    int centre = 8 * r + f;
    sc.king_zone[c] = square_bit(centre) | king_attacks[centre];
  }
  bool white_queenside = (pos.king_square[WHITE] & 7) < 4;
  bool black_queenside = (pos.king_square[BLACK] & 7) < 4;
  // XOR with frame_xor turns a square into a piece-square index seen from the colour's own side,
  // with its own king mirrored onto files e-h. A white king on c1 gives 2 ^ 7 = 5 (f1), and a
  // black king on c8 gives 58 ^ 63 = 5 as well.
  sc.frame_xor[WHITE] = white_queenside ? 7 : 0;
  sc.frame_xor[BLACK] = black_queenside ? 63 : 56;
  sc.kings_same_half = white_queenside == black_queenside;
  sc.hung = 0;
  sc.free_passers = 0;
}

// Builds the pawn attack maps, outposts and passed and half-open pawn sets on every call, because
// later terms need them, and takes only the structure score from the cache. It must be the first
// term to score: a hit overwrites both totals, and a miss stores the totals as they stand.
void evaluate_pawns(EvalThread& thread, EvalScratch& sc, const Position& pos) {
  const HceTables& h = hce_tables;
  const Bitboard W = pos.pieces[WHITE][PAWN], B = pos.pieces[BLACK][PAWN];

  // Pawn attacks; squares two pawns hit, or a pawn and the king, are double.
  Bitboard wl = (W & ~FILE_A) << 7, wr = (W & ~FILE_H) << 9;
  Bitboard bl = (B & ~FILE_A) >> 9, br = (B & ~FILE_H) >> 7;
  sc.attacks[WHITE][1] = wl | wr;
  sc.attacks[BLACK][1] = bl | br;
  #pragma GCC unroll 2
  for (int c = 0; c < 2; c++) {
    sc.double_attacks[c] = (c == WHITE ? (wl & wr) : (bl & br)) | (sc.attacks[c][1] & sc.attacks[c][6]);
    sc.attacks[c][0] |= sc.attacks[c][1];
  }
  sc.all_pawns = W | B;

  // Shifting before filling leaves the squares strictly ahead of the pawns. The spans wsp and bsp
  // are the same squares on the neighbouring files, which are those a pawn can attack as it
  // advances along its own file.
  const Bitboard wf = north_fill(W << 8), bf = south_fill(B >> 8);
  const Bitboard wsp = shift_west(wf) | shift_east(wf), bsp = shift_west(bf) | shift_east(bf);
  // An outpost is a square on files b to g that no enemy pawn can attack by advancing straight
  // ahead. The two rank masks are mirror images, ranks 4-6 for White and 3-5 for Black.
  sc.outposts[WHITE] = RANKS_4_TO_6 & FILES_B_TO_G & ~bsp;
  sc.outposts[BLACK] = RANKS_3_TO_5 & FILES_B_TO_G & ~wsp;
  // A passed pawn has no enemy pawn ahead on its own or a neighbouring file; a half-open one is
  // free only on its own file. Friendly pawns ahead are not tested here, so evaluate_passers drops
  // a rear doubled pawn itself.
  sc.passed = (W & ~bf & ~bsp) | (B & ~wf & ~wsp);
  sc.half_open = ((W & ~bf) | (B & ~wf)) & ~sc.passed;

  // Pawn storm seed: enemy pawns one step from the king zone.
  sc.king_attack_count[WHITE] = 2 * popcount((B >> 8) & sc.king_zone[WHITE]);
  // The count is indexed by the king's owner, not by the attacker. It is assigned here, not added
  // to, so this must run before the knight, bishop, rook and queen terms add their weights to it.
  sc.king_attack_count[BLACK] = 2 * popcount((W << 8) & sc.king_zone[BLACK]);

  // The same key as pawn_cache_key: frame_xor is 7 / 63 exactly when that
  // king stands on files a-d.
  uint64_t key = pos.pawn_key;
  // The wings belong in the key because the cached sums depend on them: frame_xor picks the square
  // index and kings_same_half picks the pawn table.
  if (sc.frame_xor[WHITE] == 7) key ^= 0x6C43EB52AULL;
  if (sc.frame_xor[BLACK] == 63) key ^= 0x3E2571CB4ULL;
  PawnCacheEntry& slot = thread.pawn_cache[key & (PAWN_CACHE_SIZE - 1)];
  thread.pawn_probes++;
  // The slot index uses only the low bits of the key, so the full key is compared to reject
  // another structure in the same slot. At plies 0 and 1 the stored sums are ignored, worked out
  // afresh and written back.
  if (slot.key == key && sc.ply >= 2) {
    thread.pawn_hits++;
    sc.score[WHITE] = slot.white;
    sc.score[BLACK] = slot.black;
  } else {
    // Pawns whose front square a friendly pawn attacks (a pawn beside them),
    // by shifting, so that a pawn on the last rank cannot index off the board.
    const Bitboard front_attacked[2] = {sc.attacks[WHITE][1] >> 8, sc.attacks[BLACK][1] << 8};
    #pragma GCC unroll 2
    for (int c = 0; c < 2; c++) {
      const Bitboard P = c == WHITE ? W : B;
      const ScorePair* table = sc.kings_same_half ? h.pst_p1 : h.pst_p2;
      for (Bitboard b = P; b; b &= b - 1) {
        int s = lsb(b);
        int t = s ^ sc.frame_xor[c];
        add(sc, c, h.mtl_pawn);
        add(sc, c, table[t]);
        // Two separate bonuses: pst_dp for a pawn defended by another pawn, and pst_cp for one
        // with a friendly pawn beside it. A pawn can earn both.
        if (sc.attacks[c][1] & square_bit(s)) add(sc, c, h.pst_dp[t]);
        if (front_attacked[c] & square_bit(s)) add(sc, c, h.pst_cp[t]);
      }
      Bitboard files = north_fill(south_fill(P));
      Bitboard isolated = P & ~(shift_west(files) | shift_east(files));
      add_count(sc, c, h.pawn_isolated, popcount(isolated));
      // Shifting the span back one rank makes it cover neighbours that are level or behind. What
      // remains are pawns whose neighbours have all gone ahead: with white pawns on d4 and e3, e3
      // counts and d4 does not. Isolated pawns are taken out so they are not charged twice.
      Bitboard backward = c == WHITE ? (W & ~(wsp >> 8) & ~isolated) : (B & ~(bsp << 8) & ~isolated);
      add_count(sc, c, h.pawn_weak, popcount(backward));
      // Counts pawns that have a friendly pawn somewhere behind them on the file, so two pawns on
      // a file cost one penalty and three cost two.
      Bitboard doubled = c == WHITE ? (W & wf) : (B & bf);
      add_count(sc, c, h.pawn_doubled, popcount(doubled));
    }
    slot.key = key;
    slot.white = sc.score[WHITE];
    slot.black = sc.score[BLACK];
  }

  // Blocked pawns depend on the pieces, so they stay outside the cache.
  add_count(sc, WHITE, h.pawn_blocked, popcount(W & (sc.occupied >> 8)));
  // Shifting the occupied squares back one step marks the pawns whose front square is taken, by a
  // piece of either colour.
  add_count(sc, BLACK, h.pawn_blocked, popcount(B & (sc.occupied << 8)));
  checkpoint(sc, TRACE_PAWNS);
}

// Outpost bonus shared by knights and bishops.
// whole: the parameter; part: its outpost_full_factor and outpost_aim_factor
// shares.
inline void outpost(EvalScratch& sc, int c, int s, Bitboard a, ScorePair whole, const ScorePair part[2]) {
  // Three levels, of which a piece gets at most one: the whole bonus on an outpost guarded by an
  // own pawn, 0.67 of it on an unguarded outpost, and 0.33 for a piece elsewhere that attacks an
  // outpost square.
  if (sc.outposts[c] & square_bit(s)) {
    if (sc.attacks[c][1] & square_bit(s))
      add(sc, c, whole);
    else
      add(sc, c, part[0]);
  } else if (a & sc.outposts[c]) {
    add(sc, c, part[1]);
  }
}

void evaluate_knights(EvalScratch& sc, const Position& pos) {
  const HceTables& h = hce_tables;
  #pragma GCC unroll 2
  for (int c = 0; c < 2; c++) {
    int e = c ^ 1;
    for (Bitboard b = pos.pieces[c][KNIGHT]; b; b &= b - 1) {
      int s = lsb(b);
      Bitboard a = knight_attacks[s];
      note_attacks(sc, c, 2, a, a);
      // A flat weight per piece, however many zone squares it hits. The number of weakly guarded
      // squares it hits is added later, in evaluate_kings.
      if (a & sc.king_zone[e]) sc.king_attack_count[e] += 4;
      add(sc, c, h.mtl_knight);
      add(sc, c, h.pst_n[s ^ sc.frame_xor[c]]);
      // Squares held by own pieces or covered by enemy pawns do not count as mobility, though they
      // stay in the attack maps. The enemy pawn map is already complete for both colours at this
      // point.
      int n = popcount(a & ~(sc.attacks[e][1] | pos.pieces[c][0]));
      add(sc, c, h.knight_mobility[n]);
      outpost(sc, c, s, a, h.knight_outpost, h.knight_outpost_part);
    }
  }
  checkpoint(sc, TRACE_KNIGHTS);
}

void evaluate_bishops(EvalScratch& sc, const Position& pos) {
  const HceTables& h = hce_tables;
  const Bitboard queens = pos.pieces[WHITE][QUEEN] | pos.pieces[BLACK][QUEEN];
  // Queens of both colours are transparent to bishops, so a bishop's attacks, and with them its
  // mobility and king pressure, continue behind a queen on the diagonal.
  const Bitboard through_queens = sc.occupied & ~queens;
  #pragma GCC unroll 2
  for (int c = 0; c < 2; c++) {
    int e = c ^ 1;
    for (Bitboard b = pos.pieces[c][BISHOP]; b; b &= b - 1) {
      int s = lsb(b);
      Bitboard a = bishop_attacks(s, through_queens);
      note_attacks(sc, c, 3, a, a);
      if (a & sc.king_zone[e]) sc.king_attack_count[e] += 3;
      add(sc, c, h.mtl_bishop);
      add(sc, c, h.pst_b[s ^ sc.frame_xor[c]]);
      int n = popcount(a & ~(sc.attacks[e][1] | pos.pieces[c][0]));
      add(sc, c, h.bishop_mobility[n]);
      add_count(sc, c, h.bishop_infiltration, popcount(a & CENTRE_BLOCK));
      outpost(sc, c, s, a, h.bishop_outpost, h.bishop_outpost_part);
    }
  }
  if (pos.pieces[WHITE][BISHOP] | pos.pieces[BLACK][BISHOP]) {
    const Bitboard W = pos.pieces[WHITE][PAWN], B = pos.pieces[BLACK][PAWN];
    // Own pawns with an enemy pawn directly in front. Such pawns are fixed on their colour, so
    // each one costs a bishop that moves on the same colour.
    const Bitboard rams[2] = {W & (B >> 8), B & (W << 8)};
    #pragma GCC unroll 2
    for (int c = 0; c < 2; c++) {
      Bitboard bishops = pos.pieces[c][BISHOP];
      bool light = bishops & LIGHT_SQUARES, dark = bishops & DARK_SQUARES;
      // The pair is judged by square colour rather than by number: two bishops on the same colour
      // earn nothing.
      if (light && dark) add(sc, c, h.bishop_pair);
      int n = (light ? popcount(rams[c] & LIGHT_SQUARES) : 0) + (dark ? popcount(rams[c] & DARK_SQUARES) : 0);
      add_count(sc, c, h.bishop_rampawns, n);
    }
  }
  #pragma GCC unroll 2
  // Squares covered by pawns, knights and bishops. It is built for both colours once all those
  // attacks are known, because each colour's rooks measure mobility against the other's cover.
  // rook_cover and piece_cover extend it in the same way after the rooks and the queens.
  for (int c = 0; c < 2; c++) sc.minor_cover[c] = sc.attacks[c][1] | sc.attacks[c][2] | sc.attacks[c][3];
  checkpoint(sc, TRACE_BISHOPS);
}

void evaluate_rooks(EvalScratch& sc, const Position& pos) {
  const HceTables& h = hce_tables;
  const Bitboard queens = pos.pieces[WHITE][QUEEN] | pos.pieces[BLACK][QUEEN];
  #pragma GCC unroll 2
  for (int c = 0; c < 2; c++) {
    int e = c ^ 1;
    // Own rooks and all queens are transparent, so two rooks on one file both reach along it and
    // their squares are noted as doubly attacked.
    const Bitboard see_through = sc.occupied & ~queens & ~pos.pieces[c][ROOK];
    const Bitboard enemy_half = c == WHITE ? BLACK_HALF : WHITE_HALF;
    for (Bitboard b = pos.pieces[c][ROOK]; b; b &= b - 1) {
      int s = lsb(b);
      Bitboard a = rook_attacks(s, see_through);
      note_attacks(sc, c, 4, a, a);
      if (a & sc.king_zone[e]) sc.king_attack_count[e] += 4;
      add(sc, c, h.mtl_rook);
      add(sc, c, h.pst_r[s ^ sc.frame_xor[c]]);
      int n = popcount(a & ~(sc.minor_cover[e] | pos.pieces[c][0]));
      add(sc, c, h.rook_mobility[n]);
      Bitboard file = FILE_A << (s & 7);
      // Counts the squares the rook attacks along its own file in the enemy half, so a rook shut
      // in behind its own pawn gets little or nothing.
      add_count(sc, c, h.rook_infiltration, popcount(a & file & enemy_half));
      if (!(file & sc.all_pawns)) add(sc, c, h.rook_openfile);
      int enemy_king_rank = relative_rank(c, pos.king_square[e]);
      // Relative rank 6 is the seventh rank. The bonus also needs the enemy king on its last two
      // ranks, where the rook can confine it.
      if (relative_rank(c, s) == 6 && enemy_king_rank >= 6) add(sc, c, h.rook_7th);
    }
  }
  #pragma GCC unroll 2
  for (int c = 0; c < 2; c++) sc.rook_cover[c] = sc.attacks[c][4] | sc.minor_cover[c];
  checkpoint(sc, TRACE_ROOKS);
}

void evaluate_queens(EvalScratch& sc, const Position& pos) {
  const HceTables& h = hce_tables;
  #pragma GCC unroll 2
  for (int c = 0; c < 2; c++) {
    int e = c ^ 1;
    for (Bitboard b = pos.pieces[c][QUEEN]; b; b &= b - 1) {
      int s = lsb(b);
      Bitboard bq = bishop_attacks(s, sc.occupied), rq = rook_attacks(s, sc.occupied);
      Bitboard a = bq | rq;
      // X-rays through the colour's own bishops and rooks count as double
      // attacks and as pressure on the king zone, not as mobility.
      Bitboard x = a;
      if (bq & pos.pieces[c][BISHOP]) x |= bishop_attacks(s, sc.occupied & ~pos.pieces[c][BISHOP]);
      if (rq & pos.pieces[c][ROOK]) x |= rook_attacks(s, sc.occupied & ~pos.pieces[c][ROOK]);
      // The plain attacks enter the maps, while the wider X-ray set is used only to find double
      // attacks. A queen behind its own rook thus supports the squares in front of that rook
      // without claiming to attack them itself.
      note_attacks(sc, c, 5, a, x);
      if (x & sc.king_zone[e]) sc.king_attack_count[e] += 5;
      add(sc, c, h.mtl_queen);
      add(sc, c, h.pst_q[s ^ sc.frame_xor[c]]);
      int n = popcount(a & ~(sc.rook_cover[e] | pos.pieces[c][0]));
      add(sc, c, h.queen_mobility[n]);
    }
  }
  #pragma GCC unroll 2
  for (int c = 0; c < 2; c++) sc.piece_cover[c] = sc.attacks[c][5] | sc.rook_cover[c];
  checkpoint(sc, TRACE_QUEENS);
}

// Scores king placement, shelter, enemy pressure, lack of moves and distance from the pawns. It
// needs the final attack and cover maps of both colours, so it must follow all the piece terms.
void evaluate_kings(EvalScratch& sc, const Position& pos) {
  const HceTables& h = hce_tables;
  const Bitboard W = pos.pieces[WHITE][PAWN], B = pos.pieces[BLACK][PAWN];
  const Bitboard pawn_paths = north_fill(W << 8) | south_fill(B >> 8);
  #pragma GCC unroll 2
  for (int c = 0; c < 2; c++) {
    int e = c ^ 1;
    int k = pos.king_square[c];
    Bitboard zone = sc.king_zone[c];
    add(sc, c, h.pst_k[k ^ sc.frame_xor[c]]);

    // Shelter, checks and danger are judged only while the enemy still has more than 6 units of
    // phase material; below that an exposed king costs nothing here.
    if (pos.phase_material[e] > 6) {
      int n = shield_count(pos.pieces[c][PAWN], zone, c);
      add(sc, c, h.pawn_shield[n]);

      // Safe checks for the enemy.
      Bitboard safe = ~pos.pieces[e][0] & (sc.double_attacks[e] | ~sc.attacks[c][0]);
      Bitboard diag = bishop_attacks(k, sc.occupied), line = rook_attacks(k, sc.occupied);
      // Slider and knight attacks taken from the king's own square give the squares a check could
      // come from. A check counts if the enemy reaches that square and the defender covers it with
      // nothing of equal or lower class: minors are tested against minor_cover, rooks against
      // rook_cover and queens against piece_cover.
      Bitboard nk = knight_attacks[k] & safe & sc.attacks[e][2] & ~sc.minor_cover[c];
      Bitboard bk = diag & safe & sc.attacks[e][3] & ~sc.minor_cover[c];
      Bitboard rk = line & safe & sc.attacks[e][4] & ~sc.rook_cover[c];
      Bitboard qd = diag & safe & sc.attacks[e][5] & ~sc.piece_cover[c];
      Bitboard qs = line & safe & sc.attacks[e][5] & ~sc.piece_cover[c];
      // Queen checks count at most once for diagonals and once for lines, while the other pieces'
      // checks are counted per square.
      int q = (qd != 0) + (qs != 0);
      add_count(sc, c, h.enemy_checks, popcount(nk | bk | rk));
      add_count(sc, c, h.enemy_checks, q);

      // Danger adds the weights gathered by the earlier terms to the weakly covered zone squares,
      // less the shield count and 2. If one knight touches the zone (4) and hits one such square
      // (4) against a shield of 3, the count is 4 - 3 - 2 + 4 = 3. With a full shield of 9 it is
      // -3, and no penalty is applied.
      int danger = popcount(sc.attacks[e][1] & zone & ~sc.attacks[c][1]) + sc.king_attack_count[c] - n - 2 +
                   4 * popcount((nk | zone) & sc.attacks[e][2] & ~sc.minor_cover[c]) +
                   3 * popcount((bk | zone) & sc.attacks[e][3] & ~sc.minor_cover[c]) +
                   4 * popcount((rk | zone) & sc.attacks[e][4] & ~sc.rook_cover[c]) +
                   5 * (q + popcount(zone & sc.attacks[e][5] & ~sc.piece_cover[c]));
      if (danger > 0) {
        bool enemy_queen = (pos.piece_counts[e] & 0xF0000) != 0;
        if (danger < KING_DANGER_ENTRIES)
          add(sc, c, h.king_danger[enemy_queen ? 0 : 1][danger]);
        else
          add(sc, c, king_danger_pair(danger, enemy_queen));
      }
    }

    // Applies when each square next to the king is attacked by the enemy or held by an own piece,
    // whether or not the king is in check.
    if (!(sc.attacks[c][6] & ~(sc.attacks[e][0] | pos.pieces[c][0]))) add(sc, c, h.king_trapped);

    if (sc.all_pawns) {
      // Grow the king's neighbourhood until it reaches some pawn's path.
      Bitboard reach = square_bit(k) | king_attacks[k];
      int j = 0;
      // The number of growth steps is the distance. With a king on e1 and a lone white pawn on a2,
      // whose path is a3 to a8, three steps are needed and the curve gives 0.6. The cap of 7 keeps
      // j inside the table and ends the loop if the paths are empty.
      while (!(reach & pawn_paths) && j < 7) {
        reach = king_grow(reach);
        j++;
      }
      if (j > 0) add(sc, c, h.king_pawn_dist[j]);
    }
  }
  checkpoint(sc, TRACE_KING);
}

void evaluate_passers(EvalScratch& sc, const Position& pos) {
  const HceTables& h = hce_tables;
  for (Bitboard b = sc.passed; b; b &= b - 1) {
    int s = lsb(b);
    int c = piece_colour(pos.board[s]);
    int e = c ^ 1;
    int r = relative_rank(c, s);
    int push = pawn_push[c];
    // A pawn on its last rank only comes from a malformed set-up; it has no
    // square in front of it to judge.
    if (r == 7) continue;
    Bitboard path = ray[c == WHITE ? DIR_N : DIR_S][s];
    // No enemy pawn can stand on a passed pawn's path, so a pawn found there is a friendly one;
    // only the front pawn of a doubled pair is scored.
    if (path & sc.all_pawns) continue;

    int front = s + push;
    // From the starting rank the double step is judged when the first square is empty. The
    // destination is then tested for a blocker like any other front square.
    if (r == 1 && pos.board[front] == 0) front = s + 2 * push;
    int tier;  // 0 ppawn_base, 1 ppawn_mobile, 2 ppawn_free
    if (pos.board[front] != 0 || see(pos, c, s, front) != 0) {
      tier = 0;
    } else {
      tier = 1;
      // Squares the enemy attacks or occupies that the pawn's side either does not attack or faces
      // twofold. The top tier requires the whole path to promotion to be clear of these and of
      // enemy pawn and minor attacks, not just the next square.
      Bitboard contested = (~sc.attacks[c][0] | sc.double_attacks[e]) & (sc.attacks[e][0] | pos.pieces[e][0]);
      if (!(path & sc.minor_cover[e]) && !(path & contested)) {
        tier = 2;
        sc.free_passers |= square_bit(s);
      }
    }
    // King distances are measured to the square beyond the front square, except for a pawn one
    // step from promotion, whose front square is already the last one.
    int target = r <= 5 ? front + push : front;
    int d1 = square_distance(pos.king_square[c], target);
    // The offsets centre the distances on 2: own runs from -1 to 4 and enemy from -2 to 4. The
    // table lookups add 1 and 2 back to make the indices start at 0.
    int own = (d1 < 1 ? 1 : d1 > 6 ? 6 : d1) - 2;
    int d2 = square_distance(pos.king_square[e], target);
    int enemy = (d2 > 6 ? 6 : d2) - 2;

    add(sc, c, h.passed_tier[tier][r]);
    add(sc, c, h.passed_enemy_king[r][enemy + 2]);
    add(sc, c, h.passed_own_king[r][own + 1]);
    if (sc.attacks[c][1] & square_bit(front)) add(sc, c, h.passed_connected[r]);
  }

  for (Bitboard b = sc.half_open; b; b &= b - 1) {
    int s = lsb(b);
    int c = piece_colour(pos.board[s]);
    int e = c ^ 1;
    int r = relative_rank(c, s);
    if (r < 3) continue;
    Bitboard path = ray[c == WHITE ? DIR_N : DIR_S][s];
    if (path & sc.occupied) continue;
    int supporters = popcount(pos.pieces[c][PAWN] & rank_neighbours[s]);
    // This counts attacked squares on the path, not attacking pieces, plus one if any of them is
    // attacked twice. The pawn is a candidate only when it has at least as many friendly pawns in
    // rank_neighbours.
    int attackers = popcount(path & sc.attacks[e][0]) + ((path & sc.double_attacks[e]) ? 1 : 0);
    if (supporters >= attackers) {
      int target = (c == WHITE ? 48 : 8) + (s & 7);
      int d = square_distance(pos.king_square[e], target);
      if (d > 5) d = 5;
      add(sc, c, h.candidate[d][r]);
    }
  }
  checkpoint(sc, TRACE_PASSED);
}

void evaluate_threats(EvalScratch& sc, const Position& pos) {
  const HceTables& h = hce_tables;
  const Bitboard no_pawn = ~(sc.attacks[WHITE][1] | sc.attacks[BLACK][1]);
  Bitboard weak[2];
  #pragma GCC unroll 2
  for (int c = 0; c < 2; c++) {
    int e = c ^ 1;
    // Squares where colour c is outmatched: the enemy attacks twice while c has neither a pawn nor
    // a second attacker there, or the enemy attacks and c does not cover the square at all.
    weak[c] = (sc.double_attacks[e] & ~(sc.attacks[c][1] | sc.double_attacks[c])) |
              (sc.attacks[e][0] & ~sc.attacks[c][0]);
  }
  sc.hung = 0;
  #pragma GCC unroll 2
  for (int c = 0; c < 2; c++) {
    // Pawns on squares attacked by a pawn of either colour are left out, so a pawn defended by a
    // pawn is never charged here.
    Bitboard a = pos.pieces[c][PAWN] & sc.attacks[c ^ 1][0] & no_pawn;
    Bitboard hanging = a & weak[c];
    add_count(sc, c, h.hung_pawn, popcount(hanging));
    sc.hung |= hanging;
    add_count(sc, c, h.attacked_pawn, popcount(a & ~weak[c]));
  }
  #pragma GCC unroll 2
  for (int c = 0; c < 2; c++) {
    int e = c ^ 1;
    Bitboard m = (pos.pieces[c][KNIGHT] | pos.pieces[c][BISHOP]) & sc.attacks[e][0];
    Bitboard hanging = m & (weak[c] | sc.attacks[e][1]);
    add_count(sc, c, h.hung_minor, popcount(hanging));
    sc.hung |= hanging;
    add_count(sc, c, h.attacked_minor, popcount(m & ~(weak[c] | sc.attacks[c][1])));
  }
  #pragma GCC unroll 2
  for (int c = 0; c < 2; c++) {
    // For rooks and queens, an attack by a pawn or minor is enough, since even a defended one
    // would be lost for less.
    Bitboard hanging = (pos.pieces[c][ROOK] | pos.pieces[c][QUEEN]) & sc.minor_cover[c ^ 1];
    add_count(sc, c, h.hung_major, popcount(hanging));
    sc.hung |= hanging;
  }

  // Safe pawn pushes that would attack a piece not already hanging; the
  // count goes to the side that suffers the threat.
  const Bitboard empty = ~sc.occupied;
  {
    Bitboard single = (pos.pieces[WHITE][PAWN] << 8) & empty;
    // A double step must pass over an empty square and land on rank 4, which limits it to pawns
    // starting from rank 2.
    Bitboard pushes = single | ((single << 8) & empty & RANK_4);
    // A push is safe when no enemy pawn can take it and any other enemy attack on the square is
    // answered by a pawn's guard. The sc.hung filter relies on the loops above having finished for
    // both colours, so that a piece is not charged twice.
    Bitboard safe = pushes & ~sc.attacks[BLACK][1] & ~(sc.attacks[BLACK][0] & ~sc.attacks[WHITE][1]);
    Bitboard targets = pos.pieces[BLACK][0] & ~pos.pieces[BLACK][PAWN];
    add_count(sc, BLACK, h.ppush_threat, popcount(white_pawn_attacks(safe) & targets & ~sc.hung));
  }
  {
    Bitboard single = (pos.pieces[BLACK][PAWN] >> 8) & empty;
    Bitboard pushes = single | ((single >> 8) & empty & RANK_5);
    Bitboard safe = pushes & ~sc.attacks[WHITE][1] & ~(sc.attacks[WHITE][0] & ~sc.attacks[BLACK][1]);
    Bitboard targets = pos.pieces[WHITE][0] & ~pos.pieces[WHITE][PAWN];
    add_count(sc, WHITE, h.ppush_threat, popcount(black_pawn_attacks(safe) & targets & ~sc.hung));
  }

  #pragma GCC unroll 2
  for (int c = 0; c < 2; c++) {
    Bitboard pinned = pinned_pieces(pos, sc.occupied, c) & pos.pieces[c][0] & ~pos.pieces[c][PAWN];
    add_count(sc, c, h.pinned_piece, popcount(pinned));
  }
  checkpoint(sc, TRACE_THREATS);
}

}  // namespace

HceTables hce_tables;

// Copies parameter values and precomputes the scaled pairs that the terms read. A change to a
// parameter has no effect on scoring until this runs. It does not touch the pawn caches, whose
// sums keep the values they were built with.
void refresh_hce_tables() {
  const EvalHandles& h = eval_handles;
  if (!h.mtl_pawn) return;  // not registered yet
  HceTables& t = hce_tables;
  t.mtl_pawn = h.mtl_pawn->value;
  t.mtl_knight = h.mtl_knight->value;
  t.mtl_bishop = h.mtl_bishop->value;
  t.mtl_rook = h.mtl_rook->value;
  t.mtl_queen = h.mtl_queen->value;
  t.bishop_pair = h.bishop_pair->value;
  t.pawn_isolated = h.pawn_isolated->value;
  t.pawn_weak = h.pawn_weak->value;
  t.pawn_blocked = h.pawn_blocked->value;
  t.pawn_doubled = h.pawn_doubled->value;
  t.knight_outpost = h.knight_outpost->value;
  t.bishop_infiltration = h.bishop_infiltration->value;
  t.bishop_outpost = h.bishop_outpost->value;
  t.bishop_rampawns = h.bishop_rampawns->value;
  t.rook_infiltration = h.rook_infiltration->value;
  t.rook_openfile = h.rook_openfile->value;
  t.rook_7th = h.rook_7th->value;
  t.enemy_checks = h.enemy_checks->value;
  t.king_trapped = h.king_trapped->value;
  t.hung_pawn = h.hung_pawn->value;
  t.attacked_pawn = h.attacked_pawn->value;
  t.hung_minor = h.hung_minor->value;
  t.attacked_minor = h.attacked_minor->value;
  t.hung_major = h.hung_major->value;
  t.ppush_threat = h.ppush_threat->value;
  t.pinned_piece = h.pinned_piece->value;
  t.stm_bonus = h.stm_bonus->value;
  for (int sq = 0; sq < 64; sq++) {
    t.pst_p1[sq] = h.pst_p1[sq]->value;
    t.pst_p2[sq] = h.pst_p2[sq]->value;
    t.pst_cp[sq] = h.pst_cp[sq]->value;
    t.pst_dp[sq] = h.pst_dp[sq]->value;
    t.pst_n[sq] = h.pst_n[sq]->value;
    t.pst_b[sq] = h.pst_b[sq]->value;
    t.pst_r[sq] = h.pst_r[sq]->value;
    t.pst_q[sq] = h.pst_q[sq]->value;
    t.pst_k[sq] = h.pst_k[sq]->value;
  }
  for (int n = 0; n < 9; n++) t.knight_mobility[n] = scaled_pair(knight_curve[n], *h.knight_mobility);
  for (int n = 0; n < 15; n++) {
    t.bishop_mobility[n] = scaled_pair(slider_curve[n], *h.bishop_mobility);
    t.rook_mobility[n] = scaled_pair(slider_curve[n], *h.rook_mobility);
  }
  for (int n = 0; n < 28; n++) t.queen_mobility[n] = scaled_pair(queen_curve[n], *h.queen_mobility);
  t.knight_outpost_part[0] = scaled_pair(outpost_full_factor, *h.knight_outpost);
  t.knight_outpost_part[1] = scaled_pair(outpost_aim_factor, *h.knight_outpost);
  t.bishop_outpost_part[0] = scaled_pair(outpost_full_factor, *h.bishop_outpost);
  t.bishop_outpost_part[1] = scaled_pair(outpost_aim_factor, *h.bishop_outpost);
  // The shield term is a penalty for what is missing: a count of 9 gives 0, 6 gives -0.333 and 0
  // gives -0.999 of the parameter.
  for (int n = 0; n < 10; n++) t.pawn_shield[n] = scaled_pair(static_cast<float>((n - 9) * shield_step), *h.pawn_shield);
  for (int d = 0; d < KING_DANGER_ENTRIES; d++) {
    t.king_danger[0][d] = d > 0 ? king_danger_pair(d, true) : 0;
    t.king_danger[1][d] = d > 0 ? king_danger_pair(d, false) : 0;
  }
  for (int j = 0; j < 8; j++) t.king_pawn_dist[j] = scaled_pair(king_pawn_curve[j], *h.king_pawn_dist);
  for (int r = 0; r < 8; r++) {
    t.passed_tier[0][r] = scaled_pair(passed_base_curve[r], *h.ppawn_base);
    t.passed_tier[1][r] = scaled_pair(passed_base_curve[r], *h.ppawn_mobile);
    t.passed_tier[2][r] = scaled_pair(passed_base_curve[r], *h.ppawn_free);
    t.passed_connected[r] = scaled_pair(passed_connected_curve[r], *h.ppawn_connected);
    // A quarter of the rank's curve for each step of king distance. On relative rank 5 that is 0.8
    // * 0.25 = 0.2, so an enemy king five squares from the target gives (5 - 2) * 0.2 = 0.6 of
    // ppawn_ekprox.
    double k = passed_king_curve[r] * 0.25;
    for (int enemy = -2; enemy <= 4; enemy++)
      t.passed_enemy_king[r][enemy + 2] = scaled_pair(static_cast<float>(enemy * k), *h.ppawn_ekprox);
    for (int own = -1; own <= 4; own++)
      t.passed_own_king[r][own + 1] = scaled_pair(static_cast<float>(own * k), *h.ppawn_fkprox);
    for (int d = 0; d < 6; d++) t.candidate[d][r] = scaled_pair(candidate_king_curve[d] * candidate_rank_curve[r], *h.ppawn_candidate);
  }
}

ScorePair scaled_pair(float f, const EvalParam& p) {
  // Each half is truncated towards zero on its own: -0.53 of 30 is -15.9 and becomes -15.
  int mg = static_cast<int>(f * p.mg);
  int eg = static_cast<int>(f * p.eg);
  return make_score(mg, eg);
}

// Moving the zone one rank forward makes nearer pawns count for more. With the king on g1 the
// shifted zone is f2 to h4: a pawn on g2 counts 3, one on g3 counts 2 and one on g4 counts 1.
// Pawns on f2, g2 and h2 reach the maximum of 9, the last index of pawn_shield.
int shield_count(Bitboard pawns, Bitboard zone, int colour) {
  const Bitboard P = pawns;
  int n = colour == WHITE ? popcount((P | (P << 8) | (P << 16)) & (zone << 8))
                          : popcount((P | (P >> 8) | (P >> 16)) & (zone >> 8));
  return n > 9 ? 9 : n;
}

// Blends the two halves by phase: mg 100, eg 200 and phase 0.25 give 150 + 25 = 175. The endgame
// part is computed in double and the middlegame part in float, and changing either precision can
// shift a result by one.
int taper(int mg, int eg, float phase) {
  // volatile keeps the compiler from fusing the product into the sum.
  volatile double end_part = (1.0 - phase) * eg;
  float mid_part = mg * phase;
  return static_cast<int>(end_part + static_cast<double>(mid_part));
}

Bitboard pinned_pieces(const Position& pos, Bitboard occupied, int c) {
  int e = c ^ 1;
  int k = pos.king_square[c];
  Bitboard diagonal = pos.pieces[e][BISHOP] | pos.pieces[e][QUEEN];
  Bitboard straight = pos.pieces[e][ROOK] | pos.pieces[e][QUEEN];
  Bitboard result = 0;
  for (Bitboard s = (diagonal & bishop_pseudo[k]) | (straight & rook_pseudo[k]); s; s &= s - 1) {
    // The test passes when zero or one piece stands between; an empty set adds nothing. A lone
    // blocker may be of either colour, so the final mask keeps only those of colour c.
    Bitboard b = occupied & between[k][lsb(s)];
    if (!(b & (b - 1))) result |= b;
  }
  if (pos.pieces[c][QUEEN]) {
    int q = lsb(pos.pieces[c][QUEEN]);
    // Pins against a queen count only enemy bishops on diagonals and rooks on lines. If the colour
    // has several queens, just the one on the lowest square is examined.
    for (Bitboard s = (pos.pieces[e][BISHOP] & bishop_pseudo[q]) | (pos.pieces[e][ROOK] & rook_pseudo[q]); s;
         s &= s - 1) {
      Bitboard b = occupied & between[q][lsb(s)];
      if (!(b & (b - 1))) result |= b;
    }
  }
  return result & pos.pieces[c][0];
}

// Gives the share of the score to keep in endings that are hard to win. It acts only when neither
// side has more than 10 units of phase material and the two differ by at most 3. Here x is the
// side that is ahead and y the other.
float scale_factor(int tapered, const Position& pos) {
  const int nw = pos.phase_material[WHITE], nb = pos.phase_material[BLACK];
  if (nw > 10 || nb > 10 || nw - nb > 3 || nb - nw > 3) return 1.0f;
  if (tapered == 0) return 1.0f;  // the result is 0 whatever the factor

  const int x = tapered > 0 ? WHITE : BLACK, y = x ^ 1;
  const int32_t cx = pos.piece_counts[x], cy = pos.piece_counts[y];
  const int nx = pos.phase_material[x], ny = pos.phase_material[y];
  const int px = cx & 15, py = cy & 15;
  const Bitboard pawns_x = pos.pieces[x][PAWN], bishops_x = pos.pieces[x][BISHOP];
  const int yk = pos.king_square[y];

  // A rook's pawn with a bishop that does not control the promotion square.
  if (px >= 1 && (cx & 0xFF0F0) == 0) {
    int a_corner = x == WHITE ? 56 : 0, h_corner = x == WHITE ? 63 : 7;
    Bitboard a_colour = x == WHITE ? LIGHT_SQUARES : DARK_SQUARES;
    Bitboard h_colour = x == WHITE ? DARK_SQUARES : LIGHT_SQUARES;
    // All pawns stand on one edge file, the defending king is within a step of the promotion
    // corner and no bishop controls that corner. For White, a8 is light and h8 dark; for Black, a1
    // is dark and h1 light.
    if (!(pawns_x & ~FILE_A) && square_distance(yk, a_corner) <= 1 && !(bishops_x & a_colour)) return 0.05f;
    if (!(pawns_x & ~FILE_H) && square_distance(yk, h_corner) <= 1 && !(bishops_x & h_colour)) return 0.05f;
  }

  float sf;
  const int pw = pos.piece_counts[WHITE] & 15, pb = pos.piece_counts[BLACK] & 15;
  const Bitboard wb = pos.pieces[WHITE][BISHOP], bb = pos.pieces[BLACK][BISHOP];
  if (nw == nb && ((pos.piece_counts[WHITE] >> 8) & 15) == 1 && ((pos.piece_counts[BLACK] >> 8) & 15) == 1 &&
      pw - pb <= 2 && pb - pw <= 2 && (((wb & LIGHT_SQUARES) != 0) != ((bb & LIGHT_SQUARES) != 0))) {
    // Opposite-coloured bishops.
    sf = (cx & 0xFF000) ? 0.9f : 0.6f;
    // With no pawns to promote, the share depends on the leading side's material alone: 6 units
    // give 0.1 + 0.042 = 0.142.
    if (px == 0) {
      volatile double base = 0.1;
      return static_cast<float>(base + 0.007 * nx);
    }
  } else if (px == 0) {
    // Two bishops against a lone knight keep far more of the score than other pawnless endings.
    if (cx == 0x200 && cy == 0x10) return 0.75f;
    volatile double base = 0.1;
    return static_cast<float>(base + 0.007 * nx);
  } else {
    sf = 1.0f;
  }

  // Few pawns and no material edge beyond them.
  if (px <= 2 && nx + px <= ny + py + 1 && ny > 0) {
    bool y_minor = (cy & 0xFF0) != 0;
    // The leading side has one or two pawns here, since zero returned above. The factor multiplies
    // any bishop scaling: opposite bishops with no major pieces and one pawn give 0.6 * 0.6 =
    // 0.36.
    double f = px == 1 ? (y_minor ? 0.6 : 0.8) : (y_minor ? 0.8 : 0.95);
    sf = static_cast<float>(sf * f);
  }
  return sf;
}

int evaluate_hce(EvalThread& thread) {
  EvalScratch& sc = thread.scratch;
  const Position& pos = thread.position;
  sc.thread = &thread;
  if (pos.king_square[WHITE] >= 64 || pos.king_square[BLACK] >= 64) {
    // A set-up without both kings: every term needs the king squares, so
    // score it 0 with an empty breakdown rather than read off the tables.
    sc.position = &pos;
    sc.occupied = pos.pieces[WHITE][0] | pos.pieces[BLACK][0];
    sc.phase = 1.0f;
    sc.hung = sc.free_passers = 0;
    #pragma GCC unroll 2
    for (int c = 0; c < 2; c++) sc.score[c] = sc.trace_mark[c] = 0;
    for (auto& group : sc.trace_terms) group[0] = group[1] = 0;
    return 0;
  }
  // The order is a dependency chain, not a preference: each function reads maps that the ones
  // before it completed.
  setup(sc, pos);
  evaluate_pawns(thread, sc, pos);
  evaluate_knights(sc, pos);
  evaluate_bishops(sc, pos);
  evaluate_rooks(sc, pos);
  evaluate_queens(sc, pos);
  evaluate_kings(sc, pos);
  evaluate_passers(sc, pos);
  evaluate_threats(sc, pos);
  add(sc, pos.side, hce_tables.stm_bonus);
  checkpoint(sc, TRACE_SPECIAL);

  ScorePair diff = score_sub(sc.score[WHITE], sc.score[BLACK]);
  // The pair is White minus Black, so a positive value favours White and tells scale_factor which
  // side is ahead. Scaling comes before the clamp, and the sign is turned for Black only at the
  // end.
  int tapered = taper(score_mg(diff), score_eg(diff), sc.phase);
  float sf = scale_factor(tapered, pos);
  int result = clamp_static_score(static_cast<int>(static_cast<float>(tapered) * sf));
  return pos.side == WHITE ? result : -result;
}
