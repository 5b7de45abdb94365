#include "tools/annotate.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "core/output.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "platform/process.h"
#include "search/thread.h"
#include "tools/epd.h"
#include "tools/tool_io.h"

static double probability(double score) { return 1.0 / (1.0 + std::exp(-0.006 * score)); }

// Whether a win probability agrees with a game result (1, 0.5 or 0 for the
// side to move): a draw needs 0.1 .. 0.9, a loss at most 0.75, a win at
// least 0.25. Other results are not tested.
static bool result_agrees(double g, double p) {
  if (g == 0.5) return p >= 0.1 && p <= 0.9;
  if (g == 0) return p <= 0.75;
  if (g == 1) return p >= 0.25;
  return true;
}

static bool legal_move(Position& pos, Move m) {
  return m != MOVE_NONE && is_valid_hash_move(pos, m) && is_legal(pos, pos.side, m);
}

AnnotateSummary annotate_epd(int mode, void (*poll)()) {
  AnnotateSummary sum{0, 0, false, false, false};
  const char* in_name = options.mode_file;
  const char* out_name = tool_file_name(options.output_file, "tune_new.epd");
  if (same_file(in_name, out_name)) {
    std::printf("%s: the input and the output are the same file, nothing done\n", in_name);
    return sum;
  }
  LineReader in;
  WholeFile out;
  if (!in.open(in_name)) {
    OutputLinef("info string can't open %s: %s", in_name, std::strerror(errno));
    return sum;
  }
  if (!out.open(out_name)) {
    OutputLinef("info string can't create %s: %s", out_name, out.error());
    return sum;
  }
  sum.ran = true;
  in.end_on_stop_signal();
  OutputLinef("Creating file %s", out_name);
  float noise = options.noise;
  options.noise = 99999.0f;
  uint8_t tt_enabled = control.tt_enabled;
  if (options.depth_limit < 3) control.tt_enabled = 0;
  options.calib_nps = 10000000.0f;
  options.calib_elo = 4000.0f;

  SearchThread& game = *game_record();
  Position& pos = game.position;
  EpdLine e;
  char fen[128];
  SkippedLines skipped;
  while (in.next()) {
    if (epd_line_skipped(in.line, 1)) continue;
    if (in.cut) {
      skipped.skip(in.number, "too long");
      continue;
    }
    parse_epd(in.line.c_str(), e);
    bool has_ce = !e.ce.empty(), has_gr = !e.gr.empty();
    int ce = has_ce ? static_cast<int>(read_clamped_int(e.ce.c_str(), 32767)) : 0;
    double p = has_ce ? probability(ce) : 0.5;
    double g = 0;
    if (has_gr) {
      g = std::atof(e.gr.c_str());
      if (!std::isfinite(g)) g = 0.5;
      if (has_ce && !result_agrees(g, p)) continue;
      // The result is the label whenever the line has one, with or without ce.
      p = g;
    }
    set_fen(pos, e.fen.c_str());
    if (!position_is_sound(pos)) {
      skipped.skip(in.number, "not a legal position");
      continue;
    }
    if (in_check(pos, pos.side)) continue;
    ++sum.positions;
    // Input is read while every 256th position is searched; the time check
    // runs in every search.
    bool quit = run_tool_search(sum.positions % 256 == 1 ? poll : nullptr);
    // A search cut short by a signal is not finished: the run ends with the
    // lines written before it.
    if (platform::stop_signal_received()) {
      --sum.positions;
      sum.interrupted = true;
      break;
    }

    int score = control.score.load(std::memory_order_relaxed);
    switch (control.root_tb_result) {
      case 4: if (score < 9800) score = 9800; break;
      case 0: if (score > -9800) score = -9800; break;
      case 2: score = 0; break;
      default: break;
    }
    if (has_gr && !result_agrees(g, probability(score))) {
      if (quit) break;
      continue;
    }
    // Without a ce operand the search score stands in for it.
    int ce_out = has_ce ? ce : score;
    bool write = true;
    if (mode == 1) {
      int plies = 0;
      for (int k = 1; k < PV_SIZE && control.pv[k] && legal_move(pos, control.pv[k]); ++k) {
        make_move(pos, control.pv[k]);
        ++plies;
      }
      position_to_fen(pos, fen, false);
      for (int k = 0; k < plies; ++k) unmake_move(pos);
      if (plies & 1) {
        ce_out = -ce_out;
        score = -score;
        p = 1 - p;
      }
      if (has_gr) std::fprintf(out.file(), "%s ce %d; gr %0.1f;\n", fen, ce_out, p);
      else if (has_ce) std::fprintf(out.file(), "%s ce %d;\n", fen, ce_out);
      else std::fprintf(out.file(), "%s %d;\n", fen, score);
    } else {
      Move best = control.pv[1];
      bool capture = legal_move(pos, best) &&
                     (pos.board[move_to(best)] != 0 ||
                      (piece_type(pos.board[move_from(best)]) == PAWN && move_to(best) == pos.ep_square));
      if (std::abs(control.root_qscore - control.root_eval) > 100 || capture) write = false;
      else if (has_gr)
        std::fprintf(out.file(), "%s ce %d; sc %d; gr %0.1f;\n", e.fen.c_str(), ce_out, score, p);
      else
        std::fprintf(out.file(), "%s sc %d;\n", e.fen.c_str(), score);
    }
    if (write) {
      std::fflush(out.file());
      if (sum.written % 4096 == 0) std::printf(" n= %d\n", sum.written);
      ++sum.written;
    }
    if (quit) break;
  }
  if (in.stopped) std::printf("%s\n", in.stop_message(in_name).c_str());
  // A signal that came while the reader waited for input (a pipe) ends the
  // reading too.
  if (platform::stop_signal_received()) sum.interrupted = true;
  bool read_failed = in.failed() && !sum.interrupted;
  if (read_failed) std::printf("can't read %s after line %lld\n", in_name, in.number);
  in.close();
  skipped.summary();
  // The lines written are kept, also when a signal or a read error ended
  // the run early: each stands on its own. A run stopped before its first
  // line leaves an older file alone.
  sum.ok = !read_failed && !sum.interrupted;
  if (sum.interrupted && sum.written == 0) {
    out.discard();
    OutputLinef("info string stopped by a signal before the first line: nothing written");
  } else {
    if (!out.commit()) {
      OutputLinef("info string can't write %s: %s", out_name, out.error());
      sum.ok = false;
    }
    if (sum.interrupted) OutputLinef("info string stopped by a signal: %d lines written to %s", sum.written, out_name);
  }
  options.noise = noise;
  control.tt_enabled = tt_enabled;
  return sum;
}
