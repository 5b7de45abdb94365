/*
 * Turns stored table values into results for the search and for choosing a root move. A stored WDL
 * value can be too low when a capture is best, so probe_wdl weighs it against capture lines
 * searched by probe_ab; probe_dtz starts from probe_wdl and reads the DTZ table only when no
 * winning capture or pawn move settles the distance. The engine-side routines first rule out
 * castling rights and too many pieces, then convert the Position to a TBPosition. Failure travels
 * through *success, which has to be checked before the returned value is used.
 */
#include "tablebase/tbprobe.h"

#include <climits>

#include "board/tables.h"
#include "core/settings.h"
#include "tablebase/tbdecode.h"
#include "tablebase/tbfiles.h"

namespace {

// Indexed by WDL + 2: the signed distance when the next move zeroes the counter. The two
// fifty-move cases lie 100 further out, so WDL 1 reads entry 3 and gives 101, while WDL 2 gives 1.
// The sign always matches the WDL value.
constexpr int wdl_to_dtz[5] = {-1, -101, 0, 101, 1};

// Row 0 takes white's counts and row 1 black's, or the reverse with mirror. Slots 0 and 7 belong
// to no piece type and are still written as 0, so the key is built from fully set arrays.
void piece_counts(const TBPosition& pos, bool mirror, uint8_t counts[2][8]) {
  const Bitboard* types[8] = {nullptr, &pos.pawns, &pos.knights, &pos.bishops, &pos.rooks, &pos.queens, &pos.kings,
                              nullptr};
  for (int t = 0; t < 8; ++t) {
    uint8_t w = types[t] ? static_cast<uint8_t>(popcount(*types[t] & pos.white)) : 0;
    uint8_t b = types[t] ? static_cast<uint8_t>(popcount(*types[t] & pos.black)) : 0;
    counts[mirror ? 1 : 0][t] = w;
    counts[mirror ? 0 : 1][t] = b;
  }
}

// The stored value of a position: WDL -2..2, or the DTZ table distance for
// the given WDL value. *success as decode_value (1, 0, or -1 for a DTZ
// table of the other side to move).
int probe_table(const TBPosition& pos, int wdl, int kind, int* success) {
  *success = 0;
  // Bare kings are a draw without any table, which also ends capture lines that strip the board.
  if (kind == TB_WDL && popcount(tb_occupied(pos)) == 2) {
    *success = 1;
    return 0;
  }
  uint8_t counts[2][8];
  piece_counts(pos, false, counts);
  uint64_t key = tb_material_key(counts);
  TBEntry* e = tb_find(key);
  if (!e) return 0;
  if (kind == TB_DTZ && !e->has_dtz) return 0;
  if (!tb_map(*e, kind)) return 0;
  bool flip;
  int side;
  if (e->shape.symmetric) {
    // With equal material one stored side serves both players: turn 0 is decoded with flip set,
    // and side stays 0.
    flip = !pos.turn;
    side = 0;
  } else {
    // A differing key means the entry was found under the exchanged colours, so decoding must
    // flip. Turn 1 then reads side 1, while without the flip it reads side 0.
    flip = e->key != key;
    side = (pos.turn == 1) == flip ? 1 : 0;
  }
  int value = 0;
  *success = decode_value(e->shape, *e->data[kind], kind, pos, flip, side, wdl, &value);
  return value;
}

// Captures only, the stored value as a lower bound; pos has no en-passant
// square.
int probe_ab(const TBPosition& pos, int alpha, int beta, int* success) {
  TBMove list[TB_MAX_MOVES];
  TBMove* end = tb_gen_captures(pos, list);
  TBPosition child;
  for (TBMove* m = list; m < end; ++m) {
    if (!tb_is_capture(pos, *m) || !tb_do_move(pos, *m, &child)) continue;
    // Negamax with the window reversed. One capture line without a table value leaves the bound
    // unknown, so the failure goes straight up.
    int v = -probe_ab(child, -beta, -alpha, success);
    if (!*success) return 0;
    if (v > alpha) {
      if (v >= beta) return v;
      alpha = v;
    }
  }
  int v = probe_table(pos, 0, TB_WDL, success);
  if (*success != 1) {
    *success = 0;
    return 0;
  }
  // Captures are optional, so the side to move takes the better of the best capture and the stored
  // value.
  return alpha > v ? alpha : v;
}

// A legal move other than an en-passant capture exists.
bool has_move_besides_en_passant(const TBPosition& pos) {
  TBMove list[TB_MAX_MOVES];
  TBMove* end = tb_gen_moves(pos, list);
  TBPosition child;
  for (TBMove* m = list; m < end; ++m)
    if (!tb_is_en_passant(pos, *m) && tb_do_move(pos, *m, &child)) return true;
  return false;
}

Move engine_move(TBMove m) {
  static constexpr Move promotion_flag[5] = {0, FLAG_QUEEN, FLAG_ROOK, FLAG_BISHOP, FLAG_KNIGHT};
  return make_move_code(tb_move_from(m), tb_move_to(m), promotion_flag[tb_move_promotes(m)]);
}

int piece_total(const Position& pos) { return popcount(pos.pieces[WHITE][0] | pos.pieces[BLACK][0]); }

}  // namespace

