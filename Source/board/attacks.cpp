#include "board/attacks.h"

#include "board/movegen.h"
#include "board/tables.h"

// Sliding attacks from the rays: the nearest blocker in each direction cuts
// off the ray beyond it. The guard bits (63 for the rising directions, 0 for
// the falling ones) stand for "no blocker": the rays from h8 upward and from
// a1 downward are empty.
Bitboard bishop_attacks_rays(int sq, Bitboard occ) {
  Bitboard a = bishop_pseudo[sq];
  a ^= ray[DIR_NE][lsb((occ & ray[DIR_NE][sq]) | square_bit(63))];
  a ^= ray[DIR_NW][lsb((occ & ray[DIR_NW][sq]) | square_bit(63))];
  a ^= ray[DIR_SE][msb((occ & ray[DIR_SE][sq]) | 1)];
  a ^= ray[DIR_SW][msb((occ & ray[DIR_SW][sq]) | 1)];
  return a;
}

Bitboard rook_attacks_rays(int sq, Bitboard occ) {
  Bitboard a = rook_pseudo[sq];
  a ^= ray[DIR_N][lsb((occ & ray[DIR_N][sq]) | square_bit(63))];
  a ^= ray[DIR_E][lsb((occ & ray[DIR_E][sq]) | square_bit(63))];
  a ^= ray[DIR_S][msb((occ & ray[DIR_S][sq]) | 1)];
  a ^= ray[DIR_W][msb((occ & ray[DIR_W][sq]) | 1)];
  return a;
}

SliderMagic bishop_magics[65];
SliderMagic rook_magics[65];

