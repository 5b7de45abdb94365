#include <algorithm>

#include "board/attacks.h"
#include "board/makemove.h"
#include "board/picker.h"
#include "board/tables.h"
#include "core/search_control.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/tt.h"

int quiesce(Position& pos, int side, int ply, int depth, int alpha, int beta, int node_type, Move* pv) {
  SearchThread& t = owner_thread(pos);
  PlyState& ps = t.ply_stack[ply];
  int opp = side ^ 1;

  // Stand pat.
  int e = ps.static_eval;
  if (e >= beta) return beta;
  int a = std::max(alpha, e);
  int best = e;
  Move best_move = 0;
  ps.move_count = 0;
  int margin = depth <= 0 ? 150 : 450;
  ps.pick_stage = depth < 0 ? 0x20 : 0xA0;
  Move child_pv[PV_BUFFER];

  while (MoveEntry* entry = next_move(pos)) {
    Move m = entry->move;
    if (m == 0) continue;
    int from = move_from(m), to = move_to(m);
    // The move's class (check, capture, advanced pawn) costs an attack test,
    // so it is asked only when needed: to rescue a move the delta pruning
    // would drop (a check is never dropped), or for a move that is searched.
    int cls = -1;
    int gain;
    if (entry->captured != 0) {
      int captured = piece_type(entry->captured);
      int pawns = popcount(pos.pieces[opp][PAWN]);
      int material = pos.phase_material[opp];
      if (captured == PAWN) --pawns;
      else material -= coarse_value[captured];
      if (pawns == 0 && material <= 3) gain = 5000;
      else if (piece_type(entry->piece) == PAWN && (side == WHITE ? to >= 48 : to < 16)) gain = 1500;
      else gain = see_value[captured];
    } else if (piece_type(entry->piece) == PAWN && (side == WHITE ? to >= 48 : to < 16)) {
      gain = 1500;
    } else {
      gain = 0;
    }
    if (a - margin >= e + gain) {  // delta pruning, unless the move checks
      cls = from != to ? classify_move(pos, side, *entry) : 0;
      if (!(cls & 2)) continue;
    }
    if (!see_safe(pos, m)) continue;
    if (!is_legal(pos, side, m)) continue;
    if (cls < 0) cls = from != to ? classify_move(pos, side, *entry) : 0;

    ps.move_class = static_cast<uint8_t>(cls);
    make_move(pos, m);
    int v = -search(pos, opp, ply + 1, depth - 1, -beta, -a, -node_type, child_pv);
    unmake_move(pos);
    if (stop_requested()) return 0;
    ++ps.move_count;
    if (v <= best) continue;
    pv[ply] = m;
    pv[ply + 1] = 0;
    best_move = m;
    if (v >= beta) {
      best = v;
      break;
    }
    copy_pv_tail(pv, child_pv, ply + 1);
    best = v;
  }

  if (best >= beta && depth >= 0) tt_store(pos, ply, depth, best_move, best, a, beta);
  return best;
}
