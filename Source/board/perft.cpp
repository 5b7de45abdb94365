#include "board/perft.h"

#include "board/attacks.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/tables.h"

namespace {

// Own pieces that stand alone between the king and an enemy slider.
Bitboard pinned_pieces(const Position& pos, int side) {
  int king = pos.king_square[side];
  const Bitboard* enemy = pos.pieces[side ^ 1];
  Bitboard occ = pos.pieces[0][0] | pos.pieces[1][0];
  Bitboard snipers = (rook_pseudo[king] & (enemy[ROOK] | enemy[QUEEN])) |
                     (bishop_pseudo[king] & (enemy[BISHOP] | enemy[QUEEN]));
  Bitboard pinned = 0;
  for (; snipers; snipers &= snipers - 1) {
    Bitboard line = between[king][lsb(snipers)] & occ;
    if (line && !(line & (line - 1))) pinned |= line;
  }
  return pinned & pos.pieces[side][0];
}

// Every pseudo-legal move of the node at once, into the ply's list (the
// next plies' lists follow it, as gen_all places them). In check, captures
// aim at the checker and quiet moves at the squares between it and the
// king; the moves left out there can never be legal.
MoveEntry* generate(BoardThread& thread, int side, int ply, int checker) {
  Position& pos = thread.position;
  MoveEntry* start = thread.ply_stack[ply].list_start;
  MoveEntry* end = gen_captures(pos, side, start, checker);
  end = gen_promotions(pos, side, end, true);
  end = gen_seventh_pushes(pos, side, end);
  end = gen_quiets(pos, side, end, checker);
  end->move = MOVE_END;
  thread.ply_stack[ply + 1].list_start = end + 1;
  thread.ply_stack[ply + 2].list_start = end + 2;
  return start;
}

constexpr Bitboard FILE_A = 0x0101010101010101ULL;
constexpr Bitboard FILE_H = 0x8080808080808080ULL;
constexpr Bitboard EDGE_RANKS = 0xFF000000000000FFULL;

// Is sq attacked by colour c with occupancy occ (pieces of c outside occ
// are gone)?
bool attacked(const Position& pos, int sq, int c, Bitboard occ) {
  const Bitboard* p = pos.pieces[c];
  if (pawn_attacks[c ^ 1][sq] & p[PAWN] & occ) return true;
  if (knight_attacks[sq] & p[KNIGHT] & occ) return true;
  if (king_attacks[sq] & p[KING] & occ) return true;
  Bitboard diag = (p[BISHOP] | p[QUEEN]) & occ;
  if ((bishop_pseudo[sq] & diag) && (bishop_attacks(sq, occ) & diag)) return true;
  Bitboard line = (p[ROOK] | p[QUEEN]) & occ;
  return (rook_pseudo[sq] & line) && (rook_attacks(sq, occ) & line);
}

// The number of pawn moves onto these targets (one per target): a move onto
// the last rank counts four times, once per promotion piece.
inline int pawn_count(Bitboard targets) { return popcount(targets & ~EDGE_RANKS) + 4 * popcount(targets & EDGE_RANKS); }

// Moves of a non-king piece of the side on from onto squares in allowed.
int piece_count(const Position& pos, int side, int from, Bitboard allowed) {
  const Bitboard occ = pos.pieces[0][0] | pos.pieces[1][0];
  const Bitboard enemy = pos.pieces[side ^ 1][0];
  allowed &= ~pos.pieces[side][0];
  switch (piece_type(pos.board[from])) {
    case PAWN: {
      const Bitboard bit = square_bit(from);
      Bitboard single = (side == WHITE ? bit << 8 : bit >> 8) & ~occ;
      Bitboard twice = 0;
      if ((from >> 3) == (side == WHITE ? 1 : 6)) twice = (side == WHITE ? single << 8 : single >> 8) & ~occ;
      return pawn_count((single | twice) & allowed) + pawn_count(pawn_attacks[side][from] & enemy & allowed);
    }
    case KNIGHT: return popcount(knight_attacks[from] & allowed);
    case BISHOP: return popcount(bishop_attacks(from, occ) & allowed);
    case ROOK: return popcount(rook_attacks(from, occ) & allowed);
    case QUEEN: return popcount(queen_attacks(from, occ) & allowed);
    default: return 0;
  }
}

// The number of legal moves of a node whose king is not in check, counted
// without listing them: every move of a piece that is not pinned, other
// than en passant, is legal; pinned pieces stay on the line to their
// pinner; king moves, castling and en passant get the full test. The
// position must be sound as checked by can_count.
uint64_t count_legal(Position& pos, int side) {
  const int king = pos.king_square[side];
  const Bitboard* own = pos.pieces[side];
  const Bitboard* enemy = pos.pieces[side ^ 1];
  const Bitboard occ = own[0] | enemy[0];
  const Bitboard empty = ~occ;
  uint64_t count = 0;

  // Pinned pieces, each counted along its line (with the pinner's square).
  Bitboard pinned = 0;
  Bitboard snipers = (rook_pseudo[king] & (enemy[ROOK] | enemy[QUEEN])) |
                     (bishop_pseudo[king] & (enemy[BISHOP] | enemy[QUEEN]));
  for (; snipers; snipers &= snipers - 1) {
    const int sniper = lsb(snipers);
    const Bitboard line = between[king][sniper] & occ;
    if (!line || (line & (line - 1)) || !(line & own[0])) continue;
    pinned |= line;
    count += piece_count(pos, side, lsb(line), between[king][sniper] | square_bit(sniper));
  }

  const Bitboard free_pawns = own[PAWN] & ~pinned;
  const Bitboard targets = ~own[0];
  if (side == WHITE) {
    const Bitboard single = (free_pawns << 8) & empty;
    count += pawn_count(single) + popcount(((single & 0xFF0000ULL) << 8) & empty);
    count += pawn_count(((free_pawns & ~FILE_A) << 7) & enemy[0]) + pawn_count(((free_pawns & ~FILE_H) << 9) & enemy[0]);
  } else {
    const Bitboard single = (free_pawns >> 8) & empty;
    count += pawn_count(single) + popcount(((single & 0xFF0000000000ULL) >> 8) & empty);
    count += pawn_count(((free_pawns & ~FILE_A) >> 9) & enemy[0]) + pawn_count(((free_pawns & ~FILE_H) >> 7) & enemy[0]);
  }
  for (Bitboard b = own[KNIGHT] & ~pinned; b; b &= b - 1) count += popcount(knight_attacks[lsb(b)] & targets);
  for (Bitboard b = own[BISHOP] & ~pinned; b; b &= b - 1) count += popcount(bishop_attacks(lsb(b), occ) & targets);
  for (Bitboard b = own[ROOK] & ~pinned; b; b &= b - 1) count += popcount(rook_attacks(lsb(b), occ) & targets);
  for (Bitboard b = own[QUEEN] & ~pinned; b; b &= b - 1) count += popcount(queen_attacks(lsb(b), occ) & targets);

  const Bitboard without_king = occ & ~square_bit(king);
  for (Bitboard b = king_attacks[king] & targets; b; b &= b - 1) {
    const int to = lsb(b);
    if (!attacked(pos, to, side ^ 1, without_king & ~square_bit(to))) count++;
  }
  // Castling and en passant as the generator offers them, tested in full.
  const int base = side == WHITE ? 0 : 56;
  if ((pos.castle_rights & (1 << (2 * side))) && !(pos.castle_path[2 * side] & occ))
    count += is_legal(pos, side, make_move_code(king, base + 6, FLAG_CASTLE_KING));
  if ((pos.castle_rights & (2 << (2 * side))) && !(pos.castle_path[2 * side + 1] & occ))
    count += is_legal(pos, side, make_move_code(king, base + 2, FLAG_CASTLE_QUEEN));
  if (pos.ep_square != NO_SQUARE) {
    for (Bitboard b = pawn_attacks[side ^ 1][pos.ep_square] & own[PAWN]; b; b &= b - 1)
      count += is_legal(pos, side, make_move_code(lsb(b), pos.ep_square));
  }
  return count;
}

// count_legal relies on one king per side on its recorded square, no pawn
// on the first or last rank, and an empty en-passant square off those ranks.
bool can_count(const Position& pos) {
  for (int c = WHITE; c <= BLACK; ++c) {
    const int k = pos.king_square[c];
    if (k >= 64 || pos.pieces[c][KING] != square_bit(k)) return false;
    if (pos.pieces[c][PAWN] & EDGE_RANKS) return false;
  }
  const int ep = pos.ep_square;
  return ep == NO_SQUARE || (!(square_bit(ep) & EDGE_RANKS) && pos.board[ep] == 0);
}

// Legality exactly as is_legal decides it, with the common case answered
// from the node's check and pin state: when the king is not in check, a
// move that is not a king move, not en passant and not made by a pinned
// piece cannot leave the king attacked.
uint64_t perft_count(BoardThread& thread, int side, int ply, int depth) {
  Position& pos = thread.position;
  int king = pos.king_square[side];
  int checker = least_attacker(pos, king, side ^ 1, pos.pieces[0][0] | pos.pieces[1][0]);
  if (depth == 1 && checker == NO_SQUARE && can_count(pos)) return count_legal(pos, side);
  // Pieces whose moves need the full test: pinned pieces and the king.
  Bitboard careful = ~Bitboard(0);
  if (checker == NO_SQUARE && king < 64) careful = pinned_pieces(pos, side) | pos.pieces[side][KING];
  const int ep = pos.ep_square;
  uint64_t count = 0;
  for (MoveEntry* e = generate(thread, side, ply, checker); e->move != MOVE_END; ++e) {
    Move m = e->move;
    bool simple = !(careful & square_bit(move_from(m))) && !(move_to(m) == ep && piece_type(e->piece) == PAWN);
    if (!simple && !is_legal(pos, side, m)) continue;
    if (depth == 1) {
      count++;
    } else {
      // The child's moves go behind this list; the cursor names the move
      // being walked, as the search leaves it.
      thread.ply_stack[ply].list_cursor = e;
      make_move(pos, m);
      count += perft_count(thread, side ^ 1, ply + 1, depth - 1);
      unmake_move(pos);
    }
  }
  return count;
}

}  // namespace

// The walk needs one ply record per level: depths that would run past the
// ply stack are cut to what it holds (such a walk would not finish anyway).
void perft(BoardThread& thread, int side, int ply, int depth) {
  if (ply < 0 || ply > PLY_STACK_SIZE - 3) return;
  if (ply + depth > PLY_STACK_SIZE - 3) depth = PLY_STACK_SIZE - 3 - ply;
  if (depth < 1) return;
  if (!thread.ply_stack[ply].list_start) thread.ply_stack[ply].list_start = &thread.move_storage[1];
  add_relaxed(thread.nodes, perft_count(thread, side, ply, depth));
}