uint64_t material_key(const TBPosition& pos, bool mirror) {
  uint8_t counts[2][8];
  piece_counts(pos, mirror, counts);
  return tb_material_key(counts);
}

int probe_wdl(const TBPosition& pos, int* success) {
  // -3 lies below every WDL value and means that no such capture was found. En-passant results are
  // kept apart because the stored value takes no account of that right.
  int best_cap = -3, best_ep = -3;
  TBMove list[TB_MAX_MOVES];
  TBMove* end = tb_gen_captures(pos, list);
  TBPosition child;
  for (TBMove* m = list; m < end; ++m) {
    if (!tb_is_capture(pos, *m) || !tb_do_move(pos, *m, &child)) continue;
    // The lower limit for this side is best_cap, not best_ep, so an en-passant result never
    // narrows the window for ordinary captures.
    int v = -probe_ab(child, -2, -best_cap, success);
    if (!*success) return 0;
    if (v > best_cap) {
      if (v == 2) {
        *success = 2;
        return 2;
      }
      if (tb_is_en_passant(pos, *m)) {
        if (v > best_ep) best_ep = v;
      } else {
        best_cap = v;
      }
    }
  }
  int v = probe_table(pos, 0, TB_WDL, success);
  if (*success != 1) {
    *success = 0;
    return 0;
  }
  if (best_ep > best_cap) {
    // En passant beats both the table and the other captures, so it has to be played to get this
    // value, hence *success = 2. Otherwise it is merged into best_cap and treated like them.
    if (best_ep > v) {
      *success = 2;
      return best_ep;
    }
    best_cap = best_ep;
  }
  if (best_cap >= v) {
    *success = best_cap > 0 ? 2 : 1;
    return best_cap;
  }
  // A stored draw may be a stalemate that the en-passant capture breaks.
  if (best_ep > -3 && v == 0 && !has_move_besides_en_passant(pos) && !tb_in_check(pos)) {
    *success = 2;
    return best_ep;
  }
  *success = 1;
  return v;
}

