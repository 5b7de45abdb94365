#include "protocol/uci.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/tables.h"
#include "core/output.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "protocol/options.h"
#include "search/params.h"
#include "search/root.h"
#include "search/thread.h"
#include "search/time.h"
#include "search/tt.h"

static const char* const ENGINE_NAME = "Orvex 6.50";
static constexpr int LINE_SIZE = 5000;

static SearchThread& game() { return *game_record(); }

static int square_of(const char* s) {
  if (s[0] < 'a' || s[0] > 'h' || s[1] < '1' || s[1] > '8') return -1;
  return (s[0] - 'a') + 8 * (s[1] - '1');
}

Move coord_to_move(const Position& pos, const char* text) {
  if (strlen(text) < 4) return MOVE_NONE;
  int from = square_of(text);
  int to = square_of(text + 2);
  if (from < 0 || to < 0) return MOVE_NONE;
  Move move = make_move_code(from, to);
  int side = pos.side;
  int home = side == WHITE ? 0 : 7;
  int piece = pos.board[from];
  if (piece == make_piece(side, KING) && from / 8 == home && to / 8 == home &&
      (abs(from - to) > 1 || pos.board[to] == make_piece(side, ROOK))) {
    move |= from < to ? FLAG_CASTLE_KING : FLAG_CASTLE_QUEEN;
  } else {
    switch (text[4]) {
      case 'q': move |= FLAG_QUEEN; break;
      case 'n': move |= FLAG_KNIGHT; break;
      case 'b': move |= FLAG_BISHOP; break;
      case 'r': move |= FLAG_ROOK; break;
      default: break;
    }
  }
  return move;
}

bool set_game_position(const char* fen) {
  Position& pos = game().position;
  set_fen(pos, fen);
  if (position_is_sound(pos)) return true;
  OutputLine("info string illegal position, using the start position");
  set_fen(pos, START_FEN);
  return false;
}

// The legal move of pos that coordinate text names, in the generator's
// form (castling with the king's target square); MOVE_NONE when the text
// names none.
static Move legal_move_from_text(Position& pos, const char* text) {
  Move move = coord_to_move(pos, text);
  // Both castling forms mean the same move: check it in the generator's
  // form, with the king's target square.
  if (move_flags(move) && piece_type(pos.board[move_from(move)]) == KING)
    move = make_move_code(move_from(move), (move_from(move) & 56) + (move_flags(move) == FLAG_CASTLE_KING ? 6 : 2),
                          move_flags(move));
  if (!move || !is_valid_hash_move(pos, move) || !is_legal(pos, pos.side, move)) return MOVE_NONE;
  return move;
}

void play_move_list(const char* text) {
  SearchThread& g = game();
  Position& pos = g.position;
  char token[128];
  const char* p = text;
  for (;;) {
    while (*p == ' ') ++p;
    if (!*p) break;
    int n = 0;
    while (p[n] && p[n] != ' ') ++n;
    int keep = n < 127 ? n : 127;
    memcpy(token, p, static_cast<size_t>(keep));
    token[keep] = 0;
    p += n;
    // The interface is trusted to send legal moves, but a move that is not
    // one would corrupt the board, so the list ends there.
    if (g.history_count >= MAX_GAME_PLIES) break;
    Move move = legal_move_from_text(pos, token);
    if (!move) break;
    make_move(pos, move);
  }
  g.game_history[g.history_count].move = 0;
  g.ply = 1;  // the game record is always at the root
}

void search_kill() {
  OutputLine("killing search");
  uint16_t s = load_state();
  // A request that no search thread has taken up yet needs no wait. The
  // stop-requested bit also releases a master that waits for `ponderhit` or
  // `stop` after a ponder or infinite search.
  if (s & (STATE_SEARCHING | STATE_PONDERING | STATE_BENCH)) {
    control.stop.store(1, std::memory_order_relaxed);
    add_state_bits(STATE_STOP);
    while (!(load_state() & STATE_FINISHED)) platform::yield_thread();
  }
  control.stop.store(0, std::memory_order_relaxed);
  control.infinite.store(0, std::memory_order_relaxed);
  set_state(0);
  apply_pending_options();
}

