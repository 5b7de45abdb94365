/*
 * Gives the tablebase prober its own chess rules on TBPosition: attack tests, move generation,
 * making moves and conversion from the engine's Position. tb_position_from checks a position on
 * entry, and the later routines lean on what it established, such as one king per side and no pawn
 * on an edge rank. Generated moves are pseudo-legal; tb_do_move builds the child position and
 * reports whether the mover's king is left unattacked, so a move is played to learn if it is
 * legal.
 */
#include "tablebase/tbchess.h"

#include "board/attacks.h"
#include "board/tables.h"

namespace {

constexpr Bitboard RANK_1 = 0xFFull;
constexpr Bitboard RANK_8 = 0xFFull << 56;
constexpr Bitboard EDGE_RANKS = RANK_1 | RANK_8;

// Squares attacked by the pieces of one colour are asked for one square at
// a time: is `square` attacked by the side `by_white` with this occupancy?
bool attacked_by(const TBPosition& pos, int square, int by_white, Bitboard occupied) {
  // The lookups go outwards from the target square, since a king, knight or slider attacks a
  // square exactly when the same piece standing there would attack it back.
  Bitboard them = tb_side_pieces(pos, by_white);
  if (king_attacks[square] & pos.kings & them) return true;
  if (knight_attacks[square] & pos.knights & them) return true;
  // A pawn of `by` attacks square when a pawn of the other colour standing
  // on square would attack the pawn.
  if (pawn_attacks[by_white ? BLACK : WHITE][square] & pos.pawns & them) return true;
  if (bishop_attacks(square, occupied) & (pos.bishops | pos.queens) & them) return true;
  if (rook_attacks(square, occupied) & (pos.rooks | pos.queens) & them) return true;
  return false;
}

// Callers test for NO_SQUARE before indexing with the result, except tb_position_from, which has
// already counted the kings.
int king_square(const TBPosition& pos, int white) {
  Bitboard k = pos.kings & tb_side_pieces(pos, white);
  return k ? lsb(k) : NO_SQUARE;
}

Bitboard piece_attacks(const TBPosition& pos, int square, Bitboard occupied) {
  Bitboard bit = square_bit(square);
  if (pos.knights & bit) return knight_attacks[square];
  if (pos.bishops & bit) return bishop_attacks(square, occupied);
  if (pos.rooks & bit) return rook_attacks(square, occupied);
  if (pos.queens & bit) return queen_attacks(square, occupied);
  if (pos.kings & bit) return king_attacks[square];
  return 0;
}

TBMove* add_pawn_moves(TBMove* list, TBMove* end, int from, int to) {
  // A step onto an edge rank becomes four moves: from 52 to 60 yields promotion codes 1 to 4. The
  // end test is repeated for each, as the list may fill up halfway.
  if (square_bit(to) & EDGE_RANKS) {
    for (int promotes = TB_PROMOTE_QUEEN; promotes <= TB_PROMOTE_KNIGHT && list < end; ++promotes)
      *list++ = tb_make_move(from, to, promotes);
  } else if (list < end) {
    *list++ = tb_make_move(from, to);
  }
  return list;
}

// Shared generator: captures only, or every move.
TBMove* generate(const TBPosition& pos, TBMove* list, bool quiets) {
  TBMove* const end = list + TB_MAX_MOVES;
  const int white = pos.turn;
  const Bitboard us = tb_side_pieces(pos, white);
  const Bitboard them = tb_side_pieces(pos, !white) & ~pos.kings;
  const Bitboard occupied = tb_occupied(pos);
  // With quiets the targets are the squares holding neither an own piece nor the enemy king.
  const Bitboard targets = quiets ? ~us & ~(pos.kings & ~us) : them;

  for (Bitboard b = us & ~pos.pawns; b; b &= b - 1) {
    int from = lsb(b);
    for (Bitboard a = piece_attacks(pos, from, occupied) & targets; a && list < end; a &= a - 1)
      *list++ = tb_make_move(from, lsb(a));
  }

  const int push = white ? 8 : -8;
  const int colour = white ? WHITE : BLACK;
  for (Bitboard b = us & pos.pawns; b; b &= b - 1) {
    int from = lsb(b);
    for (Bitboard a = pawn_attacks[colour][from] & them; a; a &= a - 1) list = add_pawn_moves(list, end, from, lsb(a));
    // The target square is empty, so the capture loop above cannot find it. Zero can mean "none"
    // because no double step passes over square 0.
    if (pos.ep && (pawn_attacks[colour][from] & square_bit(pos.ep)) && list < end)
      *list++ = tb_make_move(from, pos.ep);
    if (!quiets) continue;
    int to = from + push;
    if (to < 0 || to > 63 || (occupied & square_bit(to))) continue;
    list = add_pawn_moves(list, end, from, to);
    int start_rank = white ? 1 : 6;
    int two = to + push;
    // The rank test must come before square_bit(two): a white pawn on 52 has to = 60 and two = 68,
    // which is off the board.
    if ((from >> 3) == start_rank && !(occupied & square_bit(two)) && list < end) *list++ = tb_make_move(from, two);
  }
  return list;
}

}  // namespace

