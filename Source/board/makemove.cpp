/*
 * Plays moves and null moves on a position, takes them back, and answers whether a move is legal,
 * whether the position is drawn and whether a set-up makes sense. Making a move pushes the old
 * keys, clock, rights and en-passant square onto the owner's history, so unmaking pops that entry
 * and only has to move the pieces back. Calls must therefore pair up in last-in, first-out order,
 * null moves with their own undo, and pos.owner must be set. The legality test plays nothing: it
 * works out the occupancy after the move and looks for attacks on the king. The draw test reads
 * the same history to find repeated keys.
 */
#include "board/makemove.h"

#include "board/attacks.h"
#include "board/movegen.h"
#include "board/tables.h"

namespace {

// Keeps board, bitboards, counts and phase material in step, but leaves the hash keys and
// king_square to the caller. The bits are toggled, so the given piece must really stand on sq,
// otherwise it would appear there instead.
inline void remove_piece(Position& pos, int sq, int code) {
  int c = piece_colour(code), t = piece_type(code);
  Bitboard b = square_bit(sq);
  pos.board[sq] = 0;
  pos.pieces[c][0] ^= b;
  pos.pieces[c][t] ^= b;
  pos.piece_counts[c] -= count_unit[t];
  pos.phase_material[c] = static_cast<int16_t>(pos.phase_material[c] - phase_unit[t]);
}

inline void add_piece(Position& pos, int sq, int code) {
  int c = piece_colour(code), t = piece_type(code);
  Bitboard b = square_bit(sq);
  pos.board[sq] = static_cast<uint8_t>(code);
  pos.pieces[c][0] |= b;
  pos.pieces[c][t] |= b;
  pos.piece_counts[c] += count_unit[t];
  pos.phase_material[c] = static_cast<int16_t>(pos.phase_material[c] + phase_unit[t]);
}

// One XOR clears the from bit and sets the to bit, so the piece must be on from, its own bitboards
// must be clear at to, and the squares must differ: with from equal to to the single bit would
// just be switched off. Counts and phase stay as they are because no material changes. An enemy
// piece on to has to be removed beforehand.
inline void shift_piece(Position& pos, int from, int to, int code) {
  int c = piece_colour(code), t = piece_type(code);
  Bitboard b = square_bit(from) | square_bit(to);
  pos.board[from] = 0;
  pos.board[to] = static_cast<uint8_t>(code);
  pos.pieces[c][0] ^= b;
  pos.pieces[c][t] ^= b;
}

inline int promotion_type(Move flags) {
  switch (flags) {
    case FLAG_KNIGHT: return KNIGHT;
    case FLAG_BISHOP: return BISHOP;
    case FLAG_ROOK: return ROOK;
    default: return QUEEN;
  }
}

}  // namespace

