#include "search/root.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/attacks.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/tables.h"
#include "core/output.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "eval/evaluate.h"
#include "search/params.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/time.h"
#include "search/tt.h"
#include "tablebase/tbprobe.h"

// Ordering value of a captured piece, by type (none, pawn .. king).
static constexpr int capture_order[8] = {210, 220, 230, 230, 240, 250, 0, 0};

static inline bool noise_allows_print() { return options.noise != 9999; }

static void square_name(int sq, char* out) {
  out[0] = static_cast<char>('a' + (sq & 7));
  out[1] = static_cast<char>('1' + (sq >> 3));
  out[2] = 0;
}

void format_uci_score(int s, char* out) {
  // A side mated at ply p scores p - 10000: the winner mates in p / 2 of its
  // own moves, the loser is mated after (p - 1) / 2 of its own moves.
  if (s > 9899) snprintf(out, 24, "mate %d", (10000 - s) / 2);
  else if (s < -9900) snprintf(out, 24, "mate -%d", (s + 9999) / 2);
  else snprintf(out, 24, "cp %d", s);
}

void print_search_info(int first, int line_index, int depth, int score, const Move* pv, ScoreBound bound) {
  SpinGuard guard(info_lock);
  sum_statistics();
  float fill = 0;
  if (depth > 6) fill = tt_fill_fraction();

  int s = score;
  switch (control.root_tb_result) {
    case 4: if (score < 9899) s = 9800; break;
    case 0: if (score >= -9899) s = -9800; break;
    case 2: s = 0; break;
    default: break;
  }

  SearchThread* game = game_record();
  SearchThread* t0 = thread_slot(0);
  const Position* pos = game ? &game->position : t0 ? &t0->position : nullptr;
  float elapsed = ReadElapsed();
  double nodes = static_cast<double>(control.total_nodes);
  double nps = elapsed > 0.001 ? nodes / elapsed : 0;
  int multipv = options.MultiPV;

  // The line, limited to 511 characters.
  char line[512];
  size_t len = 0;
  line[0] = 0;
  int side = control.root_side;
  bool uci = options.uci_mode != 0;
  int shown = uci ? 80 : (stop_requested() ? 32 : 8);
  for (int k = 1; k <= 80 && pv[k] != 0 && k <= shown; ++k) {
    char move[16];
    if (pos) move_to_coord(*pos, side, pv[k], move);
    else snprintf(move, sizeof(move), "?");
    const char* sep = " ";
    if (k == 1) sep = "";
    else if (!uci && (k == 9 || k == 17 || k == 25))
      sep = first ? "\n                              " : "\n                          ";  // under the first move
    size_t need = strlen(sep) + strlen(move);
    if (len + need >= sizeof(line)) break;
    memcpy(line + len, sep, strlen(sep));
    len += strlen(sep);
    memcpy(line + len, move, strlen(move));
    len += strlen(move);
    line[len] = 0;
    side ^= 1;
  }

  char text[1024];
  if (uci) {
    char mpv[24] = "";
    if (multipv > 1) snprintf(mpv, sizeof(mpv), "multipv %d ", line_index > 0 ? line_index : 1);
    char score_text[40];
    format_uci_score(s, score_text);
    // A tablebase-adjusted score is a fact about the position, not a window bound.
    if (s == score && bound != SCORE_EXACT)
      strcat(score_text, bound == SCORE_LOWERBOUND ? " lowerbound" : " upperbound");
    snprintf(text, sizeof(text),
             "info %s%sdepth %d seldepth %d score %s time %.0f nodes %.0f nps %.0f tbhits %.0f hashfull %.0f pv %s",
             mpv, "", depth, control.seldepth - 1, score_text, elapsed * 1000.0, nodes, nps,
             static_cast<double>(control.tb_hits), fill * 1000.0, line);
  } else {
    // The console form for a person: depth, seconds, thousands of nodes,
    // score, line. A caller's own number (first) leads only when it has one.
    char number[16] = "";
    if (first) snprintf(number, sizeof(number), "%02d] ", first);
    snprintf(text, sizeof(text), "%s%02d%c %5.1f %7.0fK %5d  %s%s", number, depth, line_index != 0 ? '.' : ' ',
             elapsed, nodes / 1000.0, s, line, (first == 0 && line_index == multipv) ? "\n" : "");
  }
  OutputLine(text);
}