namespace {

constexpr int ROOK_TABLE_SIZE = 102400;
constexpr int BISHOP_TABLE_SIZE = 5248;
Bitboard rook_table[ROOK_TABLE_SIZE];
Bitboard bishop_table[BISHOP_TABLE_SIZE];
Bitboard no_attacks[1];

// The occupancy that matters for a slider on sq: its rays without the last
// square of each (a piece on the edge blocks nothing further).
Bitboard relevant_mask(int sq, bool rook) {
  Bitboard mask = 0;
  int first = rook ? DIR_N : DIR_NE;
  for (int d = first; d < first + 4; d++) {
    Bitboard r = ray[d][sq];
    if (!r) continue;
    int edge = (d == DIR_N || d == DIR_E || d == DIR_NE || d == DIR_NW) ? msb(r) : lsb(r);
    mask |= r & ~square_bit(edge);
  }
  return mask;
}

// Multipliers found once by a random search over sparse 64-bit numbers (the
// search below, with its fixed seeds); kept here so that start-up does not
// repeat it. Each maps every relevant occupancy of its square to a slot that
// holds its attack set.
const Bitboard rook_multipliers[64] = {
    0x1080004008801020ULL, 0x0840092002c03000ULL, 0x1900200010400900ULL, 0x0880100008000480ULL,
    0x4200100420080200ULL, 0x8100020100080400ULL, 0x0200040110886200ULL, 0x0200008040220411ULL,
    0x0404800084400220ULL, 0x0000401000402000ULL, 0x0086001081220440ULL, 0x0408800800100280ULL,
    0x000a001201040820ULL, 0x8848800200840080ULL, 0x4001000100040200ULL, 0x0442000102105084ULL,
    0x9080010020804100ULL, 0x0040404000201009ULL, 0x0000808010002009ULL, 0x2200090021d00100ULL,
    0x0008008008040080ULL, 0x0004004002010040ULL, 0x0011040008015042ULL, 0x00000a0001768104ULL,
    0x0000800080204009ULL, 0x2010004140002001ULL, 0x9800200280100080ULL, 0x1000100080080080ULL,
    0x0442000a00049020ULL, 0x2100040080020080ULL, 0x0800120400900148ULL, 0x0010040a00128541ULL,
    0x2800804000800030ULL, 0x1010002000400041ULL, 0x4000200011004100ULL, 0x0610008410800800ULL,
    0x0400802402800800ULL, 0xc100020080800400ULL, 0x0002000802000401ULL, 0x0182085882000401ULL,
    0x0220204000808000ULL, 0x2860100040024022ULL, 0x0001002004110040ULL, 0x99101042000a0020ULL,
    0x0004080004008080ULL, 0x0010040002008080ULL, 0x2012004881020004ULL, 0x8300842444820011ULL,
    0x0088403882010200ULL, 0x0820400080210100ULL, 0x0110910040a00300ULL, 0x0801100280080480ULL,
    0x0242009008200600ULL, 0x1002000489500200ULL, 0x0040800200010080ULL, 0x0091800041000080ULL,
    0x0000209300488001ULL, 0x04c1002414824001ULL, 0x020020000b001041ULL, 0x7000100004200901ULL,
    0x8002002004100802ULL, 0x30010002084c0007ULL, 0x0888221800813004ULL, 0x4000002840840112ULL,
};
const Bitboard bishop_multipliers[64] = {
    0x2048017020910100ULL, 0x0044410424008008ULL, 0x040828a400900000ULL, 0x8002209200022000ULL,
    0x0002021000540002ULL, 0x0021018840000000ULL, 0x00009e8420204002ULL, 0x00a0920110084480ULL,
    0x4003062018010110ULL, 0x0221046812004e09ULL, 0x01e11002958912a0ULL, 0x0000044410804000ULL,
    0x0000821210000080ULL, 0x080201102210a800ULL, 0x0080040411045004ULL, 0x00704a1842021000ULL,
    0x1005061070322800ULL, 0x0018001010410444ULL, 0x0010000800401420ULL, 0x2204002844000800ULL,
    0x2052020412022280ULL, 0x000a020101008208ULL, 0x0040400201042000ULL, 0x03e1082040480410ULL,
    0x1004200004208414ULL, 0x08700400984808c8ULL, 0x0088080004004410ULL, 0x008c0240140100a2ULL,
    0x0008840001822000ULL, 0x0050088001080100ULL, 0x98140840040a2200ULL, 0x3002020900210110ULL,
    0x1004040640206000ULL, 0x1090909000840400ULL, 0x9002444810100020ULL, 0x4000020080080080ULL,
    0x0028020400011010ULL, 0x0290808300020100ULL, 0x8010020882004410ULL, 0x0604010040082c20ULL,
    0x20040104c0801008ULL, 0x6004208424001050ULL, 0x1002840041000800ULL, 0x0200042018000102ULL,
    0xa8002000a0821c00ULL, 0x0040080802201910ULL, 0x0222620444000100ULL, 0x0002080041020088ULL,
    0x1500820110401050ULL, 0x0000492090100080ULL, 0x0900410041100000ULL, 0x0302000420880000ULL,
    0x0010501202020020ULL, 0x0008200490049040ULL, 0x0462080214a40120ULL, 0x2421310102008100ULL,
    0x2400420080884060ULL, 0x0800804406184208ULL, 0x0b0080124a084400ULL, 0x082e082300840412ULL,
    0x6051049040082200ULL, 0xc610211002102101ULL, 0x0000048808010433ULL, 0x0010200804405440ULL,
};

// Fills one square's slots; false when two occupancies with different
// attacks meet in one slot.
bool fill_square(SliderMagic& m, int sq, bool rook, Bitboard* slots, int* epoch, int attempt) {
  Bitboard subset = 0;
  do {
#ifdef __BMI2__
    unsigned index = static_cast<unsigned>(__builtin_ia32_pext_di(subset, m.mask));
#else
    unsigned index = static_cast<unsigned>((subset * m.magic) >> m.shift);
#endif
    Bitboard attacks = rook ? rook_attacks_rays(sq, subset) : bishop_attacks_rays(sq, subset);
    if (epoch[index] != attempt) {
      epoch[index] = attempt;
      slots[index] = attacks;
    } else if (slots[index] != attacks) {
      return false;
    }
    subset = (subset - m.mask) & m.mask;
  } while (subset);
  return true;
}

void build(SliderMagic* magics, Bitboard* table, bool rook) {
  static int epoch[4096];
  for (int& e : epoch) e = 0;
  int attempt = 0;
  uint64_t seed = rook ? 0x9E3779B97F4A7C15ULL : 0xD1B54A32D192ED03ULL;
  auto random64 = [&]() {
    seed ^= seed >> 12;
    seed ^= seed << 25;
    seed ^= seed >> 27;
    return seed * 2685821657736338717ULL;
  };
  Bitboard* next = table;
  for (int sq = 0; sq < 64; sq++) {
    SliderMagic& m = magics[sq];
    m.mask = relevant_mask(sq, rook);
    m.shift = 64 - popcount(m.mask);
    m.attacks = next;
    m.magic = rook ? rook_multipliers[sq] : bishop_multipliers[sq];
    // The stored multiplier normally fits at once; the search is the
    // fallback should the tables ever be changed.
    while (!fill_square(m, sq, rook, next, epoch, ++attempt)) {
      do m.magic = random64() & random64() & random64();
      while (popcount((m.mask * m.magic) >> 56) < 6);
    }
    next += Bitboard(1) << popcount(m.mask);
  }
  magics[64] = SliderMagic{no_attacks, 0, 0, 63};
}

}  // namespace

