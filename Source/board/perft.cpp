#include "board/perft.h"

#include "board/attacks.h"
#include "board/makemove.h"
#include "board/picker.h"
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

// Legality exactly as is_legal decides it, with the common case answered
// from the node's check and pin state: when the king is not in check, a
// move that is not a king move, not en passant and not made by a pinned
// piece cannot leave the king attacked.
uint64_t perft_count(BoardThread& thread, int side, int ply, int depth) {
  Position& pos = thread.position;
  PlyState& ps = thread.ply_stack[ply];
  int king = pos.king_square[side];
  int checker = least_attacker(pos, king, side ^ 1, pos.pieces[0][0] | pos.pieces[1][0]);
  ps.checker = static_cast<uint8_t>(checker);
  ps.in_check = checker != NO_SQUARE;
  ps.hash_move = MOVE_NONE;
  ps.pick_stage = PICK_CALLER | PICK_FULL;
  // Pieces whose moves need the full test: pinned pieces and the king.
  Bitboard careful = ~Bitboard(0);
  if (checker == NO_SQUARE && king < 64) careful = pinned_pieces(pos, side) | pos.pieces[side][KING];
  const int ep = pos.ep_square;
  uint64_t count = 0;
  auto visit = [&](const MoveEntry* e) {
    Move m = e->move;
    if (m == MOVE_NONE) return;
    bool simple = !(careful & square_bit(move_from(m))) && !(move_to(m) == ep && piece_type(e->piece) == PAWN);
    if (!simple && !is_legal(pos, side, m)) return;
    if (depth == 1) {
      count++;
    } else {
      make_move(pos, m);
      count += perft_count(thread, side ^ 1, ply + 1, depth - 1);
      unmake_move(pos);
    }
  };
  for (;;) {
    if ((ps.pick_stage & 15) == 7) {
      // The rest of the list in generation order: walked here directly, with
      // the cursor left where next_move would leave it (on each entry while
      // its subtree is searched, on the terminator at the end).
      MoveEntry* e = ps.list_cursor;
      if (e->move != MOVE_END) {
        for (++e; e->move != MOVE_END; ++e) {
          ps.list_cursor = e;
          visit(e);
        }
        ps.list_cursor = e;
      }
      break;
    }
    MoveEntry* e = next_move_staged(pos);
    if (!e) break;
    visit(e);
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
  add_relaxed(thread.nodes, perft_count(thread, side, ply, depth));
}