TBMove* tb_gen_captures(const TBPosition& pos, TBMove* list) { return generate(pos, list, false); }

TBMove* tb_gen_moves(const TBPosition& pos, TBMove* list) { return generate(pos, list, true); }

bool tb_is_en_passant(const TBPosition& pos, TBMove move) {
  // Target and pawn mover are enough to tell: a straight push onto the target would have to start
  // where the pawn that just double-stepped stands.
  return pos.ep && tb_move_to(move) == pos.ep && (pos.pawns & square_bit(tb_move_from(move)));
}

bool tb_is_capture(const TBPosition& pos, TBMove move) {
  return (tb_occupied(pos) & square_bit(tb_move_to(move))) || tb_is_en_passant(pos, move);
}

bool tb_is_pawn_move(const TBPosition& pos, TBMove move) { return pos.pawns & square_bit(tb_move_from(move)); }

// pos and *out must be different objects, because pos.turn is still read after *out is written.
// *out is filled even when the result is false.
bool tb_do_move(const TBPosition& pos, TBMove move, TBPosition* out) {
  const int from = tb_move_from(move);
  const int to = tb_move_to(move);
  const Bitboard from_bit = square_bit(from);
  const Bitboard to_bit = square_bit(to);
  TBPosition p = pos;
  bool zeroing = (pos.pawns & from_bit) != 0;

  // Remove a captured piece.
  Bitboard victim = to_bit;
  // The pawn taken en passant stands one rank behind the target: for white moving to 43 it is on
  // 35.
  if (tb_is_en_passant(pos, move)) victim = square_bit(pos.turn ? to - 8 : to + 8);
  // The victim is cleared before the mover arrives; done afterwards, the same mask would wipe out
  // the mover.
  if (tb_occupied(pos) & victim) {
    zeroing = true;
    Bitboard keep = ~victim;
    p.white &= keep;
    p.black &= keep;
    p.kings &= keep;
    p.queens &= keep;
    p.rooks &= keep;
    p.bishops &= keep;
    p.knights &= keep;
    p.pawns &= keep;
  }

  // Move the piece, promoting a pawn on the last rank.
  Bitboard* types[6] = {&p.pawns, &p.knights, &p.bishops, &p.rooks, &p.queens, &p.kings};
  for (Bitboard* t : types) {
    if (*t & from_bit) {
      *t ^= from_bit;
      *t |= to_bit;
      break;
    }
  }
  if (pos.turn) {
    p.white = (p.white & ~from_bit) | to_bit;
  } else {
    p.black = (p.black & ~from_bit) | to_bit;
  }
  int promotes = tb_move_promotes(move);
  if (promotes && (p.pawns & to_bit)) {
    p.pawns &= ~to_bit;
    if (promotes == TB_PROMOTE_QUEEN) p.queens |= to_bit;
    else if (promotes == TB_PROMOTE_ROOK) p.rooks |= to_bit;
    else if (promotes == TB_PROMOTE_BISHOP) p.bishops |= to_bit;
    else p.knights |= to_bit;
  }

  p.ep = 0;
  // A step from 12 to 28 sets ep to 20, whether or not an enemy pawn can take there.
  if ((pos.pawns & from_bit) && (to - from == 16 || from - to == 16)) p.ep = static_cast<uint8_t>((from + to) / 2);
  p.rule50 = zeroing ? 0 : static_cast<uint8_t>(pos.rule50 < 255 ? pos.rule50 + 1 : 255);
  p.turn = pos.turn ? 0 : 1;
  *out = p;

  int king = king_square(p, pos.turn);
  return king != NO_SQUARE && !attacked_by(p, king, p.turn, tb_occupied(p));
}

