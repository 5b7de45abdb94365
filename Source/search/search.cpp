/*
 * Scores a position by recursive negamax: every score is from the side to move's view, and a
 * child's result is negated. search handles entry to a node: stop and node limits, draws,
 * extensions, table and tablebase probes and evaluation-based pruning. It then hands over to
 * quiesce or to search_moves, which makes each move and calls search for the next ply. The two
 * share t.ply_stack[ply], so search must fill that entry before search_moves runs. Once a stop is
 * requested both return 0, a value that callers must discard.
 */
#include "search/search.h"

#include <algorithm>

#include "board/attacks.h"
#include "board/makemove.h"
#include "board/picker.h"
#include "board/tables.h"
#include "core/search_control.h"
#include "eval/evaluate.h"
#include "platform/clock.h"
#include "search/params.h"
#include "search/thread.h"
#include "search/time.h"
#include "search/tt.h"
#include "tablebase/tbprobe.h"

static inline Bitboard occupancy(const Position& pos) { return pos.pieces[WHITE][0] | pos.pieces[BLACK][0]; }

// Move that led to the node at this ply (the parent's current list entry).
static inline const MoveEntry& move_into(const SearchThread& t, int ply) { return *t.ply_stack[ply - 1].list_cursor; }

// Clamps depth to 0..80, the index range used for the history rate tables.
static inline int rate_index(int depth) { return depth < 0 ? 0 : depth > 80 ? 80 : depth; }

// Static-eval pruning guard: does the opponent have a threat that the
// margin might not cover?
static bool has_threat(const Position& pos, int side, int static_eval, int beta) {
  int opp = side ^ 1;
  Bitboard occ = occupancy(pos);
  // Evaluation surplus over beta. A piece matters only if losing it could use up this surplus, so
  // the cheaper kinds drop out as it grows: at 250, pawns are skipped while minor pieces, rooks
  // and queens are examined.
  int m = static_eval - beta;
  Bitboard examined = pos.pieces[side][QUEEN];
  if (m <= 99) examined |= pos.pieces[side][PAWN];
  if (m <= 299) examined |= pos.pieces[side][KNIGHT] | pos.pieces[side][BISHOP];
  if (m <= 499) examined |= pos.pieces[side][ROOK];
  for (Bitboard b = examined; b; b &= b - 1) {
    int sq = lsb(b);
    int g = see_gain(pos, opp, sq, piece_type(pos.board[sq]), occ);
    // True when the opponent's exchange gain exceeds the surplus: with evaluation 350 and beta
    // 100, a gain of 300 leaves 50, below beta.
    if (static_eval - g < beta) return true;
  }
  Bitboard runners;
  int push;
  if (opp == WHITE) {
    runners = pos.pieces[WHITE][PAWN] & 0x00FF000000000000ull;  // seventh rank
    push = 8;
  } else {
    runners = pos.pieces[BLACK][PAWN] & 0x0000000000FFFF00ull;  // second and third ranks
    push = -8;
  }
  for (Bitboard b = runners; b; b &= b - 1) {
    int sq = lsb(b);
    int to = sq + push;
    // A blocked pawn is no threat, and the next test ignores pushes that lose the pawn in the
    // exchange.
    if (pos.board[to] != 0) continue;
    if (see(pos, opp, sq, to) >= 0) return true;
  }
  return false;
}