void make_move(Position& pos, Move m) {
  BoardThread* t = pos.owner;
  int n = t->history_count;
  t->history_count = static_cast<int16_t>(n + 1);
  t->ply++;

  int from = move_from(m), to = move_to(m);
  int mover = pos.board[from];
  int captured = pos.board[to];
  int s = pos.side;
  Move flags = move_flags(m);
  bool castling = false;
  // Flags on a king move mean castling, on a pawn move a promotion. The king's target is derived
  // from its rank, whatever to the move carried: from e8 (60) king side gives 56 + 6 = 62. The
  // move is rebuilt with that square because unmake looks for the king there, and captured is
  // cleared because the target may hold the castling rook itself.
  if (flags && piece_type(mover) == KING) {
    castling = true;
    to = (from & 56) + (flags == FLAG_CASTLE_KING ? 6 : 2);
    m = make_move_code(from, to, flags);
    captured = 0;
  } else if (!flags && piece_type(mover) == PAWN && (to < 8 || to >= 56)) {
    // A promotion given without a piece makes a queen; the stored move says
    // so, so that unmake knows to turn it back into a pawn.
    m |= FLAG_QUEEN;
    flags = FLAG_QUEEN;
  }
  t->last_move = m;

  // Entry n describes the position before the move, so it has to be filled before anything in pos
  // changes. Only the type of a captured piece is kept, as its colour follows from the side; an
  // en-passant capture is stored as 0.
  HistoryEntry& h = t->game_history[n];
  h.key = pos.key;
  h.pawn_key = pos.pawn_key;
  h.move = m;
  h.captured = static_cast<uint8_t>(piece_type(captured));
  h.ep_square = pos.ep_square;
  h.touched = pos.touched;
  h.rule50 = pos.rule50;
  h.castle_rights = pos.castle_rights;

  HashKey key = pos.key;
  int old_ep = pos.ep_square;
  pos.ep_square = NO_SQUARE;
  // touched gathers the squares that moves have left or reached. A right goes as soon as its king
  // or rook square is among them, which covers a rook captured at home as well as one that moved.
  pos.touched |= square_bit(from) | square_bit(to);
  int old_rights = pos.castle_rights;
  if (old_rights) {
    int rights = old_rights;
    for (int i = 0; i < 4; i++)
      if (pos.castle_pieces[i] & pos.touched) rights &= ~(1 << i);
    if (rights != old_rights) {
      // Row 0 of the table serves both rights and en-passant squares without a clash: rights use
      // indices 0 to 15, en-passant squares 16 to 23 or 40 to 47.
      key ^= zobrist[0][old_rights] ^ zobrist[0][rights];
      pos.castle_rights = static_cast<uint8_t>(rights);
    }
  }
  // Counted up first; a capture or pawn move below sets it back to 0.
  pos.rule50++;
  pos.side ^= 1;
  if (old_ep != NO_SQUARE) key ^= zobrist[0][old_ep];

  if (castling) {
    int index = 2 * s + (flags == FLAG_CASTLE_KING ? 0 : 1);
    int rook_sq = pos.castle_rook[index];
    int rook_to = flags == FLAG_CASTLE_KING ? to - 1 : to + 1;
    int rook = make_piece(s, ROOK);
    // The rook leaves first and returns last because in Chess960 the squares can overlap. With
    // king f1 and rook g1 the two swap places: adding the rook on f1 before the king has left
    // would let the king's shift wipe it from the board array. A king already on its target is not
    // shifted, and its two key terms cancel.
    remove_piece(pos, rook_sq, rook);
    if (from != to) shift_piece(pos, from, to, mover);
    add_piece(pos, rook_to, rook);
    key ^= zobrist[mover][from] ^ zobrist[mover][to] ^ zobrist[rook][rook_sq] ^ zobrist[rook][rook_to];
    pos.king_square[s] = static_cast<uint8_t>(to);
  } else {
    if (captured) {
      // Must come before the shift, since it empties board[to].
      remove_piece(pos, to, captured);
      key ^= zobrist[captured][to];
      if (piece_type(captured) == PAWN) pos.pawn_key ^= zobrist[captured][to];
      pos.rule50 = 0;
    }
    shift_piece(pos, from, to, mover);
    key ^= zobrist[mover][from] ^ zobrist[mover][to];
    int type = piece_type(mover);
    if (type == KING) {
      pos.king_square[s] = static_cast<uint8_t>(to);
    } else if (type == PAWN) {
      pos.pawn_key ^= zobrist[mover][from] ^ zobrist[mover][to];
      pos.rule50 = 0;
      int push = s == WHITE ? 8 : -8;
      if (to == from + 2 * push) {
        pos.ep_square = static_cast<uint8_t>(from + push);
        key ^= zobrist[0][from + push];
      } else if (to == old_ep) {
        int victim_sq = to - push;
        int victim = make_piece(s ^ 1, PAWN);
        remove_piece(pos, victim_sq, victim);
        key ^= zobrist[victim][victim_sq];
        pos.pawn_key ^= zobrist[victim][victim_sq];
      } else if (to < 8 || to >= 56) {
        // The pawn has already been shifted to the last rank, so it is taken off again here. Its
        // key terms for that square cancel, leaving only its departure in both keys; the new piece
        // enters the main key alone.
        remove_piece(pos, to, mover);
        key ^= zobrist[mover][to];
        pos.pawn_key ^= zobrist[mover][to];
        int promoted = make_piece(s, promotion_type(flags));
        add_piece(pos, to, promoted);
        key ^= zobrist[promoted][to];
      }
    }
  }
  pos.key = set_key_side(key, pos.side);
}

