/*
 * Turns the bitboards of a Position into MoveEntry records and tests whether a lone move code can
 * be played. The generators write at an out pointer and return the position past their last entry,
 * so calls chain; gen_all strings four of them into one terminated list. They divide the moves
 * between them: pawn moves to the last rank come from gen_promotions and pushes to the rank before
 * it from gen_seventh_pushes, so a caller that leaves one out loses those moves. The generators do
 * not test whether the own king is left attacked; is_valid_hash_move ends with is_legal, which
 * covers that.
 */
#include "board/movegen.h"

#include "board/attacks.h"
#include "board/makemove.h"
#include "board/tables.h"

namespace {

constexpr Bitboard FILE_A = 0x0101010101010101ULL;
constexpr Bitboard FILE_H = 0x8080808080808080ULL;
constexpr Bitboard RANK_1 = 0xFFULL;
constexpr Bitboard RANK_2 = 0xFF00ULL;
constexpr Bitboard RANK_7 = 0xFF000000000000ULL;
constexpr Bitboard RANK_8 = 0xFF00000000000000ULL;

// Targets of the single pushes that quiets emits. Pushes that land beyond, on the seventh or last
// rank as seen by the mover, belong to gen_seventh_pushes and gen_promotions.
constexpr Bitboard RANKS_3_TO_6 = 0x0000FFFFFFFF0000ULL;
constexpr Bitboard RANK_3 = 0xFF0000ULL;
constexpr Bitboard RANK_4 = 0xFF000000ULL;
constexpr Bitboard RANK_5 = 0xFF00000000ULL;
constexpr Bitboard RANK_6 = 0xFF0000000000ULL;

// The captured piece is read from the target square, so an en-passant capture is recorded with
// captured 0: the pawn it takes stands elsewhere.
inline MoveEntry* emit(MoveEntry* out, const Position& pos, int from, int to, Move flags = 0) {
  out->move = make_move_code(from, to, flags);
  out->piece = pos.board[from];
  out->captured = pos.board[to];
  return out + 1;
}

// Pawn targets set-wise: each target square with its from-square at a fixed
// offset, lowest target first.
inline MoveEntry* emit_pawn_set(MoveEntry* out, const Position& pos, Bitboard targets, int offset) {
  while (targets) {
    int to = lsb(targets);
    targets &= targets - 1;
    // The offset is signed, target minus origin: a white capture from e4 (28) to d5 (35) has
    // offset 7, a black one from e5 (36) to d4 (27) has -9.
    out = emit(out, pos, to - offset, to);
  }
  return out;
}

inline MoveEntry* emit_piece_targets(MoveEntry* out, const Position& pos, int from, Bitboard targets) {
  const uint8_t piece = pos.board[from];
  while (targets) {
    int to = lsb(targets);
    targets &= targets - 1;
    out->move = make_move_code(from, to);
    out->piece = piece;
    out->captured = pos.board[to];
    out++;
  }
  return out;
}

// The same for targets known to be empty.
inline MoveEntry* emit_quiet_targets(MoveEntry* out, const Position& pos, int from, Bitboard targets) {
  const uint8_t piece = pos.board[from];
  while (targets) {
    int to = lsb(targets);
    targets &= targets - 1;
    out->move = make_move_code(from, to);
    out->piece = piece;
    out->captured = 0;
    out++;
  }
  return out;
}

// Takes the pawn code as an argument, since the from-square changes with each target while the
// piece does not. Targets must be empty squares, as captured is set to 0 unread.
inline MoveEntry* emit_quiet_pawns(MoveEntry* out, Bitboard targets, int offset, uint8_t pawn) {
  while (targets) {
    int to = lsb(targets);
    targets &= targets - 1;
    out->move = make_move_code(to - offset, to);
    out->piece = pawn;
    out->captured = 0;
    out++;
  }
  return out;
}

inline Bitboard shift_up(Bitboard b, int c) { return c == WHITE ? b << 8 : b >> 8; }

// The queen comes first, then with `under` the knight, bishop and rook. Pushes and captures both
// pass through here, because emit reads the captured piece from the board.
inline MoveEntry* emit_promotions(MoveEntry* out, const Position& pos, int from, int to, bool under) {
  out = emit(out, pos, from, to, FLAG_QUEEN);
  if (under) {
    out = emit(out, pos, from, to, FLAG_KNIGHT);
    out = emit(out, pos, from, to, FLAG_BISHOP);
    out = emit(out, pos, from, to, FLAG_ROOK);
  }
  return out;
}

// With NO_SQUARE as target every enemy piece may be taken; otherwise pieces other than pawns and
// the king may take only on that square, which suits capturing a checking piece.
template <int c>
MoveEntry* captures(const Position& pos, MoveEntry* out, int target) {
  const Bitboard* own = pos.pieces[c];
  const Bitboard enemy = pos.pieces[c ^ 1][0];
  const Bitboard occ = own[0] | enemy;
  Bitboard targets = target == NO_SQUARE ? enemy : square_bit(target);
  // Pawn captures onto the last rank are promotions (gen_promotions). Only
  // pawns take en passant: for every other piece that square is empty, and
  // their captures on the first and last ranks are ordinary captures.
  Bitboard pawn_targets = targets;
  // Added even when a single target is given: a pawn that has just made a double step is captured
  // from the square behind it, so its own square would not admit the move.
  if (pos.ep_square != NO_SQUARE) pawn_targets |= square_bit(pos.ep_square);
  pawn_targets &= ~(RANK_1 | RANK_8);

  const Bitboard pawns = own[PAWN];
  if (c == WHITE) {
    // The edge file is masked off before the shift, or a capture would wrap round the board: a
    // pawn on a2 (8) shifted by 7 would land on h2 (15).
    out = emit_pawn_set(out, pos, ((pawns & ~FILE_A) << 7) & pawn_targets, 7);
    out = emit_pawn_set(out, pos, ((pawns & ~FILE_H) << 9) & pawn_targets, 9);
  } else {
    out = emit_pawn_set(out, pos, ((pawns & ~FILE_A) >> 9) & pawn_targets, -9);
    out = emit_pawn_set(out, pos, ((pawns & ~FILE_H) >> 7) & pawn_targets, -7);
  }
  for (Bitboard b = own[KNIGHT]; b; b &= b - 1) {
    int from = lsb(b);
    out = emit_piece_targets(out, pos, from, knight_attacks[from] & targets);
  }
  for (Bitboard b = own[BISHOP]; b; b &= b - 1) {
    int from = lsb(b);
    out = emit_piece_targets(out, pos, from, bishop_attacks(from, occ) & targets);
  }
  for (Bitboard b = own[ROOK]; b; b &= b - 1) {
    int from = lsb(b);
    out = emit_piece_targets(out, pos, from, rook_attacks(from, occ) & targets);
  }
  for (Bitboard b = own[QUEEN]; b; b &= b - 1) {
    int from = lsb(b);
    out = emit_piece_targets(out, pos, from, (bishop_attacks(from, occ) | rook_attacks(from, occ)) & targets);
  }
  for (Bitboard b = own[KING]; b; b &= b - 1) {
    int from = lsb(b);
    // Uses enemy, not targets: a king in check may also escape by capturing a piece other than the
    // one giving check.
    out = emit_piece_targets(out, pos, from, king_attacks[from] & enemy);
  }
  return out;
}

template <int c>
MoveEntry* quiets(const Position& pos, MoveEntry* out, int target) {
  const Bitboard* own = pos.pieces[c];
  const Bitboard occ = own[0] | pos.pieces[c ^ 1][0];
  const Bitboard empty = ~occ;
  // With a target, moves must land strictly between that square and the own king, so they block a
  // line check: for a rook on e8 and a king on e1, the squares e2 to e7. If nothing lies between,
  // only king moves can result.
  const Bitboard dest = target == NO_SQUARE ? empty : empty & between[target][pos.king_square[c]];
  const int push = c == WHITE ? 8 : -8;

  const Bitboard pawns = own[PAWN];
  // Masked with empty and not yet with dest, because a double step may block on its target square
  // although the square it passes over blocks nothing.
  Bitboard single = shift_up(pawns, c) & empty;
  const uint8_t pawn = static_cast<uint8_t>(make_piece(c, PAWN));
  out = emit_quiet_pawns(out, single & dest & RANKS_3_TO_6, push, pawn);
  // A pawn whose single push reached the third rank (sixth for Black) started on its home rank, so
  // no separate test is needed. Both squares are known to be empty, as dest is a subset of empty.
  Bitboard double_step = shift_up(single & (c == WHITE ? RANK_3 : RANK_6), c) & dest & (c == WHITE ? RANK_4 : RANK_5);
  out = emit_quiet_pawns(out, double_step, 2 * push, pawn);

  for (Bitboard b = own[KNIGHT]; b; b &= b - 1) {
    int from = lsb(b);
    out = emit_quiet_targets(out, pos, from, knight_attacks[from] & dest);
  }
  for (Bitboard b = own[BISHOP]; b; b &= b - 1) {
    int from = lsb(b);
    out = emit_quiet_targets(out, pos, from, bishop_attacks(from, occ) & dest);
  }
  for (Bitboard b = own[ROOK]; b; b &= b - 1) {
    int from = lsb(b);
    out = emit_quiet_targets(out, pos, from, rook_attacks(from, occ) & dest);
  }
  for (Bitboard b = own[QUEEN]; b; b &= b - 1) {
    int from = lsb(b);
    out = emit_quiet_targets(out, pos, from, (bishop_attacks(from, occ) | rook_attacks(from, occ)) & dest);
  }
  for (Bitboard b = own[KING]; b; b &= b - 1) {
    int from = lsb(b);
    // The king steps to any empty square, not just dest, since it answers a check by leaving the
    // line rather than blocking it.
    out = emit_quiet_targets(out, pos, from, king_attacks[from] & empty);
  }
  // Rights take two bits per colour, king side first: bits 0 and 1 for White, 2 and 3 for Black.
  // castle_path uses the same index. Only the right and an unoccupied path are tested here, not
  // attacked squares, and target is ignored.
  if (pos.castle_rights & (3 << (2 * c))) {
    int king = pos.king_square[c];
    int base = c == WHITE ? 0 : 56;
    if ((pos.castle_rights & (1 << (2 * c))) && !(pos.castle_path[2 * c] & occ)) {
      // The move holds the king's final square, g1 (6) or g8 (62), wherever the king and rook
      // started.
      out->move = make_move_code(king, base + 6, FLAG_CASTLE_KING);
      out->piece = pos.board[king];
      out->captured = 0;
      out++;
    }
    if ((pos.castle_rights & (2 << (2 * c))) && !(pos.castle_path[2 * c + 1] & occ)) {
      out->move = make_move_code(king, base + 2, FLAG_CASTLE_QUEEN);
      out->piece = pos.board[king];
      out->captured = 0;
      out++;
    }
  }
  return out;
}

}  // namespace