void publish_result(SearchThread& t, ScoreBound bound) {
  int rd = t.result_depth.load(std::memory_order_relaxed);
  if (t.root_pv[1] != control.pv[1]) control.best_move_change_depth.store(static_cast<uint8_t>(rd));
  int score = t.root_score.load(std::memory_order_relaxed);
  control.score.store(static_cast<int16_t>(score), std::memory_order_relaxed);
  control.completed_depth.store(static_cast<int8_t>(rd), std::memory_order_relaxed);
  memcpy(control.pv, t.root_pv, sizeof(control.pv));
  // A root tablebase move reports depth 99, beyond the per-depth records.
  if (rd >= 0 && rd < MAX_DEPTH_ENTRIES) {
    control.score_history[rd].store(static_cast<int16_t>(score), std::memory_order_relaxed);
    control.best_move_history[rd].store(t.root_pv[1], std::memory_order_relaxed);
  }
  if (rd > 1 && options.MultiPV == 1 &&
      (stop_requested() || control.elapsed.load(std::memory_order_relaxed) >= options.noise) && t.root_pv[1] != 0 &&
      noise_allows_print())
    print_search_info(0, 0, rd, score, t.root_pv, bound);
}

static inline Bitboard occupancy(const Position& pos) { return pos.pieces[WHITE][0] | pos.pieces[BLACK][0]; }

// The MultiPV lines of thread 0's current iteration. The lines are searched
// one after another, each excluding the moves of the lines before it, and a
// later line can come out with a better score than an earlier one; they are
// reported together, best first, once the iteration has all of them.
// Written by thread 0 during its search; read by the driver after the
// search has finished (print_final_lines).
struct RootLine {
  int score;
  int depth;
  Move pv[PV_SIZE];
};
static RootLine root_lines[MAX_MULTIPV];
// Lines of the current iteration completed so far.
static int lines_this_iteration = 0;
// The last complete set of lines, best first, as reported.
static RootLine shown_lines[MAX_MULTIPV];
static int shown_count = 0;

RootMoveFilter root_search_moves;

static bool in_filter(Move m) {
  for (int i = 0; i < root_search_moves.count; ++i)
    if (root_search_moves.moves[i] == m) return true;
  return false;
}

// Sorts the completed lines by score (equal scores keep their search order),
// records them, reports them and makes the best one the result.
static void report_lines(int lines, int depth) {
  int order[MAX_MULTIPV];
  for (int i = 0; i < lines; ++i) order[i] = i;
  std::stable_sort(order, order + lines, [](int a, int b) { return root_lines[a].score > root_lines[b].score; });
  for (int i = 0; i < lines; ++i) {
    const RootLine& l = root_lines[order[i]];
    control.multipv_move[i] = l.pv[1];
    control.multipv_score[i] = static_cast<int16_t>(l.score);
    shown_lines[i] = l;
  }
  shown_count = lines;
  lines_this_iteration = 0;
  if (order[0] != 0) {
    const RootLine& top = root_lines[order[0]];
    memcpy(control.pv, top.pv, sizeof(control.pv));
    control.score.store(static_cast<int16_t>(top.score), std::memory_order_relaxed);
    if (depth < MAX_DEPTH_ENTRIES) {
      control.score_history[depth].store(static_cast<int16_t>(top.score), std::memory_order_relaxed);
      control.best_move_history[depth].store(top.pv[1], std::memory_order_relaxed);
    }
  }
  if ((stop_requested() || control.elapsed.load(std::memory_order_relaxed) >= options.noise) && noise_allows_print())
    for (int i = 0; i < lines; ++i)
      if (root_lines[order[i]].pv[1]) print_search_info(0, i + 1, depth, root_lines[order[i]].score, root_lines[order[i]].pv);
}