// Options set while a search runs are held here and applied once it has
// ended: the search threads read the settings without a lock, so nothing
// may change under them. A later setting of the same option replaces an
// earlier one that is still waiting.
namespace {
struct PendingOption {
  char name[129];
  char value[201];
};
constexpr int PENDING_OPTIONS = 64;
PendingOption pending_options[PENDING_OPTIONS];
int pending_count = 0;
}  // namespace

static void defer_option(const char* name, const char* value) {
  int slot = 0;
  while (slot < pending_count && strcmp(pending_options[slot].name, name) != 0) ++slot;
  if (slot == pending_count) {
    if (pending_count == PENDING_OPTIONS) {
      OutputLinef("info string too many options set during the search, %s ignored", name);
      return;
    }
    ++pending_count;
  }
  copy_field(pending_options[slot].name, sizeof(pending_options[slot].name), name);
  copy_field(pending_options[slot].value, sizeof(pending_options[slot].value), value);
}

void apply_pending_options() {
  // Applying one may not queue another (no search runs now), but keep the
  // walk safe against it anyway.
  int n = pending_count;
  pending_count = 0;
  for (int i = 0; i < n; ++i) SetOption(pending_options[i].name, pending_options[i].value);
  if (n) saved_options = options;
}

static void kill_if_running() {
  if (load_state() != 0) search_kill();
}

// The word after a keyword (and its spaces): up to 127 characters.
static void word_after(const char* at, size_t keyword_length, char* out) {
  const char* p = at + keyword_length;
  while (*p == ' ') ++p;
  int n = 0;
  while (p[n] && p[n] != ' ' && p[n] != '\n' && p[n] != '\r' && n < 127) {
    out[n] = p[n];
    ++n;
  }
  out[n] = 0;
}

static bool keyword_value(const char* args, const char* keyword, char* out) {
  const char* at = strstr(args, keyword);
  if (!at) return false;
  word_after(at, strlen(keyword), out);
  return true;
}

static void uci_reply() {
  options.uci_mode = 1;
  const EngineOptions& s = saved_options;
  OutputLinef("id name %s", ENGINE_NAME);
  OutputLine("id author Dervin");
  OutputLinef("option name ConfigFilePath type string default %s", s.ConfigFilePath);
  OutputLinef("option name %s type spin default %d min %d max %d", "Hash", options.Hash, 0, 32768);
  OutputLinef("option name %s type spin default %d min %d max %d", "Threads", 1, 1, 160);
  OutputLine("option name Clear Hash type button");
  OutputLinef("option name NN_File type string default %s", options.NN_File);
  announce_check_option("Use_NN_eval", options.Use_NN_eval != 0);
  announce_check_option("OwnBook", s.OwnBook != 0);
  OutputLinef("option name OwnBook_File type string default %s", s.OwnBook_File);
  OutputLinef("option name %s type spin default %d min %d max %d", "OwnBook_Depth", s.OwnBook_Depth, 0, 60);
  OutputLinef("option name OwnBook2_File type string default %s", s.OwnBook2_File);
  OutputLinef("option name %s type spin default %d min %d max %d", "OwnBook2_Depth", s.OwnBook2_Depth, 0, 60);
  OutputLinef("option name %s type spin default %d min %d max %d", "OwnBook_Variety", s.OwnBook_Variety, 0, 100);
  OutputLinef("option name SyzygyPath type string default %s", s.SyzygyPath);
  OutputLinef("option name %s type spin default %d min %d max %d", "SyzygyProbeDepth6", s.SyzygyProbeDepth6, -5,
              100);
  announce_check_option("Log", s.Log != 0);
  announce_check_option("Ponder", s.Ponder != 0);
  OutputLinef("option name %s type spin default %d min %d max %d", "MultiPV", s.MultiPV, 1, 255);
  announce_check_option("UCI_Chess960", options.UCI_Chess960 != 0);
  OutputLinef("option name %s type spin default %d min %d max %d", "MoveOverhead", s.MoveOverhead, 0, 5000);
  announce_check_option("UCI_LimitStrength", s.UCI_LimitStrength != 0);
  // The range announced is the range the option handler clamps to, and the
  // default lies inside it.
  int top = uci_elo_max();
  if (saved_options.UCI_Elo == 0) saved_options.UCI_Elo = static_cast<int16_t>(top);
  int elo_default = std::clamp(static_cast<int>(saved_options.UCI_Elo), UCI_ELO_MIN, top);
  OutputLinef("option name %s type spin default %d min %d max %d", "UCI_Elo", elo_default, UCI_ELO_MIN, top);
  OutputLinef("option name %s type spin default %d min %d max %d", "Contempt", s.Contempt, -150, 150);
  OutputLinef("option name %s type spin default %d min %d max %d", "Selectivity", s.Selectivity, 0, 200);
  OutputLine("uciok");
}