// Turns the run-time side into a template argument, so the colour tests inside captures are
// settled at compile time.
MoveEntry* gen_captures(const Position& pos, int side, MoveEntry* out, int target) {
  return side == WHITE ? captures<WHITE>(pos, out, target) : captures<BLACK>(pos, out, target);
}

MoveEntry* gen_quiets(const Position& pos, int side, MoveEntry* out, int target) {
  return side == WHITE ? quiets<WHITE>(pos, out, target) : quiets<BLACK>(pos, out, target);
}

// Covers pushes and captures alike for pawns one step from the last rank; without such pawns out
// comes back unchanged.
MoveEntry* gen_promotions(const Position& pos, int side, MoveEntry* out, bool under) {
  Bitboard pawns = pos.pieces[side][PAWN] & (side == WHITE ? RANK_7 : RANK_2);
  if (!pawns) return out;
  const Bitboard enemy = pos.pieces[side ^ 1][0];
  const int push = side == WHITE ? 8 : -8;
  const int toward_a = side == WHITE ? 7 : -9;
  const int toward_h = side == WHITE ? 9 : -7;
  for (; pawns; pawns &= pawns - 1) {
    int from = lsb(pawns);
    int file = from & 7;
    if (!pos.board[from + push]) out = emit_promotions(out, pos, from, from + push, under);
    // The file test must come first: for a black pawn on a2 (8), from + toward_a is -1, which is
    // no square. The test below does the same for a white pawn on h7, where 55 + 9 is 64.
    if (file > 0 && (enemy & square_bit(from + toward_a))) out = emit_promotions(out, pos, from, from + toward_a, under);
    if (file < 7 && (enemy & square_bit(from + toward_h))) out = emit_promotions(out, pos, from, from + toward_h, under);
  }
  return out;
}

