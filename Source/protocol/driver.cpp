#include "protocol/driver.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "book/book.h"
#include "core/output.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "protocol/console.h"
#include "protocol/input_poll.h"
#include "protocol/uci.h"
#include "search/root.h"
#include "search/thread.h"
#include "search/time.h"
#include "search/tt.h"
#include "tablebase/tbfiles.h"

static constexpr int IDLE_WAIT_MS = 10;

static SearchThread& game() { return *game_record(); }

// The opening books under their depth limits; a move into a draw is refused.
static Move probe_books() { return choose_book_move(game().position, game().history_count); }

static Move first_legal_move(Position& pos) {
  SearchThread& g = game();
  int16_t ply = g.ply;
  g.ply = 1;
  Move found = MOVE_NONE;
  for (MoveEntry* e = gen_all(pos); e->move != MOVE_END; ++e) {
    if (e->move && is_legal(pos, pos.side, e->move)) {
      found = e->move;
      break;
    }
  }
  g.ply = ply;
  return found;
}

static double branching_factor() {
  int f = control.last_full_depth;
  if (f > 5) {
    double a = static_cast<double>(control.nodes_per_depth[f].load(std::memory_order_relaxed));
    double b = static_cast<double>(control.nodes_per_depth[f - 4].load(std::memory_order_relaxed));
    if (a > 0 && b > 0) return std::pow(a / b, 0.25);
  }
  return 2.0;
}

static double hit_rate(uint64_t hits, uint64_t probes) {
  return 100.0 * static_cast<double>(hits) / (static_cast<double>(probes) + 1.0);
}

void report_search() {
  set_state(0);
  double elapsed = ReadElapsed();
  Position& pos = game().position;
  Move best = control.pv[1];
  Move ponder = control.pv[2];
  // A search stopped before its first iteration has no move; the interface
  // still needs a legal one when there is one.
  if (!best) {
    best = first_legal_move(pos);
    ponder = 0;
  }
  if ((stop_requested() || elapsed >= options.noise) && options.noise != 9999.0f &&
      control.completed_depth.load(std::memory_order_relaxed) > 0 && best) {
    if (options.MultiPV > 1 && !control.book_move) {
      // One consistent set of lines, also after a stop in the middle of
      // an iteration; the best move is its first line's.
      print_final_lines();
      best = control.pv[1];
      ponder = control.pv[2];
    } else {
      print_search_info(0, 0, control.completed_depth.load(std::memory_order_relaxed),
                        control.score.load(std::memory_order_relaxed), control.pv);
    }
  } else if (options.uci_mode && options.noise != 9999.0f && control.total_nodes > 0) {
    // Stopped before a root move had a score: no line to show, but the
    // interface still learns what the search cost.
    double nodes = static_cast<double>(control.total_nodes);
    OutputLinef("info time %.0f nodes %.0f nps %.0f", elapsed * 1000.0, nodes, elapsed > 0.001 ? nodes / elapsed : 0.0);
  }
  int side = pos.side;
  char best_text[16], ponder_text[16];
  move_to_coord(pos, side, best, best_text);
  move_to_coord(pos, side ^ 1, ponder, ponder_text);
  if (options.uci_mode) {
    if (elapsed < 0.006 && control.clock[side] > 1.0f) platform::sleep_ms(1);
    // Interfaces read "0000" as "no move" (a root without legal moves).
    if (!best)
      OutputLine("bestmove 0000");
    else if (ponder)
      OutputLinef("bestmove %s ponder %s", best_text, ponder_text);
    else
      OutputLinef("bestmove %s", best_text);
  } else {
    double nodes = static_cast<double>(control.total_nodes);
    OutputLinef("move= %s, time= %0.3f, score= %d, nodes= %0.0f, nps= %0.0fK ebf= %0.2f", best_text, elapsed,
                static_cast<int>(control.score.load(std::memory_order_relaxed)), nodes,
                nodes / (elapsed + 0.001) / 1000.0, branching_factor());
    OutputLinef("Hash fill= %.1f%%, Hash hits: main= %0.1f%%, pawn= %0.1f%%, eval= %0.1f%%, TB=%0.0fK",
                100.0 * tt_fill_fraction(), hit_rate(control.tt_hits, control.tt_probes),
                hit_rate(control.pawn_hits, control.pawn_probes), hit_rate(control.eval_hits, control.eval_probes),
                static_cast<double>(control.tb_hits) / 1000.0);
    OutputLine("");
  }
  if (control.engine_move || control.self_play) {
    control.clock[side] += options.increment - static_cast<float>(elapsed);
    if (best && game().history_count < MAX_GAME_PLIES) {
      make_move(pos, best);
      game().game_history[game().history_count].move = 0;
      print_board(pos);
      // The engine-move request is for this one move; self-play asks again.
      control.engine_move = 0;
      if (control.self_play) set_state(STATE_GO);
    } else {
      control.engine_move = 0;
      control.self_play = 0;
    }
  }
  control.infinite.store(0, std::memory_order_relaxed);
  apply_pending_options();
}