static void setoption_command(const char* args) {
  char name[129] = "";
  char value[201] = "";
  // The line reads "setoption name NAME [value VALUE]". Words in another
  // order ("setoption value 3 name Hash") would give the option a piece of
  // the line as its value, so such a line is refused.
  const char* start = args;
  while (*start == ' ') ++start;
  if (strncmp(start, "name", 4) != 0 || (start[4] != ' ' && start[4] != 0)) {
    OutputLine("info string setoption refused: the line must read setoption name NAME [value VALUE]");
    return;
  }
  const char* name_at = start;
  {
    const char* value_at = strstr(args, "value");
    size_t name_room = strlen(name_at);
    const char* name_start = name_at + (name_room >= 5 ? 5 : name_room);
    if (value_at && value_at > name_at) {
      const char* name_end = value_at;
      if (name_end > name_start && name_end[-1] == ' ') --name_end;
      size_t n = name_end > name_start ? static_cast<size_t>(name_end - name_start) : 0;
      if (n > 128) n = 128;
      memcpy(name, name_start, n);
      name[n] = 0;
      size_t value_room = strlen(value_at);
      copy_field(value, sizeof(value), value_at + (value_room >= 6 ? 6 : value_room));
    } else {
      copy_field(name, sizeof(name), name_start);
    }
  }
  // Spaces (or a carriage return) after the name are no part of it.
  for (size_t n = strlen(name); n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\r'); --n) name[n - 1] = 0;
  if (!name[0]) {
    OutputLine("info string setoption without an option name");
    return;
  }
  const char* known = canonical_option_name(name);
  if (!known) {
    OutputLinef("info string unknown option %s", name);
    return;
  }
  if (load_state() != 0) {
    defer_option(known, value);
    return;
  }
  SetOption(known, value);
  saved_options = options;
}

// The clocks of a new game and of a `go` that gives none.
static constexpr float DEFAULT_CLOCK_SECONDS = 60.0f;
// A search without a time limit runs on this clock (about four months).
static constexpr float LONGEST_SEARCH_SECONDS = 10000000.0f;

static void ucinewgame_command() {
  kill_if_running();
  options.level_moves = 0;
  control.clock[WHITE] = control.clock[BLACK] = DEFAULT_CLOCK_SECONDS;
  options.level_time = DEFAULT_CLOCK_SECONDS;
  options.increment = 0.0f;
  game().history_count = 0;
  tt_clear();
  control.tt_generation = 0;
}

static void position_command(const char* args) {
  kill_if_running();
  char text[LINE_SIZE];
  copy_field(text, sizeof(text), args);
  const char* moves = nullptr;
  char* moves_at = strstr(text, "moves");
  if (moves_at) {
    *moves_at = 0;
    moves = args + (moves_at - text) + 5;
  }
  Position& pos = game().position;
  if (strstr(text, "startpos")) {
    set_fen(pos, START_FEN);
  } else if (strstr(text, "fen")) {
    size_t room = strlen(text);
    set_game_position(text + (room >= 4 ? 4 : room));
  } else {
    return;
  }
  if (moves) {
    play_move_list(moves);
  }
  game().game_history[game().history_count].move = 0;
}

// The limits every UCI `go` starts from: those of the command line (-d, -n,
// -t), or none. A `go` states its whole limit, so nothing of an earlier
// `go` (a depth, a node count, an increment, moves to go) carries over.
static struct {
  int8_t depth_limit = 80;
  uint64_t node_limit = 0;
  bool fixed_time = false;
  float level_time = 5.0f;
} go_base;

void remember_command_line_limits(bool fixed_time) {
  go_base.depth_limit = options.depth_limit;
  go_base.node_limit = options.node_limit;
  go_base.fixed_time = fixed_time;
  go_base.level_time = options.level_time;
}

// The moves after "searchmoves", up to the next keyword of `go`: legal
// ones are kept for the root search, anything else is named and left out.
static void read_search_moves(const char* args) {
  root_search_moves.count = 0;
  const char* at = strstr(args, "searchmoves");
  if (!at) return;
  static const char* const keywords[] = {"wtime", "btime",    "winc",     "binc",   "movestogo", "depth",
                                         "nodes", "movetime", "infinite", "ponder", "mate"};
  Position& pos = game().position;
  const char* p = at + strlen("searchmoves");
  int given = 0;
  for (;;) {
    while (*p == ' ') ++p;
    if (!*p) break;
    char token[128];
    int n = 0;
    while (p[n] && p[n] != ' ') ++n;
    int keep = n < 127 ? n : 127;
    memcpy(token, p, static_cast<size_t>(keep));
    token[keep] = 0;
    bool keyword = false;
    for (const char* k : keywords) keyword = keyword || !strcmp(token, k);
    if (keyword) break;
    p += n;
    ++given;
    Move move = legal_move_from_text(pos, token);
    if (!move) {
      OutputLinef("info string searchmoves: %s is not a legal move here, left out", token);
      continue;
    }
    bool twice = false;
    for (int i = 0; i < root_search_moves.count; ++i) twice = twice || root_search_moves.moves[i] == move;
    if (!twice && root_search_moves.count < MAX_SEARCH_MOVES) root_search_moves.moves[root_search_moves.count++] = move;
  }
  if (given > 0 && root_search_moves.count == 0)
    OutputLine("info string searchmoves names no legal move: all moves are searched");
}

static void go_command(const char* args) {
  kill_if_running();
  read_search_moves(args);
  EngineOptions& o = options;
  o.level_moves = go_base.fixed_time ? 1 : 0;
  if (go_base.fixed_time) o.level_time = go_base.level_time;
  o.depth_limit = go_base.depth_limit;
  o.node_limit = go_base.node_limit;
  o.increment = 0;
  control.moves_to_go = 0;
  control.infinite.store(0, std::memory_order_relaxed);
  char v[128];
  int side = game().position.side;
  // Times arrive in milliseconds. Values that are not finite numbers are
  // ignored (a NaN would compare false with every limit and never stop the
  // search); the rest are clamped to 0 .. the longest time the engine uses.
  auto seconds = [](const char* text, float& out) {
    double ms = strtod(text, nullptr);
    if (!std::isfinite(ms)) return false;
    out = static_cast<float>(std::clamp(ms * 0.001, 0.0, static_cast<double>(LONGEST_SEARCH_SECONDS)));
    return true;
  };
  float t;
  // The clocks too: a fixed-time or node search leaves its own clock behind,
  // which a later `go` without times must not inherit.
  control.clock[WHITE] = control.clock[BLACK] = DEFAULT_CLOCK_SECONDS;
  if (keyword_value(args, "wtime", v) && seconds(v, t)) control.clock[WHITE] = t;
  if (keyword_value(args, "btime", v) && seconds(v, t)) control.clock[BLACK] = t;
  if (keyword_value(args, "winc", v) && side == WHITE && seconds(v, t)) o.increment = t;
  if (keyword_value(args, "binc", v) && side == BLACK && seconds(v, t)) o.increment = t;
  // Moves to go: 0 or less means nothing and is ignored; a huge count is
  // cut to what any time control has.
  if (keyword_value(args, "movestogo", v) && atol(v) > 0) {
    o.node_limit = 0;
    o.depth_limit = 80;
    o.level_moves = 40;
    control.moves_to_go = static_cast<int16_t>(std::min(atol(v), 1000L));
  }
  if (keyword_value(args, "depth", v)) {
    o.level_moves = 1;
    o.level_time = LONGEST_SEARCH_SECONDS;
    long d = atol(v);
    o.depth_limit = static_cast<int8_t>(d > 80 ? 80 : (d < -128 ? -128 : d));
  }
  if (keyword_value(args, "nodes", v)) {
    o.level_moves = 1;
    o.level_time = LONGEST_SEARCH_SECONDS;
    long long n = atoll(v);
    // 0 (or less) asks for the smallest search, not for an endless one.
    o.node_limit = n > 0 ? static_cast<uint64_t>(n) : 1;
  }
  if (keyword_value(args, "movetime", v) && seconds(v, t)) {
    o.level_moves = 1;
    o.increment = 0;
    o.level_time = t;
  }
  if (strstr(args, "infinite")) {
    o.node_limit = 0;
    o.depth_limit = 80;
    o.level_moves = 1;
    o.level_time = LONGEST_SEARCH_SECONDS;
    o.increment = 0;
    control.infinite.store(1, std::memory_order_relaxed);
  }
  set_state(strstr(args, "ponder") ? STATE_GO_PONDER : STATE_GO);
}

void HandleUciLine(const char* input) {
  char line[LINE_SIZE];
  copy_field(line, sizeof(line), input);
  line[strcspn(line, "\n")] = 0;
  if (!line[0]) return;
  if (input_echo) log_only("CMD: %.4999s", line);
  const char* p = line;
  while (*p == ' ') ++p;
  char command[128];
  int n = 0;
  while (p[n] && p[n] != ' ' && p[n] != '\n' && p[n] != '\r' && n < 127) {
    command[n] = p[n];
    ++n;
  }
  command[n] = 0;
  // The argument text starts after the command word and one separator.
  int word = 0;
  while (p[word] && p[word] != ' ' && p[word] != '\r') ++word;
  const char* args = p + word + (p[word] ? 1 : 0);

  if (!strcmp(command, "uci")) {
    uci_reply();
  } else if (!strcmp(command, "isready")) {
    OutputLine("readyok");
  } else if (!strcmp(command, "setoption")) {
    setoption_command(args);
  } else if (!strcmp(command, "debug")) {
    input_echo = 1;
  } else if (!strcmp(command, "_show")) {
    show_search_parameters();
  } else if (!strcmp(command, "ucinewgame")) {
    ucinewgame_command();
  } else if (!strcmp(command, "position")) {
    position_command(args);
  } else if (!strcmp(command, "go")) {
    go_command(args);
  } else if (!strcmp(command, "ponderhit")) {
    uint16_t expected = STATE_PONDERING;
    control.state.compare_exchange_strong(expected, STATE_SEARCHING);
  } else if (!strcmp(command, "stop")) {
    if (load_state() != 0) {
      control.stop.store(1, std::memory_order_relaxed);
      add_state_bits(STATE_STOP);
    }
  } else if (!strcmp(command, "quit")) {
    control.quit.store(1, std::memory_order_relaxed);
  }
}