// Pushes from the sixth to the seventh rank as seen by the mover, the ones quiets masks out. A
// full list needs both generators.
MoveEntry* gen_seventh_pushes(const Position& pos, int side, MoveEntry* out) {
  const Bitboard occ = pos.pieces[0][0] | pos.pieces[1][0];
  Bitboard pawns = pos.pieces[side][PAWN] & (side == WHITE ? RANK_6 : RANK_3);
  Bitboard targets = shift_up(pawns, side) & ~occ;
  return emit_pawn_set(out, pos, targets, side == WHITE ? 8 : -8);
}

// After set_fen the lists of plies 0 and 1 start at move_storage[0] and [1],
// and every gen_all places the next two plies' lists behind its own. A ply
// beyond the stack (a long move list made on the game position without a
// search resetting the ply) or without a list start uses ply 1's list.
MoveEntry* gen_all(Position& pos) {
  BoardThread* t = pos.owner;
  int ply = t->ply;
  // The limit leaves room for the writes to ply + 1 and ply + 2 below: the highest ply accepted
  // reaches exactly the last stack entry.
  if (ply < 0 || ply > PLY_STACK_SIZE - 3 || !t->ply_stack[ply].list_start) ply = 1;
  PlyState& ps = t->ply_stack[ply];
  if (!ps.list_start) ps.list_start = &t->move_storage[1];
  MoveEntry* start = ps.list_start;
  MoveEntry* end = gen_captures(pos, pos.side, start, NO_SQUARE);
  end = gen_promotions(pos, pos.side, end, true);
  end = gen_seventh_pushes(pos, pos.side, end);
  end = gen_quiets(pos, pos.side, end, NO_SQUARE);
  // Only the move field of the terminator is set, so loops must stop on MOVE_END before they read
  // piece or captured.
  end->move = MOVE_END;
  ps.list_cursor = start;
  t->ply_stack[ply + 1].list_start = end + 1;
  // Leaves ply + 1 one slot, enough for a bare terminator. A gen_all at ply + 1 sets this start
  // again behind its real list.
  t->ply_stack[ply + 2].list_start = end + 2;
  return start;
}