// The caller must have left the move that leads here under list_cursor at ply - 1, because
// extensions, null-move tests and counter moves read it there. The line is written from pv[ply]
// onwards. Early exits often return alpha or beta themselves, while search_moves may return a
// score outside the window.
int search(Position& pos, int side, int ply, int depth, int alpha, int beta, int node_type, Move* pv) {
  SearchThread& t = owner_thread(pos);
  add_relaxed(t.nodes);

  // Strength limiting: hold the thread back to the target speed, from the
  // first iteration on. The weakest levels must be weaker than a full
  // one-ply search, so a slow enough target ends the move inside the first
  // iteration with the best of the root moves searched so far (the time
  // check keeps the budget there too).
  while (control.throttle.load(std::memory_order_relaxed) &&
         control.iteration_depth.load(std::memory_order_relaxed) >= 1 && !stop_requested()) {
    float elapsed = control.elapsed.load(std::memory_order_relaxed);
    // The small addend prevents a division by zero at the start. Each pass reads the clock value
    // and the stop flag again, so the wait ends when the rate has fallen or the search is stopped.
    if (t.nodes.load(std::memory_order_relaxed) / (elapsed + 0.0001) > control.target_nps) {
      platform::sleep_ms(1);
      CheckTime();
    } else {
      break;
    }
  }

  // A node limit is hard: it holds in the first iterations too (the root
  // always has a move to answer with) and counts the nodes of all threads.
  if (t.node_limit != NO_NODE_LIMIT && (t.nodes.load(std::memory_order_relaxed) & 15) == 0 &&
      nodes_of_all_threads() >= t.node_limit)
    control.stop.store(1, std::memory_order_relaxed);
  if (stop_requested()) return 0;
  if (t.seldepth < ply) t.seldepth = static_cast<int8_t>(ply);

  // Mate-distance pruning.
  alpha = std::max(alpha, ply - SCORE_MATE);
  // Being mated here scores ply - SCORE_MATE, and mating with the next move scores SCORE_MATE - 1
  // - ply. At ply 4 the window therefore shrinks to 4 - SCORE_MATE .. SCORE_MATE - 5, and an empty
  // window means that a shorter mate is already known.
  beta = std::min(beta, SCORE_MATE - 1 - ply);
  if (alpha >= beta) return alpha;

  if (depth >= 0) tt_prefetch(pos);
  eval_prefetch(t, side);

  PlyState& ps = t.ply_stack[ply];
  ps.node_type = static_cast<int16_t>(node_type);
  ps.alpha = static_cast<int16_t>(alpha);
  ps.beta = static_cast<int16_t>(beta);
  ps.static_eval = 0;
  ps.scout = 0;
  ps.improving = 0;
  ps.reduction = 0;
  ps.hash_move = 0;
  ps.tb_result = -1;
  // Killers of the next ply are shared by this node's children only; clearing them drops those
  // left by another parent's subtree.
  t.ply_stack[ply + 1].killer[0] = t.ply_stack[ply + 1].killer[1] = 0;
  t.ply_stack[ply + 1].check_killer = 0;
  pv[ply] = pv[ply + 1] = 0;

  int opp = side ^ 1;
  int checker = least_attacker(pos, pos.king_square[side], opp, occupancy(pos));
  ps.checker = static_cast<uint8_t>(checker);
  int in_check = checker != NO_SQUARE;
  ps.in_check = static_cast<int16_t>(in_check);

  if (is_draw(pos, ply)) return 0;
  if (ply >= MAX_PLY) return in_check ? 0 : evaluate(t, side, ply, 0);

  // Extensions.
  const MoveEntry& last = move_into(t, ply);
  // At most one ply is added, whichever case applies. This comes before the table probe, so entry
  // depths are compared with the extended depth.
  if (in_check)
    ++depth;
  else if (pos.phase_material[side] == 0 && last.captured != 0 && piece_type(last.captured) != PAWN)
    ++depth;
  else if ((t.ply_stack[ply - 1].move_class & 0x20) && depth <= 2)
    ++depth;
  ps.depth = static_cast<int16_t>(depth);

  // Transposition table.
  TTEntry entry;
  // -10 marks "no usable entry"; it is below any positive deepening depth, so the test further
  // down then always deepens.
  entry.depth = -10;
  // Both flags outlive the probe even if the entry is too shallow for a cutoff: lower_ok vetoes
  // razoring, and upper_ok vetoes static-eval pruning and the null move.
  bool upper_ok = false, lower_ok = false;
  if (depth >= 0) {
    add_relaxed(t.tt_probes);
    if (control.tt_enabled) tt_probe(pos, entry);
    if (entry.depth >= 0) {
      add_relaxed(t.tt_hits);
      ps.hash_move = entry.move;
      int s = tt_score(entry, ply, pos.rule50);
      upper_ok = tt_upper_ok(entry, s, alpha, pos.rule50);
      lower_ok = tt_lower_ok(entry, s, beta, pos.rule50);
      // PV nodes never cut off here; they take only the hash move and the bound flags from the
      // entry.
      if (node_type != NODE_PV && entry.depth >= depth) {
        if (entry.bound == BOUND_EXACT) return s;
        if (upper_ok) return alpha;
        if (lower_ok) return beta;
      }
    } else {
      entry.depth = -10;
    }
  }
  int entry_depth = entry.depth;

  // Tablebases, right after a capture or pawn move.
  int static_eval;
  int tb = -1;
  if (pos.rule50 == 0) tb = search_wdl(pos, depth);
  ps.tb_result = tb;
  if (tb != -1) {
    add_relaxed(t.tb_hits);
    // Wins shrink and losses soften with distance from the root: at ply 6 a win is 9793 and a loss
    // is -9794. Results other than 0 and 4 count as draws.
    int v = tb == 0 ? ply - 9800 : tb == 4 ? 9799 - ply : 0;
    // A window reaching beyond +-8999 stays partly open, so that mates can still be searched for.
    // Otherwise the result settles the node: with alpha 20 and beta 60 a draw lowers beta to 0 and
    // alpha is returned, while a win raises alpha past beta.
    bool bounded = v < beta && beta <= 8999;
    if (v > alpha && alpha >= -8999) {
      if (bounded) return v;
      alpha = v;
    } else if (bounded) {
      beta = v;
    }
    if (alpha >= beta) return alpha;
    ps.alpha = static_cast<int16_t>(alpha);
    ps.beta = static_cast<int16_t>(beta);
    evaluate(t, side, ply, in_check);  // keeps the evaluation cache filled
    static_eval = v;
  } else {
    static_eval = evaluate(t, side, ply, in_check);
  }
  ps.static_eval = static_cast<int16_t>(static_eval);
  // Compares with the same side's evaluation two plies earlier; a gain of 15 or less does not
  // count as improving.
  int improving = static_eval > t.ply_stack[ply - 2].static_eval + 15;
  ps.improving = static_cast<int16_t>(improving);

  // In check, all pruning based on the static evaluation is bypassed, and quiesce is not entered
  // from here even at depth 0 or below.
  if (in_check) return search_moves(pos, side, ply, depth, alpha, beta, node_type, pv);
  if (depth <= 0) return quiesce(pos, side, ply, depth, alpha, beta, node_type, pv);

  const SearchParams& sp = search_params;

  // Razoring.
  if (depth <= sp.fp_depth && static_eval <= alpha - sp.fp_margin[depth] && !lower_ok && node_type != NODE_PV) {
    // The low evaluation is only a hint, so quiesce has to confirm it. A score strictly between
    // alpha and beta proves nothing and the normal search continues.
    int v = quiesce(pos, side, ply, depth, alpha, beta, node_type, pv);
    if (v <= alpha) return alpha;
    if (v >= beta) return beta;
  }

  // Static-eval pruning and the null move, for expected cut nodes well above
  // beta with material to spare.
  if (static_eval >= beta + sp.bp_margin && node_type == NODE_CUT && !upper_ok && pos.phase_material[side] > 0 &&
      (pos.piece_counts[side] & 0xF) != 0) {
    if (depth <= sp.sep_depth && static_eval >= beta + sp.sep_margin[depth] &&
        !has_threat(pos, side, static_eval, beta))
      return beta;

    // Neither of the last two moves may be a null move, so two null moves never follow each other.
    if (depth >= sp.nmp_depth && move_into(t, ply).move != 0 && move_into(t, ply - 1).move != 0) {
      int r;
      // Up to depth 4 the reduced search lands on depth 0 (depth 3: r = 2, 3 - 2 - 1 = 0). Depth 8
      // gives r = 3 and a search to depth 4.
      if (depth > 9) r = pos.phase_material[side] >= 6 ? 4 : 3;
      else r = std::min(depth, 4) - 1;
      ps.reduction = static_cast<int8_t>(r);
      ps.move_class = 0;
      ps.move_count = 0;
      MoveEntry* list = ps.list_start;
      // The child looks up its parent move through list_cursor, so a one-entry list with move 0
      // stands for the null move. The child's own list starts behind the end marker.
      list[0] = MoveEntry{0, 0, 0, 0};
      list[1].move = MOVE_END;
      ps.list_cursor = list;
      t.ply_stack[ply + 1].list_start = list + 2;
      t.ply_stack[ply + 2].list_start = list + 3;
      make_null_move(pos);
      int v = -search(pos, opp, ply + 1, depth - r - 1, -beta, -alpha, NODE_ALL, pv);
      unmake_null_move(pos);
      ps.reduction = 0;
      // At low depth the fail high is trusted. Deeper, it only takes five plies off, and real
      // moves must confirm it: depth 9 continues at depth 4.
      if (v >= beta) {
        if (depth <= 5) return beta;
        depth -= 5;
        ps.depth = static_cast<int16_t>(depth);
      }
    }
  }

  // Internal iterative deepening when the table has no move deep enough.
  int iid_depth = node_type == NODE_PV ? depth - 3 : (depth > 8 ? depth - 5 : depth - 4);
  if (iid_depth > 0 && entry_depth < iid_depth) {
    // Calls search_moves directly, keeping the ply state prepared above. It leaves its best move
    // in pv[ply] even if all moves fail low, and that move is then tried as the hash move.
    search_moves(pos, side, ply, iid_depth, alpha, beta, node_type, pv);
    ps.hash_move = pv[ply];
  }

  return search_moves(pos, side, ply, depth, alpha, beta, node_type, pv);
}