void init_slider_tables() {
  no_attacks[0] = 0;
  build(rook_magics, rook_table, true);
  build(bishop_magics, bishop_table, false);
}

static inline Bitboard occupancy(const Position& pos) { return pos.pieces[0][0] | pos.pieces[1][0]; }

int is_attacked(const Position& pos, int sq, int c) {
  const Bitboard* p = pos.pieces[c];
  if (pawn_attacks[c ^ 1][sq] & p[PAWN]) return 1;
  if (knight_attacks[sq] & p[KNIGHT]) return 1;
  if (king_attacks[sq] & p[KING]) return 1;
  Bitboard occ = occupancy(pos);
  Bitboard diag = p[BISHOP] | p[QUEEN];
  if ((bishop_pseudo[sq] & diag) && (bishop_attacks(sq, occ) & diag)) return 1;
  Bitboard line = p[ROOK] | p[QUEEN];
  if ((rook_pseudo[sq] & line) && (rook_attacks(sq, occ) & line)) return 1;
  return 0;
}

// A slider on a line through sq attacks it exactly when it lies in the
// slider's attack set from sq, so the lowest such square is the first one in
// rising order whose in-between squares are empty.
template <bool only_occupied>
static inline int least_attacker_impl(const Position& pos, int sq, int c, Bitboard occ) {
  const Bitboard* p = pos.pieces[c];
  Bitboard mask = only_occupied ? occ : ~Bitboard(0);
  Bitboard b = pawn_attacks[c ^ 1][sq] & p[PAWN] & mask;
  if (b) return lsb(b);
  b = knight_attacks[sq] & p[KNIGHT] & mask;
  if (b) return lsb(b);
  Bitboard diag = 0;
  if (bishop_pseudo[sq] & (p[BISHOP] | p[QUEEN]) & mask) {
    diag = bishop_attacks(sq, occ);
    b = diag & p[BISHOP] & mask;
    if (b) return lsb(b);
  }
  Bitboard line = 0;
  if (rook_pseudo[sq] & (p[ROOK] | p[QUEEN]) & mask) {
    line = rook_attacks(sq, occ);
    b = line & p[ROOK] & mask;
    if (b) return lsb(b);
  }
  b = (diag | line) & p[QUEEN] & mask;
  if (b) return lsb(b);
  b = king_attacks[sq] & p[KING] & mask;
  if (b) return lsb(b);
  return NO_SQUARE;
}

int least_attacker(const Position& pos, int sq, int c, Bitboard occ) {
  return least_attacker_impl<false>(pos, sq, c, occ);
}

int least_attacker_occ(const Position& pos, int sq, int c, Bitboard occ) {
  return least_attacker_impl<true>(pos, sq, c, occ);
}

// The exchange on sq with side c to capture first, the piece standing there
// of type `type`: each side recaptures with its least valuable attacker and
// may stop. A king on the square is worth 9999 to whoever can take it, which
// also makes a king's capture into a defended square worthless.
int see_gain(const Position& pos, int c, int sq, int type, Bitboard occ) {
  int values[40];
  int n = 0;
  int tail = 0;  // value of the exchange after the last step
  for (;;) {
    int a = least_attacker_occ(pos, sq, c, occ);
    if (a == NO_SQUARE) break;
    if (type == KING) {
      tail = 9999;
      break;
    }
    values[n++] = see_value[type];
    if (n == 40) break;
    type = piece_type(pos.board[a]);
    occ ^= square_bit(a);
    c ^= 1;
  }
  int result = tail;
  while (n > 0) {
    int v = values[--n] - result;
    result = v > 0 ? v : 0;
  }
  return result;
}

int see(const Position& pos, int side, int from, int to) {
  Bitboard occ = occupancy(pos);
  int v = see_value[piece_type(pos.board[to])];
  if (from == NO_SQUARE) {
    if (least_attacker_occ(pos, to, side, occ) == NO_SQUARE) return 0;
    return see_gain(pos, side, to, piece_type(pos.board[to]), occ);
  }
  occ &= ~square_bit(from);
  return v - see_gain(pos, side ^ 1, to, piece_type(pos.board[from]), occ);
}

