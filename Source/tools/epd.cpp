#include "tools/epd.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "core/output.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "search/root.h"
#include "search/thread.h"
#include "search/time.h"
#include "search/tt.h"
#include "tools/tool_io.h"

int parse_epd(const char* line, EpdLine& e) {
  e.fen.clear();
  e.bm.clear();
  e.am.clear();
  e.c0.clear();
  e.gr.clear();
  e.ce.clear();
  e.sc.clear();
  e.id.clear();
  const char* p = line;
  // The FEN part: up to the fourth space; then the move counters, if any.
  for (int spaces = 0; *p; ++p)
    if (*p == ' ' && ++spaces == 4) break;
  e.fen.assign(line, static_cast<size_t>(p - line));
  while (*p == ' ' || (*p >= '0' && *p <= '9')) ++p;

  std::string operand;
  for (;;) {
    while (*p == ' ') ++p;
    if (*p == ';' || !*p) break;
    const char* op = p;
    while (*p && *p != ' ') ++p;
    size_t op_length = static_cast<size_t>(p - op);
    operand.clear();
    while (*p && *p != ';') {
      if (*p != ' ') operand += *p;
      ++p;
    }
    // An operation that no ";" ends is not taken.
    if (*p != ';') break;
    ++p;
    if (op_length != 2) continue;
    std::string* target = nullptr;
    if (!std::strncmp(op, "bm", 2)) target = &e.bm;
    else if (!std::strncmp(op, "am", 2)) target = &e.am;
    else if (!std::strncmp(op, "c0", 2)) target = &e.c0;
    else if (!std::strncmp(op, "gr", 2)) target = &e.gr;
    else if (!std::strncmp(op, "ce", 2)) target = &e.ce;
    else if (!std::strncmp(op, "sc", 2)) target = &e.sc;
    else if (!std::strncmp(op, "id", 2)) target = &e.id;
    if (target) *target = operand;
  }
  return 1;
}

bool epd_line_skipped(const std::string& line, size_t min_length) {
  if (line.size() < min_length || line.empty()) return true;
  char c = line[0];
  return c == ' ' || c == '#' || c == ';';
}

// Calls f(token, length) for every run of characters between separators.
template <typename F>
static void for_each_token(const std::string& text, const char* separators, F f) {
  auto separator = [&](char c) { return c == 0 || std::strchr(separators, c) != nullptr; };
  size_t i = 0, n = text.size();
  while (i < n) {
    while (i < n && separator(text[i])) ++i;
    size_t j = i;
    while (j < n && !separator(text[j])) ++j;
    if (j > i) f(text.data() + i, j - i);
    i = j;
  }
}

// parse_move on a copy of the token; tokens too long to be a move are not
// moves.
static bool token_move(Position& pos, const char* token, size_t length, Move* move) {
  char text[32];
  *move = MOVE_NONE;
  if (length == 0 || length >= sizeof(text)) return false;
  std::memcpy(text, token, length);
  text[length] = 0;
  return parse_move(pos, text, move) == 1;
}

int epd_best_move_correct(Position& pos, const std::string& bm, Move best) {
  if (!best) return 0;
  int correct = 0;
  for_each_token(bm, " ,;\"\r\n", [&](const char* t, size_t n) {
    Move m;
    if (token_move(pos, t, n, &m) && m == best) correct = 1;
  });
  return correct;
}

int epd_avoid_move_correct(Position& pos, const std::string& am, Move best) {
  Move m;
  if (!best || !token_move(pos, am.c_str(), std::strlen(am.c_str()), &m)) return 0;
  return m != best ? 1 : 0;
}

int epd_c0_points(Position& pos, const std::string& c0, Move best, int* max) {
  *max = 0;
  if (c0.find('=') == std::string::npos) return 0;
  int points = 0;
  for_each_token(c0, ", \"\r\n", [&](const char* t, size_t n) {
    const char* eq = static_cast<const char*>(std::memchr(t, '=', n));
    if (!eq) return;
    std::string value(eq + 1, t + n);
    int v = static_cast<int>(read_clamped_int(value.c_str(), 1000000));
    if (v > *max) *max = v;
    Move m;
    if (best && token_move(pos, t, static_cast<size_t>(eq - t), &m) && m == best) points += v;
  });
  return points;
}