int probe_dtz(const TBPosition& pos, int* success) {
  int wdl = probe_wdl(pos, success);
  if (!*success) return 0;
  if (wdl == 0) return 0;
  // The value comes from a capture, which zeroes the counter at once, so no DTZ table is needed:
  // the answer is 1 or 101 for a win.
  if (*success == 2) return wdl_to_dtz[wdl + 2];

  TBMove list[TB_MAX_MOVES];
  TBMove* end = tb_gen_moves(pos, list);
  TBPosition child;
  if (wdl > 0) {
    // A winning pawn move zeroes the counter at once. One such move is
    // enough, so a child without a value (a promotion into a table that is
    // not there) fails the probe only when no other pawn move wins.
    bool unknown = false;
    for (TBMove* m = list; m < end; ++m) {
      // Captures can be skipped here: one that kept the win would have made probe_wdl report 2
      // already.
      if (!tb_is_pawn_move(pos, *m) || tb_is_capture(pos, *m) || !tb_do_move(pos, *m, &child)) continue;
      int v = -probe_wdl(child, success);
      if (!*success) {
        unknown = true;
        continue;
      }
      if (v == wdl) {
        *success = 1;
        return wdl_to_dtz[wdl + 2];
      }
    }
    if (unknown) {
      *success = 0;
      return 0;
    }
  }

  int d = probe_table(pos, wdl, TB_DTZ, success);
  // The table distance is added away from zero. With d = 12, WDL 2 gives 13, WDL 1 gives 113 and
  // WDL -2 gives -13.
  if (*success == 1) return wdl > 0 ? wdl_to_dtz[wdl + 2] + d : wdl_to_dtz[wdl + 2] - d;
  if (*success == 0) return 0;

  // The file holds the other side to move: one ply over the moves that do
  // not zero the counter.
  int best = wdl > 0 ? INT_MAX : wdl_to_dtz[wdl + 2];
  for (TBMove* m = list; m < end; ++m) {
    if (tb_is_capture(pos, *m) || tb_is_pawn_move(pos, *m) || !tb_do_move(pos, *m, &child)) continue;
    int c = probe_dtz(child, success);
    if (!*success) return 0;
    if (wdl > 0) {
      // A mated child also reports -1, which would count as 2 plies; mate ends the game on this
      // move, so it is 1.
      if (c == -1 && tb_is_mate(child)) {
        best = 1;
      } else if (c < 0 && 1 - c < best) {
        best = 1 - c;
      }
    } else if (-c - 1 < best) {
      // The loser wants the longest delay, thus the most negative value: a child at 12 gives -13,
      // which replaces -1.
      best = -c - 1;
    }
  }
  // No move reaches the stored win: the tables do not agree with each
  // other, so there is no distance to give.
  if (best == INT_MAX) {
    *success = 0;
    return 0;
  }
  *success = 1;
  return best;
}

int tb_probe_depth(int pieces) {
  return pieces <= 5 ? options.syzygy_probe_depth5 : pieces == 6 ? options.SyzygyProbeDepth6 : options.syzygy_probe_depth7;
}

int search_wdl(Position& pos, int depth) {
  if (pos.castle_rights) return -1;
  int n = piece_total(pos);
  if (n > tb_largest) return -1;
  // The cheap tests come before the conversion and the probe, since this runs inside the search.
  if (depth < tb_probe_depth(n)) return -1;
  TBPosition tp;
  if (!tb_position_from(pos, 0, &tp)) return -1;
  int success;
  int v = probe_wdl(tp, &success);
  return success ? v + 2 : -1;
}

int probe_position_wdl(Position& pos) {
  if (pos.castle_rights || piece_total(pos) > tb_largest) return -1;
  TBPosition tp;
  if (!tb_position_from(pos, pos.rule50, &tp)) return -1;
  int success;
  int v = probe_wdl(tp, &success);
  return success ? v + 2 : -1;
}

bool probe_position_dtz(Position& pos, int* dtz) {
  if (pos.castle_rights || piece_total(pos) > tb_largest) return false;
  TBPosition tp;
  if (!tb_position_from(pos, pos.rule50, &tp)) return false;
  int success;
  int v = probe_dtz(tp, &success);
  if (!success) return false;
  *dtz = v;
  return true;
}

namespace {

// Score and WDL (0..4, the mover's view, after the fifty-move counter) of
// one legal root move whose child is `child`, as the root choice below
// scores them. Returns false when a probe fails.
bool score_root_move(const TBPosition& root, const TBPosition& child, int dtz, int* score, int* wdl) {
  const int rule50 = root.rule50;
  int success;
  if (dtz > 0 && tb_is_mate(child)) {
    *score = 1;
    *wdl = rule50 < 100 ? 4 : 3;
  } else if (child.rule50 == 0) {
    // The move zeroed the counter, so the child's WDL is enough. A child at -2 gives x = 1, a full
    // win if the old counter is at most 99.
    int w = probe_wdl(child, &success);
    if (!success) return false;
    int x = wdl_to_dtz[-w + 2];
    *score = x;
    *wdl = x == 0 ? 2 : x > 0 ? (rule50 + x <= 100 ? 4 : 3) : (rule50 - x > 100 ? 1 : 0);
  } else {
    int c = probe_dtz(child, &success);
    if (!success) return false;
    // One ply is added for the move itself. A child at -12 scores 13, which is a full win up to
    // rule50 = 87 and a spoilt one from 88.
    if (c < 0) {
      *score = 1 - c;
      *wdl = rule50 - c + 1 <= 100 ? 4 : 3;
    } else if (c > 0) {
      *score = -c - 1;
      *wdl = rule50 + c + 1 > 100 ? 1 : 0;
    } else {
      *score = 0;
      *wdl = 2;
    }
  }
  return true;
}

}  // namespace