void unmake_move(Position& pos) {
  BoardThread* t = pos.owner;
  int n = t->history_count - 1;
  t->history_count = static_cast<int16_t>(n);
  t->ply--;
  const HistoryEntry& e = t->game_history[n];
  Move m = e.move;
  // After the pop, the previous move is the one in the entry below, or none at the start of the
  // history.
  t->last_move = n > 0 ? t->game_history[n - 1].move : MOVE_NONE;

  // Restored before the pieces move, because the en-passant test further down compares the target
  // with the square that was valid before the move.
  pos.ep_square = e.ep_square;
  pos.castle_rights = e.castle_rights;
  pos.touched = e.touched;
  pos.rule50 = e.rule50;
  pos.side ^= 1;
  int s = pos.side;
  int from = move_from(m), to = move_to(m);
  Move flags = move_flags(m);
  int code = pos.board[to];

  // No promotion yields a king, so a flagged move with the king on its target is castling.
  // castle_rook is not altered by moves and still names the rook's original square.
  if (flags && code == make_piece(s, KING)) {
    int index = 2 * s + (flags == FLAG_CASTLE_KING ? 0 : 1);
    int rook_now = flags == FLAG_CASTLE_KING ? to - 1 : to + 1;
    int rook = make_piece(s, ROOK);
    remove_piece(pos, rook_now, rook);
    if (from != to) shift_piece(pos, to, from, code);
    add_piece(pos, pos.castle_rook[index], rook);
    pos.king_square[s] = static_cast<uint8_t>(from);
  } else {
    if (flags) {
      // code is the promoted piece here; a pawn goes back in its place.
      remove_piece(pos, to, code);
      add_piece(pos, from, make_piece(s, PAWN));
    } else {
      shift_piece(pos, to, from, code);
      if (piece_type(code) == KING) pos.king_square[s] = static_cast<uint8_t>(from);
    }
    if (e.captured) {
      add_piece(pos, to, make_piece(s ^ 1, e.captured));
      if (e.captured == KING) pos.king_square[s ^ 1] = static_cast<uint8_t>(to);
    } else if (piece_type(code) == PAWN && to == pos.ep_square) {
      add_piece(pos, to - (s == WHITE ? 8 : -8), make_piece(s ^ 1, PAWN));
    }
  }
  pos.key = e.key;
  pos.pawn_key = e.pawn_key;
}

void make_null_move(Position& pos) {
  BoardThread* t = pos.owner;
  // The null move's list at this ply: one entry with move 0, so the child's
  // move ordering sees "no previous move".
  // (Only inside the ply stack: a null move made on a long game line has no
  // list of its own.)
  if (t->ply >= 0 && t->ply <= PLY_STACK_SIZE - 3 && t->ply_stack[t->ply].list_start) {
    PlyState& ps = t->ply_stack[t->ply];
    MoveEntry* list = ps.list_start;
    list[0].move = MOVE_NONE;
    list[0].score = 0;
    list[0].piece = 0;
    list[0].captured = 0;
    list[1].move = MOVE_END;
    ps.list_cursor = list;
    t->ply_stack[t->ply + 1].list_start = list + 2;
    t->ply_stack[t->ply + 2].list_start = list + 3;
  }

  int n = t->history_count;
  t->history_count = static_cast<int16_t>(n + 1);
  t->ply++;
  HistoryEntry& h = t->game_history[n];
  h.key = pos.key;
  h.pawn_key = pos.pawn_key;
  h.move = MOVE_NONE;
  h.captured = 0;
  h.ep_square = pos.ep_square;
  h.touched = pos.touched;
  h.rule50 = pos.rule50;
  h.castle_rights = pos.castle_rights;
  // Only the en-passant square and the side change the key. The clock, rights and touched squares
  // stay put, which is why the undo does not restore them.
  HashKey key = pos.key;
  if (pos.ep_square != NO_SQUARE) key ^= zobrist[0][pos.ep_square];
  pos.ep_square = NO_SQUARE;
  pos.side ^= 1;
  pos.key = set_key_side(key, pos.side);
  t->last_move = MOVE_NONE;
}