bool tb_in_check(const TBPosition& pos) {
  int king = king_square(pos, pos.turn);
  return king != NO_SQUARE && attacked_by(pos, king, !pos.turn, tb_occupied(pos));
}

bool tb_has_legal_move(const TBPosition& pos) {
  TBMove list[TB_MAX_MOVES];
  TBMove* end = tb_gen_moves(pos, list);
  TBPosition child;
  for (TBMove* m = list; m < end; ++m)
    if (tb_do_move(pos, *m, &child)) return true;
  return false;
}

// The check test separates mate from stalemate, and coming first it spares the move generation
// when there is no check.
bool tb_is_mate(const TBPosition& pos) { return tb_in_check(pos) && !tb_has_legal_move(pos); }

bool tb_position_from(const Position& pos, int rule50, TBPosition* out) {
  TBPosition p;
  p.white = pos.pieces[WHITE][0];
  p.black = pos.pieces[BLACK][0];
  p.pawns = pos.pieces[WHITE][PAWN] | pos.pieces[BLACK][PAWN];
  p.knights = pos.pieces[WHITE][KNIGHT] | pos.pieces[BLACK][KNIGHT];
  p.bishops = pos.pieces[WHITE][BISHOP] | pos.pieces[BLACK][BISHOP];
  p.rooks = pos.pieces[WHITE][ROOK] | pos.pieces[BLACK][ROOK];
  p.queens = pos.pieces[WHITE][QUEEN] | pos.pieces[BLACK][QUEEN];
  p.kings = pos.pieces[WHITE][KING] | pos.pieces[BLACK][KING];
  p.rule50 = static_cast<uint8_t>(rule50 < 0 ? 0 : rule50 > 255 ? 255 : rule50);
  p.turn = pos.side == WHITE ? 1 : 0;
  p.ep = 0;

  if (p.white & p.black) return false;
  // Index 0 of the piece arrays is taken as the side's whole occupancy, so it has to agree with
  // the union of the piece types.
  Bitboard typed = p.pawns | p.knights | p.bishops | p.rooks | p.queens | p.kings;
  if (typed != (p.white | p.black)) return false;
  if (popcount(p.kings & p.white) != 1 || popcount(p.kings & p.black) != 1) return false;
  if (p.pawns & EDGE_RANKS) return false;

  if (pos.ep_square < 64) {
    // White to move: the target is on the sixth rank, a black pawn stands
    // in front of it and the two squares it came over are empty.
    int ep = pos.ep_square;
    int forward = p.turn ? -8 : 8;
    int rank = ep >> 3;
    // With white to move and ep 44, the pusher must be on 36, and 44 and 52 must be empty. Testing
    // the rank first keeps these neighbours on the board.
    if (rank != (p.turn ? 5 : 2)) return false;
    Bitboard pusher = square_bit(ep + forward) & p.pawns & tb_side_pieces(p, !p.turn);
    Bitboard path = square_bit(ep) | square_bit(ep - forward);
    if (!pusher || (tb_occupied(p) & path)) return false;
    p.ep = static_cast<uint8_t>(ep);
  }

  // The side that just moved may not be in check.
  int king = king_square(p, !p.turn);
  if (attacked_by(p, king, p.turn, tb_occupied(p))) return false;
  *out = p;
  return true;
}