bool run_tool_search(void (*poll)()) {
  if (control.tt_enabled) tt_clear();
  PrepareSearch();
  control.iteration_depth.store(0, std::memory_order_relaxed);
  control.stop.store(0, std::memory_order_relaxed);
  set_state(STATE_BENCH);
  start_search_master();
  // Shallow searches end within a millisecond: yield instead of sleeping.
  bool sleep = options.depth_limit > 2;
  for (;;) {
    // Input is polled before the state is looked at, so a command that is
    // already waiting (a "quit") belongs to this search even when the
    // search ends before the first look.
    if (poll) poll();
    uint16_t s = load_state();
    if (s == 0 || (s & STATE_FINISHED)) break;
    CheckTime();
    // Ctrl-C, a termination or a closed output pipe: the run ends after
    // this search (platform::catch_stop_signals).
    if (platform::stop_signal_received()) control.stop.store(1, std::memory_order_relaxed);
    if (sleep) platform::sleep_ms(1);
    else platform::yield_thread();
  }
  set_state(0);
  return control.quit.load(std::memory_order_relaxed) != 0;
}

static bool legal_move(Position& pos, Move m) {
  return m != MOVE_NONE && is_valid_hash_move(pos, m) && is_legal(pos, pos.side, m);
}

// The number of legal moves; the first of them in generation order goes to
// *first when asked for (MOVE_NONE when there is none).
static int legal_move_count(Position& pos, Move* first = nullptr) {
  int count = 0;
  if (first) *first = MOVE_NONE;
  for (MoveEntry* e = gen_all(pos); e->move != MOVE_END; ++e) {
    if (!e->move || !is_legal(pos, pos.side, e->move)) continue;
    if (first && count == 0) *first = e->move;
    ++count;
  }
  return count;
}

// From- and to-square of a move ("e2e4"); a promotion adds its piece letter
// ("e7e8q") so that the move reads back as the same move.
static void move_squares(const Position& pos, Move m, char* out) {
  int from = move_from(m), to = move_to(m);
  out[0] = static_cast<char>('a' + (from & 7));
  out[1] = static_cast<char>('1' + (from >> 3));
  out[2] = static_cast<char>('a' + (to & 7));
  out[3] = static_cast<char>('1' + (to >> 3));
  out[4] = 0;
  Move flags = move_flags(m);
  if (flags && piece_type(pos.board[from]) == PAWN) {
    out[4] = flags == FLAG_KNIGHT ? 'n' : flags == FLAG_BISHOP ? 'b' : flags == FLAG_ROOK ? 'r' : 'q';
    out[5] = 0;
  }
}