void unmake_null_move(Position& pos) {
  BoardThread* t = pos.owner;
  int n = t->history_count - 1;
  t->history_count = static_cast<int16_t>(n);
  t->ply--;
  const HistoryEntry& e = t->game_history[n];
  pos.ep_square = e.ep_square;
  pos.key = e.key;
  pos.pawn_key = e.pawn_key;
  pos.side ^= 1;
  t->last_move = n > 0 ? t->game_history[n - 1].move : MOVE_NONE;
}

bool in_check(const Position& pos, int side) {
  return least_attacker(pos, pos.king_square[side], side ^ 1, pos.pieces[0][0] | pos.pieces[1][0]) != NO_SQUARE;
}

namespace {

// Attacks of colour c on sq with occupancy occ, leaving out the pieces in
// `removed` (a piece just captured).
inline bool attacked_after(const Position& pos, int sq, int c, Bitboard occ, Bitboard removed) {
  const Bitboard* p = pos.pieces[c];
  Bitboard keep = occ & ~removed;
  if (pawn_attacks[c ^ 1][sq] & p[PAWN] & keep) return true;
  if (knight_attacks[sq] & p[KNIGHT] & keep) return true;
  if (king_attacks[sq] & p[KING] & keep) return true;
  Bitboard diag = (p[BISHOP] | p[QUEEN]) & keep;
  if ((bishop_pseudo[sq] & diag) && (bishop_attacks(sq, occ) & diag)) return true;
  Bitboard line = (p[ROOK] | p[QUEEN]) & keep;
  if ((rook_pseudo[sq] & line) && (rook_attacks(sq, occ) & line)) return true;
  return false;
}

}  // namespace