void print_final_lines() {
  // One set, each move once: the lines the unfinished iteration completed
  // (best first), or the result that iteration has so far, then the lines
  // of the last complete set that are not among them, each with the depth
  // it was found at.
  static RootLine final_lines[MAX_MULTIPV];
  int n = 0;
  auto listed = [&](Move m) {
    for (int i = 0; i < n; ++i)
      if (final_lines[i].pv[1] == m) return true;
    return false;
  };
  if (lines_this_iteration > 0) {
    int order[MAX_MULTIPV];
    for (int i = 0; i < lines_this_iteration; ++i) order[i] = i;
    std::stable_sort(order, order + lines_this_iteration,
                     [](int a, int b) { return root_lines[a].score > root_lines[b].score; });
    for (int i = 0; i < lines_this_iteration; ++i) final_lines[n++] = root_lines[order[i]];
  } else if (control.pv[1]) {
    RootLine& l = final_lines[n++];
    l.score = control.score.load(std::memory_order_relaxed);
    l.depth = control.completed_depth.load(std::memory_order_relaxed);
    memcpy(l.pv, control.pv, sizeof(l.pv));
  }
  for (int i = 0; i < shown_count && n < MAX_MULTIPV; ++i)
    if (shown_lines[i].pv[1] && !listed(shown_lines[i].pv[1])) final_lines[n++] = shown_lines[i];
  if (n > options.MultiPV) n = options.MultiPV;
  if (n == 0) return;
  // The best move reported is the first line's.
  memcpy(control.pv, final_lines[0].pv, sizeof(control.pv));
  control.score.store(static_cast<int16_t>(final_lines[0].score), std::memory_order_relaxed);
  control.completed_depth.store(static_cast<int8_t>(final_lines[0].depth), std::memory_order_relaxed);
  for (int i = 0; i < n; ++i) print_search_info(0, i + 1, final_lines[i].depth, final_lines[i].score, final_lines[i].pv);
}

// Bring the highest-scoring entry of list[from .. end) to list[from]; the
// first of equal scores wins.
static inline void bring_best(MoveEntry* list, int from, int end) {
  int best = from;
  for (int k = from + 1; k < end; ++k)
    if (list[k].score > list[best].score) best = k;
  if (best != from) std::swap(list[from], list[best]);
}

int helper_depth(int d, int at_depth) {
  if (at_depth > 44) return d + 2;
  if (at_depth > 14) return d + 1;
  return d;
}

AspirationWindow aspiration_window(int d, int rs) {
  int w = (std::abs(rs) >> 4) + 25;
  if (d <= 6) w += 70 - 10 * d;
  int a = d == 1 ? -SCORE_INFINITE : rs - w;
  int b = d == 1 ? SCORE_INFINITE : rs + w;
  if (a > 9000) {
    a = 9000;
    b = SCORE_INFINITE;
  } else if (b < -9000) {
    a = -SCORE_INFINITE;
    b = -9000;
  } else {
    a = std::max(a, -SCORE_INFINITE);
    b = std::min(b, SCORE_INFINITE);
  }
  return {a, b, w};
}

static void set_stop() { control.stop.store(1, std::memory_order_relaxed); }

// The tablebase result of a root restricted to the moves of `go
// searchmoves`: the best WDL among them, with the move that keeps it (the
// probe's own move when it is listed and keeps it, else the first listed
// one that does). -1, and no move, when a listed move has no result.
static int best_listed_result(Position& pos, const MoveEntry* list, int count, Move* tb_move) {
  int best = -1;
  Move chosen = 0;
  int own = -1;
  for (int k = 0; k < count; ++k) {
    int w = root_move_wdl(pos, list[k].move);
    if (w < 0) {
      *tb_move = 0;
      return -1;
    }
    if (list[k].move == *tb_move) own = w;
    if (w > best) {
      best = w;
      chosen = list[k].move;
    }
  }
  *tb_move = own == best ? *tb_move : chosen;
  return best;
}

void reset_ordering_state(SearchThread& t) {
  for (int p = 0; p <= MAX_PLY; ++p) {
    PlyState& ps = t.ply_stack[p];
    ps.hash_move = 0;
    ps.killer[0] = ps.killer[1] = 0;
    ps.check_killer = 0;
  }
  memset(t.countermove, 0, sizeof(t.countermove));
  memset(t.followup, 0, sizeof(t.followup));
  for (int16_t& h : t.history_table) h = 1024;
}