EpdRunSummary run_epd(const char* file, bool multi_move, void (*poll)()) {
  EpdRunSummary sum{};
  const char* out_name = tool_file_name(options.output_file, "analysis.epd");
  const char* side_name = tool_file_name(tool_files.side_file, "tmp_0.epd");
  const RunFile files[] = {{file, "the input"}, {out_name, "the -o file"}, {side_name, "the -side file"}};
  std::string clash = clashing_files(files, multi_move ? 3 : 2);
  if (!clash.empty()) {
    OutputLinef("info string %s, nothing done", clash.c_str());
    return sum;
  }
  LineReader in;
  WholeFile out, side;
  if (!in.open(file)) {
    OutputLinef("info string can't open %s: %s", file, std::strerror(errno));
    return sum;
  }
  if (!out.open(out_name)) {
    OutputLinef("info string can't create %s: %s", out_name, out.error());
    return sum;
  }
  // The positions file exists only for the runs that fill it.
  if (multi_move && !side.open(side_name)) {
    OutputLinef("info string can't create %s: %s", side_name, side.error());
    return sum;
  }
  sum.ran = true;
  in.end_on_stop_signal();

  OutputLinef("Analyzing %s...", file);
  uint8_t tt_enabled = control.tt_enabled;
  if (options.depth_limit < 4) control.tt_enabled = 0;
  options.calib_nps = 10000000.0f;
  options.calib_elo = 4000.0f;

  SearchThread& game = *game_record();
  Position& pos = game.position;
  EpdLine e;
  double total_depth = 0, total_bf = 0;
  char fen[128];
  SkippedLines skipped;
  while (in.next()) {
    if (epd_line_skipped(in.line, 10)) continue;
    if (in.cut) {
      skipped.skip(in.number, "too long");
      continue;
    }
    const char* text = in.line.c_str();
    parse_epd(text, e);
    set_fen(pos, e.fen.c_str());
    if (!position_is_sound(pos)) {
      skipped.skip(in.number, "not a legal position");
      continue;
    }
    ++sum.positions;
    if (options.noise != 9999) {
      OutputLinef("pos= %d", sum.positions);
      print_board(pos);
    }

    bool quit = run_tool_search(poll);
    // A search cut short by a signal is not finished: its position is not
    // written and the run ends with the positions before it.
    if (platform::stop_signal_received()) {
      --sum.positions;
      sum.interrupted = true;
      break;
    }

    double elapsed = platform::now_seconds() - control.start_time + 0.0001;
    double nodes = static_cast<double>(control.total_nodes);
    int depth = control.completed_depth.load(std::memory_order_relaxed);
    double bf = 2;
    if (depth > 5 && depth < MAX_DEPTH_ENTRIES) {
      double last = static_cast<double>(control.nodes_per_depth[depth].load(std::memory_order_relaxed));
      double before = static_cast<double>(control.nodes_per_depth[depth - 4].load(std::memory_order_relaxed));
      if (last > 0 && before > 0) bf = std::pow(last / before, 0.25);
    }
    Move best = control.pv[1];
    if (!legal_move(pos, best)) best = MOVE_NONE;
    // A search stopped before its first iteration ended has no move of its
    // own; the position still gets its line, with the move a game would
    // play then (the first legal one), so the output has every position.
    if (best == MOVE_NONE) legal_move_count(pos, &best);
    int score = control.score.load(std::memory_order_relaxed);

    if (!e.bm.empty()) sum.correct += epd_best_move_correct(pos, e.bm, best);
    else if (!e.am.empty()) sum.correct += epd_avoid_move_correct(pos, e.am, best);
    if (e.c0.find('=') != std::string::npos) {
      int max = 0;
      sum.points += epd_c0_points(pos, e.c0, best, &max);
      sum.max_points += max;
    }

    if (options.noise != 9999) {
      if ((stop_requested() || options.noise <= elapsed) && depth > 0 && best)
        print_search_info(0, 0, depth, score, control.pv);
      char coord[16] = "none";
      if (best) move_to_coord(pos, pos.side, best, coord);
      std::printf("move= %s, time= %0.3f, score= %d, nodes= %0.0f, %0.0fK nps\n", coord, elapsed, score, nodes,
                  nodes / (elapsed + 0.001) / 1000);
    }

    if (best) {
      if (!e.gr.empty()) {
        std::fprintf(out.file(), "%s sc %d;\n", text, score);
      } else {
        char squares[8];
        move_squares(pos, best, squares);
        std::fprintf(out.file(), "%s bm %s; ce %d;\n", e.fen.c_str(), squares, score);
      }
    }

    if (multi_move) {
      // Only the lines this search filled: never more than the position's
      // legal moves, and only moves that are legal here.
      int lines = options.MultiPV < 1 ? 1 : options.MultiPV;
      int legal = legal_move_count(pos);
      if (lines > legal) lines = legal;
      int first_score = 0;
      for (int k = 0; k < lines; ++k) {
        Move m = options.MultiPV <= 1 ? best : control.multipv_move[k];
        int s = options.MultiPV <= 1 ? score : control.multipv_score[k];
        if (!legal_move(pos, m)) {
          if (k == 0) break;
          continue;
        }
        if (k == 0) first_score = s;
        if (s < first_score - 30) continue;
        char squares[8];
        move_squares(pos, m, squares);
        std::printf("%s  %d\n", squares, s);
        make_move(pos, m);
        position_to_fen(pos, fen, false);
        unmake_move(pos);
        std::fprintf(side.file(), "%s\n", fen);
      }
    }

    total_depth += depth;
    sum.nodes += nodes;
    sum.time += elapsed;
    total_bf += bf;
    if (quit) break;
  }
  if (in.stopped) std::printf("%s\n", in.stop_message(file).c_str());
  // A signal that came while the reader waited for input (a pipe) ends the
  // reading too.
  if (platform::stop_signal_received()) sum.interrupted = true;
  bool read_failed = in.failed() && !sum.interrupted;
  if (read_failed) std::printf("can't read %s after line %lld\n", file, in.number);
  in.close();
  skipped.summary();

  int n = sum.positions;
  OutputLinef("%d / %d correct best moves", sum.correct, n);
  OutputLinef("total nodes= %0.0f", sum.nodes);
  OutputLinef("total time= %0.2f seconds", sum.time);
  OutputLinef("avg depth= %0.1f", n ? total_depth / n : 0.0);
  OutputLinef("avg nodes= %0.1f", n ? static_cast<double>(static_cast<long long>(sum.nodes) / n) : 0.0);
  OutputLinef("node_rate= %0.0f", sum.nodes / (0.001 + sum.time));
  OutputLinef("avg bf= %0.2f", n ? total_bf / n : 0.0);
  OutputLinef("score= %d / %d", sum.points, sum.max_points);
  OutputLine("");

  // What was searched is kept, also when a signal or a read error ended
  // the run early: every line of the output stands on its own. A run
  // stopped before its first position leaves older files alone.
  sum.ok = !read_failed && !sum.interrupted;
  if (sum.interrupted && sum.positions == 0) {
    out.discard();
    side.discard();
    OutputLinef("info string stopped by a signal before the first position: nothing written");
  } else {
    if (!out.commit()) {
      OutputLinef("info string can't write %s: %s", out_name, out.error());
      sum.ok = false;
    }
    if (multi_move && !side.commit()) {
      OutputLinef("info string can't write %s: %s", side_name, side.error());
      sum.ok = false;
    }
    if (sum.interrupted)
      OutputLinef("info string stopped by a signal: the %d positions searched are in %s", sum.positions, out_name);
  }
  control.tt_enabled = tt_enabled;
  return sum;
}