void begin_search(uint16_t request) {
  PrepareSearch();
  control.book_move = 0;
  control.pv[1] = control.pv[2] = 0;
  Position& pos = game().position;
  // The book answers a game move only: not an analysis (`go infinite`,
  // several lines, or a search among the moves of `go searchmoves`), which
  // wants lines and scores.
  if (request == STATE_GO && options.OwnBook && pos.rule50 <= 100 &&
      !control.infinite.load(std::memory_order_relaxed) && options.MultiPV <= 1 && root_search_moves.count == 0) {
    Move move = probe_books();
    if (move) {
      char text[16];
      move_to_coord(pos, pos.side, move, text);
      OutputLinef("%s book move is %s", options.uci_mode ? "info string" : "", text);
      control.score.store(0, std::memory_order_relaxed);
      control.stop.store(1, std::memory_order_relaxed);
      control.book_move = move;
      control.pv[1] = move;
      add_state_bits(STATE_FINISHED);
      return;
    }
  }
  control.iteration_depth.store(0, std::memory_order_relaxed);
  set_state(request & STATE_GO_PONDER ? STATE_PONDERING : STATE_SEARCHING);
  control.stop.store(0, std::memory_order_relaxed);
  start_search_master();
}

void RunDriver() {
  Position& pos = game().position;
  set_fen(pos, START_FEN);
  if (!options.uci_mode) {
    print_board(pos);
    print_console_greeting();
  }
  control.quit.store(0, std::memory_order_relaxed);
  control.stop.store(0, std::memory_order_relaxed);
  set_state(0);
  for (;;) {
    uint16_t s = load_state();
    if (s == 0) tb_init_if_requested();
    // Idle, or waiting for a running (or stopping) search: sleep, check the
    // clock and look at the input. While a search runs the sleep is 1 ms so
    // that the clock is checked often; while idle only input can change
    // anything, so the wait ends when input arrives (or after 10 ms), which
    // keeps an idle engine from waking a thousand times a second.
    // A stop is pending: its bestmove comes before anything else is read,
    // so a `position` or `go` sent right after `stop` cannot end the
    // stopped search without its report, and `isready` is answered after it.
    if ((s & STATE_STOP) && !(s & STATE_FINISHED)) {
      platform::sleep_ms(1);
      continue;
    }
    if (!(s & (STATE_GO | STATE_GO_PONDER | STATE_FINISHED))) {
      if (s == 0)
        wait_for_input_while_idle(IDLE_WAIT_MS);
      else
        platform::sleep_ms(1);
      CheckTime();
      PollInput();
      if (control.quit.load(std::memory_order_relaxed)) {
        if (load_state() != 0) search_kill();
        return;
      }
      s = load_state();
    }
    if (s & (STATE_GO | STATE_GO_PONDER)) {
      begin_search(s);
      s = load_state();
    }
    if (s & STATE_FINISHED) report_search();
  }
}