// Castling is checked as a whole before the square tests: in Chess960 the
// king's target may be its own square or the castling rook's, and such a
// generated castling is as playable as any other.
bool is_valid_hash_move(Position& pos, Move m) {
  // The null move counts as valid, so a caller that needs a real move must rule out MOVE_NONE
  // itself.
  if (m == MOVE_NONE) return true;
  int from = move_from(m), to = move_to(m);
  int side = pos.side;
  int mover = pos.board[from];
  int target = pos.board[to];
  if (!mover || piece_colour(mover) != side) return false;
  if (move_flags(m) && piece_type(mover) == KING) {
    Move flags = move_flags(m);
    if (flags != FLAG_CASTLE_KING && flags != FLAG_CASTLE_QUEEN) return false;
    int index = 2 * side + (flags == FLAG_CASTLE_KING ? 0 : 1);
    if ((from >> 3) != (side == WHITE ? 0 : 7) || (to >> 3) != (from >> 3)) return false;
    if (!(pos.castle_rights & (1 << index))) return false;
    if (pos.castle_path[index] & (pos.pieces[0][0] | pos.pieces[1][0])) return false;
    // The king's target may be empty, hold an own rook, or be the king's own square; any other
    // piece there rules the castling out.
    if (target && target != make_piece(side, ROOK) && to != from) return false;
    return is_legal(pos, side, m) != 0;
  }
  if (from == to) return false;
  if (target && (piece_colour(target) == side || piece_type(target) == KING)) return false;
  Move flags = move_flags(m);
  int type = piece_type(mover);
  if (flags && type != PAWN && type != KING) return false;
  // Only one flag bit may be set.
  if (flags & (flags - 1)) return false;
  const Bitboard occ = pos.pieces[0][0] | pos.pieces[1][0];
  const Bitboard to_bit = square_bit(to);
  switch (type) {
    case KNIGHT:
      if (!(knight_attacks[from] & to_bit)) return false;
      break;
    case BISHOP:
      // The pseudo table answers for an empty board, and between then finds blockers. It leaves
      // out both end squares, so a piece to be captured on the target does not count as one.
      if (!(bishop_pseudo[from] & to_bit) || (between[from][to] & occ)) return false;
      break;
    case ROOK:
      if (!(rook_pseudo[from] & to_bit) || (between[from][to] & occ)) return false;
      break;
    case QUEEN:
      if (!((bishop_pseudo[from] | rook_pseudo[from]) & to_bit) || (between[from][to] & occ)) return false;
      break;
    case KING:
      if (!flags) {
        if (!(king_attacks[from] & to_bit)) return false;
      }
      break;
    case PAWN: {
      int push = side == WHITE ? 8 : -8;
      int last_rank = side == WHITE ? 7 : 0;
      // A promotion flag and arrival on the last rank must go together; either without the other
      // is refused.
      if (!flags && (to >> 3) == last_rank) return false;
      if (flags && (to >> 3) != last_rank) return false;
      if (pawn_attacks[side][from] & to_bit) {
        if (target) break;
        // En passant needs more than the matching square: an enemy pawn must stand right behind
        // it, for a white capture on d6 (43) on d5 (35).
        if (to == pos.ep_square && pos.board[to - push] == make_piece(side ^ 1, PAWN)) break;
        return false;
      }
      // Flags are not tested again here, so this one line accepts plain pushes and promotion
      // pushes.
      if (to == from + push && !target) break;
      if (!flags && to == from + 2 * push && (from >> 3) == (side == WHITE ? 1 : 6) && !target &&
          !pos.board[from + push])
        break;
      return false;
    }
    default:
      return false;
  }
  // Reached only by moves that fit the piece and the board; what remains is the legality test that
  // the generators leave to their callers.
  return is_legal(pos, side, m) != 0;
}