int root_probe(Position& pos, Move* move, int* distance) {
  if (move) *move = 0;
  if (distance) *distance = 0;
  if (pos.castle_rights || piece_total(pos) > tb_largest) return -1;
  TBPosition root;
  if (!tb_position_from(pos, pos.rule50, &root)) return -1;
  int success;
  int dtz = probe_dtz(root, &success);
  if (!success) return -1;

  TBMove list[TB_MAX_MOVES];
  TBMove* end = tb_gen_moves(root, list);
  // Positive like a winning score, so each selection loop has to exclude it by name.
  constexpr int ILLEGAL = 0x7FFF;
  int scores[TB_MAX_MOVES];
  int drawing = 0;
  bool any_legal = false;
  for (TBMove* m = list; m < end; ++m) {
    int& score = scores[m - list];
    TBPosition child;
    if (!tb_do_move(root, *m, &child)) {
      score = ILLEGAL;
      continue;
    }
    any_legal = true;
    int wdl;
    if (!score_root_move(root, child, dtz, &score, &wdl)) return -1;
    drawing += score == 0;
  }
  if (!any_legal) return -1;

  int chosen = -1;
  int wdl;
  const int rule50 = root.rule50;
  if (dtz > 0) {
    // The shortest win is taken, the first in list order on a tie; when losing, the smallest score
    // is the longest defence.
    for (int i = 0; i < end - list; ++i)
      if (scores[i] > 0 && scores[i] != ILLEGAL && (chosen < 0 || scores[i] < scores[chosen])) chosen = i;
    wdl = dtz + rule50 <= 100 ? 4 : 3;
  } else if (dtz < 0) {
    for (int i = 0; i < end - list; ++i)
      if (scores[i] != ILLEGAL && (chosen < 0 || scores[i] < scores[chosen])) chosen = i;
    wdl = rule50 - dtz > 100 ? 1 : 0;
  } else {
    // Also keeps the modulo below from dividing by zero.
    if (drawing == 0) return -1;
    // The same drawing move every time for the same position.
    uint64_t pick = material_key(root, !root.turn) % static_cast<uint64_t>(drawing);
    for (int i = 0; i < end - list; ++i) {
      if (scores[i] != 0) continue;
      // Counts down over the drawing moves only: pick = 2 passes two of them and takes the third.
      if (pick-- == 0) {
        chosen = i;
        break;
      }
    }
    wdl = 2;
  }
  if (chosen < 0) return -1;
  TBMove m = list[chosen];
  if (m == 0 || m > 0xFFFD) return -1;
  if (move) *move = engine_move(m);
  // The distance goes out unsigned; the returned WDL tells who is winning.
  if (distance) *distance = dtz < 0 ? -dtz : dtz;
  return wdl;
}

int root_move_wdl(Position& pos, Move move) {
  if (pos.castle_rights || piece_total(pos) > tb_largest) return -1;
  TBPosition root;
  if (!tb_position_from(pos, pos.rule50, &root)) return -1;
  int success;
  int dtz = probe_dtz(root, &success);
  if (!success) return -1;
  TBMove list[TB_MAX_MOVES];
  TBMove* end = tb_gen_moves(root, list);
  for (TBMove* m = list; m < end; ++m) {
    // Comparing converted codes keeps promotions apart, since the piece is part of the code.
    if (engine_move(*m) != move) continue;
    TBPosition child;
    int score, wdl;
    if (!tb_do_move(root, *m, &child) || !score_root_move(root, child, dtz, &score, &wdl)) return -1;
    return wdl;
  }
  return -1;
}