void search_root(int index) {
  SearchThread& t = *thread_slot(index);
  Position& pos = t.position;
  const bool main = index == 0;
  const int side = pos.side;
  const int opp = side ^ 1;

  reset_ordering_state(t);

  PlyState& root = t.ply_stack[1];
  root.node_type = NODE_PV;
  root.alpha = -SCORE_INFINITE;
  root.beta = SCORE_INFINITE;
  root.static_eval = 0;
  root.hash_move = 0;
  root.tb_result = -1;
  root.checker = NO_SQUARE;
  root.in_check = static_cast<int16_t>(is_attacked(pos, pos.king_square[side], opp) ? 1 : 0);
  t.ply_stack[2].killer[0] = t.ply_stack[2].killer[1] = 0;
  const int in_check = root.in_check;

  t.root_eval = static_cast<int16_t>(evaluate(t, side, 1, in_check));
  t.root_score.store(t.root_eval, std::memory_order_relaxed);
  root.static_eval = t.root_eval;
  t.ply_stack[0].static_eval = static_cast<int16_t>(-t.root_eval);

  if (main) {
    shown_count = 0;
    lines_this_iteration = 0;
    refresh_search_parameters();
    control.root_tb_result = -1;
    control.root_eval = t.root_eval;
    control.root_qscore = t.root_eval;
    control.score.store(t.root_eval, std::memory_order_relaxed);
    if (!in_check && !control.throttle.load(std::memory_order_relaxed))
      control.root_qscore = static_cast<int16_t>(quiesce(pos, side, 1, 0, -SCORE_INFINITE, SCORE_INFINITE, NODE_PV, t.root_pv));
  }

  // Legal root moves, in generation order.
  MoveEntry* list = gen_all(pos);
  int count = 0;
  for (MoveEntry* e = list; e->move != MOVE_END; ++e)
    if (e->move != 0 && is_legal(pos, side, e->move)) list[count++] = *e;
  // `go searchmoves`: only the listed moves are searched (the UCI handler
  // keeps only legal ones; a list that names none of them leaves all).
  const bool filtered = root_search_moves.count > 0;
  if (filtered) {
    int kept = 0;
    for (int k = 0; k < count; ++k)
      if (in_filter(list[k].move)) list[kept++] = list[k];
    if (kept > 0) count = kept;
  }
  list[count].move = MOVE_END;
  t.ply_stack[2].list_start = list + count + 1;
  t.ply_stack[3].list_start = list + count + 2;

  if (main) {
    if (count == 0) {
      t.root_score.store(in_check ? -9999 : 0, std::memory_order_relaxed);
      t.iteration_depth.store(1, std::memory_order_relaxed);
      t.result_depth.store(1, std::memory_order_relaxed);
      t.seldepth = 1;
      publish_result(t);
      set_stop();
      return;
    }
    if (options.depth_limit <= 0) {
      if (!in_check) memcpy(control.pv, t.root_pv, sizeof(control.pv));
      if (filtered && !in_filter(control.pv[1])) {
        control.pv[1] = list[0].move;
        control.pv[2] = 0;
      }
      set_stop();
      return;
    }
  }
  // One legal move: the time check answers with it at once. A list that
  // searchmoves cut down to one move is an analysis of that move, which is
  // searched as asked.
  if (count == 1 && !filtered) control.single_reply.store(1, std::memory_order_relaxed);

  for (int k = 0; k < count; ++k) {
    MoveEntry& e = list[k];
    if (e.captured != 0) {
      if (see(pos, side, move_from(e.move), move_to(e.move)) < -49) e.score = static_cast<int16_t>(4 * piece_type(e.captured));
      else e.score = static_cast<int16_t>(capture_order[piece_type(e.captured)] - piece_type(e.piece));
    } else {
      e.score = static_cast<int16_t>(t.history_table[e.piece * 64 + move_to(e.move)] / 256);
    }
  }
  // Until the first root move has a score, the answer is the first move of
  // the root order: a limit may stop the search before any iteration ends.
  if (main && control.pv[1] == 0) {
    bring_best(list, 0, count);
    control.pv[1] = list[0].move;
    control.pv[2] = 0;
  }
  if (stop_requested()) return;

  // Tablebases at the root.
  int u;
  if (main) {
    Move tb_move = 0;
    int distance = 0;
    u = root_probe(pos, &tb_move, &distance);
    if (u == -1) {
      u = search_wdl(pos, 80);
      tb_move = 0;
    }
    const Move probe_move = tb_move;
    if (filtered && u != -1) u = best_listed_result(pos, list, count, &tb_move);
    control.root_tb_result = static_cast<int8_t>(u);
    control.tb_score[0] = static_cast<int16_t>(u == 4 ? 9799 : u == 0 ? -9800 : 0);
    control.tb_score[1] = static_cast<int16_t>(u == 4 ? -9799 : u == 0 ? 9800 : 0);
    control.tb_move = tb_move;
    // Played without a search only when it is the probe's own move, which
    // also makes the quickest progress (a listed move chosen by its result
    // alone is searched like the others).
    if (tb_move != 0 && tb_move == probe_move && pos.rule50 >= 10 && is_legal(pos, side, tb_move)) {
      t.root_pv[1] = tb_move;
      t.root_pv[2] = 0;
      add_relaxed(t.tb_hits);
      t.result_depth.store(99, std::memory_order_relaxed);
      t.seldepth = 99;
      t.iteration_depth.store(1, std::memory_order_relaxed);
      t.root_score.store(control.tb_score[0], std::memory_order_relaxed);
      publish_result(t);
      set_stop();
      return;
    }
  } else {
    u = control.root_tb_result;
    if (u != -1) return;
  }
  root.tb_result = u;
  t.result_depth.store(0, std::memory_order_relaxed);

  int depth_limit = options.depth_limit > 80 ? 80 : options.depth_limit;
  if (depth_limit < 1) depth_limit = 1;
  int multipv = options.MultiPV < 1 ? 1 : options.MultiPV;
  int nthreads = std::min<int>(options.Threads, MAX_THREADS);
  const SearchParams& sp = search_params;
  Move child_pv[PV_BUFFER];

  for (int d = 1;;) {
    // Depth of this iteration: helpers may skip ahead when many threads are
    // already at this depth, and they perturb the root order.
    if (!main) {
      if (d > 5 && d < depth_limit && multipv == 1) {
        int at_depth = 0;
        for (int i = 0; i < nthreads; ++i) {
          SearchThread* o = thread_slot(i);
          if (o && o->iteration_depth.load(std::memory_order_relaxed) >= d) ++at_depth;
        }
        d = helper_depth(d, at_depth);
      }
      d = std::max<int>(d, control.iteration_depth.load(std::memory_order_relaxed));
      d = std::min(d, depth_limit);
      for (int k = 1; k < count; ++k) {
        t.rng_state = t.rng_state * 12345u + 76543u;
        list[k].score = static_cast<int16_t>(list[k].score - static_cast<int>(t.rng_state % 12));
      }
    }
    t.iteration_depth.store(static_cast<int8_t>(d), std::memory_order_relaxed);
    // Release: the parameters and the root tablebase result written above
    // are visible to helpers once they see depth 2.
    if (main) control.iteration_depth.store(static_cast<int8_t>(d), std::memory_order_release);

    for (int line = 0; line < multipv; ++line) {
      if (count < line + 1) break;
      t.root_status.store(0, std::memory_order_relaxed);
      AspirationWindow window = aspiration_window(d, t.root_score.load(std::memory_order_relaxed));
      int A = window.alpha, B = window.beta, w = window.half_width;

      bool stopped = false;
      for (int pass = 0; pass < 100; ++pass) {
        int best = -SCORE_INFINITE;
        int a = A;
        int checker = least_attacker(pos, pos.king_square[side], opp, occupancy(pos));
        root.checker = static_cast<uint8_t>(checker);
        root.in_check = static_cast<int16_t>(checker != NO_SQUARE);
        root.move_count = 0;
        root.depth = static_cast<int16_t>(d);
        int last = count - 1;

        for (int j = line; j < count; ++j) {
          bring_best(list, j, count);
          MoveEntry& e = list[j];
          root.list_cursor = &e;
          root.move_class = static_cast<uint8_t>(classify_move(pos, side, e));

          if (main && line == 0 && options.uci_mode) {
            float elapsed = ReadElapsed();
            if (elapsed > 3.5f && elapsed > options.noise) {
              SpinGuard guard(info_lock);
              sum_statistics();
              double nodes = static_cast<double>(control.total_nodes);
              if (j == line) {
                float fill = tt_entries >= 3000 ? tt_fill_fraction() : 0.0f;
                OutputLinef("info depth %d time %.0f nodes %.0f nps %.0f hashfull %.0f",
                            control.iteration_depth.load(std::memory_order_relaxed), elapsed * 1000.0, nodes,
                            elapsed > 0.001f ? nodes / elapsed : 0.0, fill * 1000.0);
              }
              if (multipv == 1) {
                char from[3], to[3];
                square_name(move_from(e.move), from);
                square_name(move_to(e.move), to);
                OutputLinef("info currmove %s%s currmovenumber %d", from, to, root.move_count + 1);
              }
            }
          }

          int r = 0;
          if (d >= sp.lmr_depth && !root.in_check && (root.move_class & 0x3F) == 0 && best > A && best >= -9999 &&
              pos.phase_material[side] > 0 && (pos.piece_counts[side] & 0xF) != 0)
            r = root.move_count <= 2 ? 0 : root.move_count <= 5 ? 1 : 2;
          root.reduction = static_cast<int8_t>(r);

          make_move(pos, e.move);
          int v = 0;
          bool full = true;
          if (root.move_count > 0 && !(d == 1 && control.target_nps > 1000)) {
            e.score = static_cast<int16_t>(A - 1);
            v = -search(pos, opp, 2, d - r - 1, -a - 1, -a, NODE_CUT, child_pv);
            if (v <= a || stop_requested()) full = false;
            else root.reduction = 0;
          }
          if (full) {
            v = -search(pos, opp, 2, d - 1, -B, -A, NODE_PV, child_pv);
            e.score = static_cast<int16_t>(std::max(v, A));
          }
          unmake_move(pos);
          if (stop_requested()) {
            best = 0;
            stopped = true;
            break;
          }
          ++root.move_count;

          if (v > best) {
            t.root_score.store(static_cast<int16_t>(v), std::memory_order_relaxed);
            t.result_depth.store(static_cast<int8_t>(d), std::memory_order_relaxed);
            t.root_pv[1] = e.move;
            copy_pv_tail(t.root_pv, child_pv, 2);
            if (main && line == 0) publish_result(t, v >= B ? SCORE_LOWERBOUND : v <= A ? SCORE_UPPERBOUND : SCORE_EXACT);
            a = std::max(a, v);
            best = v;
          }
          if (best <= A) {
            t.root_status.store(1, std::memory_order_relaxed);
          } else if (best < B) {
            t.root_status.store(0, std::memory_order_relaxed);
          } else {
            t.root_status.store(2, std::memory_order_relaxed);
            last = j;
            break;
          }
        }
        if (stopped) break;

        // Re-sort: searched moves by their scores, the unsearched rest last.
        for (int k = last + 1; k < count; ++k) list[k].score = -SCORE_INFINITE;
        for (int k = line; k < count; ++k) bring_best(list, k, count);

        if (A < best && best < B) break;
        if (stop_requested()) break;
        if (best <= A) A = std::min(A - w, best);
        else B = std::max(B + w, best);
        w = std::min(2 * w, SCORE_INFINITE);  // doubling without bound would overflow
        A = std::max(A, -SCORE_INFINITE);
        B = std::min(B, SCORE_INFINITE);
      }
      if (stopped || stop_requested()) break;
      if (main && multipv > 1) {
        root_lines[line].score = t.root_score.load(std::memory_order_relaxed);
        root_lines[line].depth = d;
        memcpy(root_lines[line].pv, t.root_pv, sizeof(t.root_pv));
        lines_this_iteration = line + 1;
        control.multipv_move[line] = t.root_pv[1];
        control.multipv_score[line] = static_cast<int16_t>(root_lines[line].score);
        if (line + 1 == std::min(multipv, count)) report_lines(line + 1, d);
      }
    }

    {
      SpinGuard guard(stats_lock);
      add_relaxed(control.nodes_per_depth[d], t.nodes.load(std::memory_order_relaxed));
    }
    if (main && !stop_requested()) {
      control.last_full_depth.store(static_cast<uint8_t>(d), std::memory_order_relaxed);
      control.last_full_elapsed.store(control.elapsed.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    if (stop_requested()) break;
    int rs = t.root_score.load(std::memory_order_relaxed);
    if (!(rs > d - 9999 && rs < 9999 - d) || d >= depth_limit || t.history_count + d > 883 || d + 1 > 80) break;
    ++d;
  }
  // A won or drawn root searched before its counter reached 10: the search
  // sees the tables only after captures and pawn moves and may choose a
  // move that gives the result away. Such a move is replaced by the
  // tablebase move.
  if (main && control.tb_move && control.root_tb_result >= 2) {
    Move chosen = control.pv[1];
    if (!chosen || root_move_wdl(pos, chosen) < control.root_tb_result) {
      t.root_pv[1] = control.tb_move;
      t.root_pv[2] = 0;
      publish_result(t);
    }
  }
  if (main) set_stop();
}