int RepeatAnnotate(const char* file, void (*poll)(), bool* succeeded) {
  const char* work = tool_file_name(tool_files.work_file, "tmp_1.epd");
  const char* side = tool_file_name(tool_files.side_file, "tmp_0.epd");
  const char* out = tool_file_name(options.output_file, "analysis.epd");
  const RunFile files[] = {{file, "the input"}, {work, "the -work file"}, {side, "the -side file"}, {out, "the -o file"}};
  int rounds = 0;
  if (succeeded) *succeeded = false;
  std::string clash = clashing_files(files, 4);
  if (!clash.empty()) {
    OutputLinef("info string %s, nothing done", clash.c_str());
    return 0;
  }
  OutputLinef("copying %s to %s", file, work);
  if (!copy_file_whole(file, work)) {
    OutputLinef("info string can't copy %s to %s", file, work);
    return 0;
  }
  static const uint8_t multipv[10] = {6, 5, 4, 4, 3, 3, 3, 3, 3, 3};
  uint8_t saved = options.MultiPV;
  bool ok = true;
  for (uint8_t lines : multipv) {
    options.MultiPV = lines;
    EpdRunSummary s = run_epd(work, true, poll);
    // An interrupted round leaves the work file as the round's input.
    if (!s.ok) {
      ok = false;
      break;
    }
    if (!copy_file_whole(side, work)) {
      OutputLinef("info string can't copy %s to %s", side, work);
      ok = false;
      break;
    }
    ++rounds;
    if (control.quit.load(std::memory_order_relaxed)) break;
  }
  options.MultiPV = saved;
  if (succeeded) *succeeded = ok;
  return rounds;
}