int search_moves(Position& pos, int side, int ply, int depth, int alpha, int beta, int node_type, Move* pv) {
  SearchThread& t = owner_thread(pos);
  PlyState& ps = t.ply_stack[ply];
  const SearchParams& sp = search_params;
  int opp = side ^ 1;
  const int alpha0 = alpha;
  int best = -SCORE_INFINITE;
  Move best_move = 0;
  pv[ply] = 0;
  // Deepening can run this function twice for one node, so the count and the picker stage must
  // start afresh each time.
  ps.move_count = 0;
  ps.pick_stage = 0x70;
  const int row = depth < 0 ? 0 : depth > 30 ? 30 : depth;
  const bool in_check = ps.in_check != 0;
  const bool pawn_ending = pos.phase_material[WHITE] + pos.phase_material[BLACK] == 0;
  const int rate = rate_index(depth);
  bool hash_seen = false;
  Move child_pv[PV_BUFFER];

  while (MoveEntry* e = next_move(pos)) {
    Move m = e->move;
    if (m == 0) continue;
    if (ps.hash_move != 0 && m == ps.hash_move) {
      // The picker may offer the hash move again at a later stage; the repeat is skipped.
      if (hash_seen) continue;
      hash_seen = true;
    }
    // The pruning tests come before the legality test: they skip a move
    // whether it is legal or not, and all three tests only read the
    // position, so a pruned move never pays for the legality test.
    const int cls = classify_move(pos, side, *e);
    int r = 0;
    // Counts moves already searched; pruned and illegal ones are not included.
    int n = ps.move_count;
    // see_safe of the move, asked at most once: the pruning and the
    // reduction below both want it. -1 = not asked yet.
    int safe = -1;
    // Late-move pruning.
    if (best >= -9999 && depth <= sp.lmp_depth && node_type != NODE_PV) {
      if ((cls & 0x3F) == 0) {
        // At depth 3 with a move score of 16 the limit is 6 + 2 = 8 moves. An improving evaluation
        // and a parent that is not in a scout search add 6 each, giving 20.
        int limit = 2 * depth + e->score / 8;
        if (ps.improving) limit += 2 * depth;
        if (t.ply_stack[ply - 1].scout == 0) limit += 2 * depth;
        if (n >= limit) continue;
        if (!see_safe(pos, m)) continue;
        safe = 1;
      } else if (depth <= 1) {
        if (!see_safe(pos, m)) continue;
        safe = 1;
      }
    }
    if (!is_legal(pos, side, m)) continue;
    ps.move_class = static_cast<uint8_t>(cls);
    ps.reduction = 0;
    if (best >= -9999) {
      // Late-move reduction.
      if (depth >= sp.lmr_depth) {
        // Example at depth 6: a table value of 3 becomes 2 when improving, and a move that fails
        // see_safe adds 1, so r = 3 and the scout runs at depth 2.
        int c = (node_type == NODE_PV ? sp.lmr_pv : sp.lmr_nonpv)[row][n < 30 ? n : 30];
        if (c >= 2) {
          r = ps.improving ? c - 1 : c;
          if (pawn_ending) r = 1;
        } else if (c == 1) {
          r = 1;
        } else {
          r = c;
        }
        if (c >= 1 && ((n <= 6 && e->score > 30) || (ps.move_class & 0x3F))) r = node_type != NODE_PV ? 1 : 0;
        if (safe < 0) safe = see_safe(pos, m);
        if (!safe) r += 1;
        // Keeps the scout's depth from falling below 0 because of the reduction.
        if (r > row - 1) r = row - 1;
        ps.reduction = static_cast<int8_t>(r);
      }
    }

    make_move(pos, m);
    int v;
    // Later moves only have to be refuted, so a reduced zero-width search comes first. If it beats
    // alpha, the move is searched again at full depth with the real window. While scout is set,
    // the child applies its tighter late-move limit.
    if (n > 0 && depth > 1) {
      ps.scout = 1;
      v = -search(pos, opp, ply + 1, depth - r - 1, -alpha - 1, -alpha, NODE_CUT, child_pv);
      ps.scout = 0;
      if (v > alpha) {
        ps.reduction = 0;
        v = -search(pos, opp, ply + 1, depth - 1, -beta, -alpha, node_type != NODE_PV ? NODE_ALL : NODE_PV,
                    child_pv);
      }
    } else {
      v = -search(pos, opp, ply + 1, depth - 1, -beta, -alpha, -node_type, child_pv);
    }
    unmake_move(pos);
    // Must follow unmake_move, so the position is restored, and precede any use of v: an aborted
    // score must not reach the history, the line or the table.
    if (stop_requested()) return 0;
    ++ps.move_count;

    if (e->captured != 0 || depth <= 0) {
      if (v > best) {
        best_move = m;
        pv[ply] = m;
        pv[ply + 1] = 0;
        // best never exceeds alpha at this point; a score above alpha is recorded in the common
        // block below instead.
        if (v <= alpha) best = v;
      }
    } else {
      int16_t& h = t.history_table[e->piece * 64 + move_to(m)];
      if (v <= alpha) {
        h = static_cast<int16_t>(h - (h * history_rates.decay[rate]) / 1024);
        if (v > best) {
          best = v;
          best_move = m;
          pv[ply] = m;
          pv[ply + 1] = 0;
        }
      } else {
        // Moves a fraction of the remaining way to 16384, so the value saturates instead of
        // overflowing. With a gain of 128, 8192 becomes 9216; a decay of 128 would make it 7168.
        h = static_cast<int16_t>(h + ((16384 - h) * history_rates.gain[rate]) / 1024);
        if (in_check) {
          ps.check_killer = m;
        } else if (m != ps.killer[0]) {
          // Shifting only when the move differs keeps the two killer slots from holding the same
          // move.
          ps.killer[1] = ps.killer[0];
          ps.killer[0] = m;
        }
        const MoveEntry& p = move_into(t, ply);
        // A null move has no piece or target square to index by, so it gets no reply entry.
        if (p.move != 0) {
          int idx = p.piece * 64 + move_to(p.move);
          if (m != t.countermove[0][idx]) {
            t.countermove[1][idx] = t.countermove[0][idx];
            t.countermove[0][idx] = m;
          }
          const MoveEntry& q = move_into(t, ply - 1);
          if (q.move != 0) t.followup[q.piece * 64 + move_to(q.move)] = m;
        }
        best_move = m;
        pv[ply] = m;
        pv[ply + 1] = 0;
      }
    }

    if (v > alpha) {
      if (v >= beta) {
        best = v;
        break;
      }
      pv[ply] = best_move;
      copy_pv_tail(pv, child_pv, ply + 1);
      best = alpha = v;
    }
  }

  // Pruning waits until best reaches -9999, so zero searched moves is taken as mate or stalemate.
  // It is stored with the widest window because the score does not depend on alpha or beta.
  if (ps.move_count == 0) {
    int score = in_check ? ply - SCORE_MATE : 0;
    tt_store(pos, ply, depth, 0, score, -SCORE_INFINITE, SCORE_INFINITE);
    return score;
  }
  // The original alpha is passed, since alpha may have risen in the loop and the store needs the
  // window the node was entered with to classify the score.
  if (depth >= 0) tt_store(pos, ply, depth, best_move, best, alpha0, beta);
  return best;
}