// Is see_gain(c, sq, type, occ) at most limit? The same walk, the same
// attackers in the same order, but stopped as soon as the answer is known:
// a gain is never below 0, never above the value of the piece on the square
// (9999 for a king), and max(0, value - next gain) <= limit exactly when
// the next gain is not at most value - limit - 1, the next question.
static bool gain_at_most(const Position& pos, int c, int sq, int type, Bitboard occ, int limit) {
  bool negate = false;  // the answer to this level's question is the opposite of the first one's
  for (int level = 0;; ++level) {
    if (limit < 0) return negate;
    // see_gain stops after 40 captures: the gain there is 0.
    if (level == 40) return !negate;
    if (limit >= (type == KING ? 9999 : see_value[type])) return !negate;
    int a = least_attacker_occ(pos, sq, c, occ);
    if (a == NO_SQUARE) return !negate;  // gain 0
    if (type == KING) return negate;     // gain 9999, above the limit
    limit = see_value[type] - limit - 1;
    negate = !negate;
    type = piece_type(pos.board[a]);
    occ ^= square_bit(a);
    c ^= 1;
  }
}

bool see_at_least(const Position& pos, int side, int from, int to, int threshold) {
  Bitboard occ = occupancy(pos) & ~square_bit(from);
  int v = see_value[piece_type(pos.board[to])];
  return gain_at_most(pos, side ^ 1, to, piece_type(pos.board[from]), occ, v - threshold);
}

bool see_safe(const Position& pos, Move move) {
  int from = move_from(move), to = move_to(move);
  int mover = pos.board[from];
  if (coarse_value[piece_type(mover)] <= coarse_value[piece_type(pos.board[to])]) return true;
  if (to == pos.ep_square && piece_type(mover) == PAWN) return true;
  return see_at_least(pos, piece_colour(mover), from, to, -70);
}

static inline int promotion_type(Move m) {
  switch (move_flags(m)) {
    case FLAG_KNIGHT: return KNIGHT;
    case FLAG_BISHOP: return BISHOP;
    case FLAG_ROOK: return ROOK;
    default: return QUEEN;
  }
}

// Is sq attacked by a piece of colour c that stands in occ, with one more
// piece of type `arrival` on the square `to_bit` (the moved piece)? The same
// as asking least_attacker_occ with that piece added to its set.
static bool attacks_after(const Position& pos, int sq, int c, Bitboard occ, int arrival, Bitboard to_bit) {
  const Bitboard* p = pos.pieces[c];
  auto own = [&](int type) { return (p[type] | (type == arrival ? to_bit : 0)) & occ; };
  if (pawn_attacks[c ^ 1][sq] & own(PAWN)) return true;
  if (knight_attacks[sq] & own(KNIGHT)) return true;
  if (king_attacks[sq] & own(KING)) return true;
  const Bitboard queens = own(QUEEN);
  const Bitboard diag = own(BISHOP) | queens;
  if ((bishop_pseudo[sq] & diag) && (bishop_attacks(sq, occ) & diag)) return true;
  const Bitboard line = own(ROOK) | queens;
  return (rook_pseudo[sq] & line) && (rook_attacks(sq, occ) & line);
}

int classify_move(Position& pos, int side, const MoveEntry& entry) {
  Move m = entry.move;
  int from = move_from(m), to = move_to(m);
  int type = piece_type(entry.piece);
  int result = 0;
  if (from != to) {
    int arrival = type;
    if (type == PAWN && move_flags(m)) arrival = promotion_type(m);
    Bitboard occ = ((pos.pieces[0][0] | pos.pieces[1][0]) & ~square_bit(from)) | square_bit(to);
    if (attacks_after(pos, pos.king_square[side ^ 1], side, occ, arrival, square_bit(to))) result |= 2;
  }
  if (entry.captured) result |= 1;
  if (type == PAWN) {
    if (to == pos.ep_square) result |= 1;
    int rank = to >> 3;
    int relative = side == WHITE ? rank : 7 - rank;
    if (relative == 7) {
      result |= 0x30;
    } else if (relative == 6) {
      result |= 0x28;
    } else if (relative == 5) {
      if (result & 1) {
        result |= 0x20;
      } else {
        int front = to + (side == WHITE ? 8 : -8);
        if (pos.board[front] != make_piece(side ^ 1, PAWN) && see_safe(pos, m)) result |= 0x20;
      }
    }
  }
  return result;
}