// Expects a move that already fits the piece's way of moving; the question here is whether the
// king of side s is left attacked. pos is read, not changed.
int is_legal(Position& pos, int s, Move m) {
  if (m == MOVE_NONE) return 0;
  int from = move_from(m), to = move_to(m);
  int mover = pos.board[from];
  int enemy = s ^ 1;
  Bitboard occ = pos.pieces[0][0] | pos.pieces[1][0];
  if (move_flags(m) && piece_type(mover) == KING) {
    // Castling: the king's square, every square it crosses and its target
    // must be safe. The target is tested with the castling rook already gone
    // from its square, so that a Chess960 rook standing between an enemy
    // slider and the target does not hide the check.
    int target = (from & 56) + (move_flags(m) == FLAG_CASTLE_KING ? 6 : 2);
    if (is_attacked(pos, from, enemy)) return 0;
    int step = target > from ? 1 : -1;
    // For e1 to g1 this tests f1 (5) and leaves g1 to the final test. With king c1 and rook b1
    // castling queen side, from equals target and the loop does not run; the final test, with b1
    // vacated, then finds an enemy rook on a1.
    for (int sq = from + step; from != target && sq != target; sq += step)
      if (is_attacked(pos, sq, enemy)) return 0;
    int index = 2 * s + (move_flags(m) == FLAG_CASTLE_KING ? 0 : 1);
    int rook_to = move_flags(m) == FLAG_CASTLE_KING ? target - 1 : target + 1;
    Bitboard after = occ & ~square_bit(from);
    // The old squares are cleared before the new ones are set, as the rook may start on the king's
    // target or end on the king's old square.
    if (pos.castle_rook[index] < 64) after &= ~square_bit(pos.castle_rook[index]);
    after |= square_bit(target) | square_bit(rook_to);
    return attacked_after(pos, target, enemy, after, 0) ? 0 : 1;
  }
  int king = pos.king_square[s];
  Bitboard from_bit = square_bit(from), to_bit = square_bit(to);
  if (piece_type(mover) == KING) {
    king = to;
  } else if (to != pos.ep_square || piece_type(mover) != PAWN) {
    // A piece off every line through the king cannot uncover an attack; it
    // only matters whether the king is already attacked and the move does
    // not deal with that, which the full test below decides.
    if (!((bishop_pseudo[king] | rook_pseudo[king]) & from_bit) && king < 64) {
      Bitboard others = occ;  // unchanged lines: same attack as before
      const Bitboard* p = pos.pieces[enemy];
      if (!(pawn_attacks[s][king] & p[PAWN]) && !(knight_attacks[king] & p[KNIGHT]) &&
          !(king_attacks[king] & p[KING])) {
        Bitboard diag = p[BISHOP] | p[QUEEN];
        Bitboard line = p[ROOK] | p[QUEEN];
        bool slider_check = ((bishop_pseudo[king] & diag) && (bishop_attacks(king, others) & diag)) ||
                            ((rook_pseudo[king] & line) && (rook_attacks(king, others) & line));
        if (!slider_check) return 1;
      }
    }
  }
  // Emptying from matters for king moves too: a king stepping back from e2 to e1 before a rook on
  // e8 must not shield itself. Filling to lets a move block a check, and listing to in removed
  // lets it capture the checker.
  Bitboard after = (occ & ~from_bit) | to_bit;
  Bitboard removed = to_bit;
  if (piece_type(mover) == PAWN && to == pos.ep_square) {
    Bitboard victim = square_bit(to - (s == WHITE ? 8 : -8));
    after &= ~victim;
    removed |= victim;
  }
  return attacked_after(pos, king, enemy, after, removed) ? 0 : 1;
}

int is_draw(Position& pos, int plies_since_root) {
  // A repetition needs at least four reversible plies, two by each side, so a lower clock settles
  // the answer without a walk.
  if (pos.rule50 <= 3) return 0;
  BoardThread* t = pos.owner;
  if (pos.rule50 > 100) {
    // Below the root a clock above 100 decides at once. At the root a single legal move passes the
    // question on to the repetition test.
    if (plies_since_root > 0) return 1;
    MoveEntry* e = gen_all(pos);
    bool any = false;
    for (; e->move != MOVE_END; e++)
      if (is_legal(pos, pos.side, e->move)) {
        any = true;
        break;
      }
    if (!any) return 1;
  }
  int count = t->history_count;
  bool earlier = false;
  // Entry i holds the key from before move i, so steps of two compare positions with the same side
  // to move. Meeting a null move at one of these entries ends the walk.
  for (int i = count - 2; i >= 0; i -= 2) {
    const HistoryEntry& h = t->game_history[i];
    if (h.move == MOVE_NONE) break;
    if (h.key == pos.key) {
      // One match is enough if it lies after the search root, otherwise two are needed. With 10
      // moves in the history and 6 plies since the root, the root is index 4: a match at 6 returns
      // at once, one at 4 or lower only counts as the first.
      if (i > count - plies_since_root) return 1;
      if (earlier) return 1;
      earlier = true;
    }
  }
  return 0;
}

bool position_is_sound(const Position& pos) {
  const Bitboard edge_ranks = 0xFF000000000000FFull;
  for (int c = WHITE; c <= BLACK; ++c) {
    // Checked first because in_check below uses king_square as a table index.
    if (popcount(pos.pieces[c][KING]) != 1 || pos.king_square[c] >= NO_SQUARE) return false;
    if (popcount(pos.pieces[c][0]) > 16 || popcount(pos.pieces[c][PAWN]) > 8) return false;
    if (pos.pieces[c][PAWN] & edge_ranks) return false;
  }
  // The side that is not to move must not stand in check, or its king could be captured on the
  // next move.
  return !in_check(pos, pos.side ^ 1);
}
