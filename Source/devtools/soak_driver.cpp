// Soak of the search limits over UCI: runs many short searches on random
// legal positions and checks every answer against the limit it was given.
//
//   make tools                              builds build/tools/soak_driver
//   build/tools/soak_driver [switches]      (Scripts/soak/soak_limits.sh runs it)
//
//   --engine PATH     engine binary (default build/orvex)
//   --searches N      number of searches (default 2000)
//   --threads N       setoption Threads (default 4)
//   --hash MB         setoption Hash (default: the engine's own)
//   --seed N          positions, limits and bursts come from this seed (default 1)
//   --log FILE        every violation with its FEN and commands (default soak_violations.log)
//   --csv FILE        one line per search (default: none)
//   --tolerance MS    allowed time over a limit (default 50)
//   --hang-ms MS      no bestmove this long after the limit is a hang (default 5000)
//   --depth-hang-ms MS  `go depth 5` has no limit: after this long it gets a
//                     `stop` and is reported as slow, not failed (default 10000)
//   --min-clock MS, --max-clock MS   clock range of clock searches (default 50, 10000)
//
// Each search sends `position ...` and `go ...` and reads until `bestmove`.
// The limits are `go movetime 10`, `go nodes 5000`, `go depth 5` and clock
// searches (`go wtime W btime B winc I binc I`, some with `movestogo`). The
// positions come from random legal games from the start position and from a
// few positions with unusual material; some are picked for being in check,
// having one legal move, allowing a mate in one, or having no legal move
// (the engine must answer `bestmove 0000`). Now and then the driver sends
// `stop`, `position`, `go` in one write during a search, or `isready` while
// searching, as interfaces do. Checked per search: the move is legal; the
// time from writing `go` to reading `bestmove` against movetime or the
// side's clock; the node count of the last `info` line against `go nodes`;
// no hang (then `stop`, then after 5 more seconds the engine is killed and
// restarted). The engine's VmRSS is sampled at the start, every 200
// searches and at the end. Prints a table per limit kind and PASS or FAIL;
// exits 0 on PASS, 1 on FAIL, 2 when the engine cannot be started.

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/tables.h"
#include "core/settings.h"

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

static double ms_between(TimePoint a, TimePoint b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// ---------------------------------------------------------------------------
// Positions

// Starting points besides the start position: many queens, promotion races,
// minor pieces only, pawns only, castling rights, bare kings.
static const char* const UNUSUAL_FENS[] = {
    "QQQ1Q1q1/1KQQQ1Q1/1q3qq1/q2Q1qk1/Qq3q1q/2QQq1q1/1q1Qq1qQ/Q1q5 w - - 0 1",
    "8/PPPPPPPP/8/2k5/8/2K5/pppppppp/8 w - - 0 1",
    "nnnnknnn/8/8/8/8/8/8/NNNNKNNN w - - 0 1",
    "rbbbbbbk/8/8/8/8/8/8/RBBBBBBK w - - 0 1",
    "4k3/pppppppp/8/8/8/8/PPPPPPPP/4K3 w - - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "8/8/4k3/8/8/3K4/4P3/8 w - - 0 1",
    "8/8/4k3/8/8/3K4/8/8 b - - 0 1",
};
static constexpr int UNUSUAL_COUNT = sizeof(UNUSUAL_FENS) / sizeof(UNUSUAL_FENS[0]);

static constexpr int MAX_MOVES = 512;  // unreachable material can exceed 218 moves
static constexpr int MAX_WALK = 300;   // plies; stays far below the history stack

static BoardThread* board = nullptr;

static int legal_moves(Position& pos, Move* out) {
  int n = 0;
  pos.owner->ply = 1;
  for (MoveEntry* e = gen_all(pos); e->move != MOVE_END && n < MAX_MOVES; ++e)
    if (e->move && is_legal(pos, pos.side, e->move)) out[n++] = e->move;
  return n;
}

static bool has_mate_in_one(Position& pos, const Move* moves, int n) {
  Move replies[MAX_MOVES];
  for (int i = 0; i < n; ++i) {
    make_move(pos, moves[i]);
    bool mate = legal_moves(pos, replies) == 0 && in_check(pos, pos.side);
    unmake_move(pos);
    pos.owner->ply = 1;
    if (mate) return true;
  }
  return false;
}

static std::string fen_of(const Position& pos, int plies_from_start, int start_side) {
  char text[128];
  position_to_fen(pos, text, false);
  char tail[32];
  std::snprintf(tail, sizeof(tail), " %d %d", pos.rule50, 1 + (plies_from_start + start_side) / 2);
  return std::string(text) + tail;
}

enum Category { CAT_RANDOM, CAT_CHECK, CAT_SINGLE, CAT_MATE1, CAT_OVER, CAT_COUNT };
static const char* const CATEGORY_NAMES[CAT_COUNT] = {"random", "in-check", "one-move", "mate-in-1", "no-move"};

struct SoakPosition {
  Category category;
  std::string fen;           // the position searched
  std::string position_cmd;  // what is sent for it
  std::vector<std::string> legal;  // its legal moves in coordinates
};

static bool matches(Category c, Position& pos, const Move* moves, int n) {
  switch (c) {
    case CAT_RANDOM: return n > 0;
    case CAT_CHECK: return n > 0 && in_check(pos, pos.side);
    case CAT_SINGLE: return n == 1;
    case CAT_MATE1: return n > 0 && has_mate_in_one(pos, moves, n);
    case CAT_OVER: return n == 0;
    default: return false;
  }
}

// A position of the wanted category from random games: each game starts
// from the start position or an unusual one and runs a random number of
// plies; one of its positions that match is picked. After 400 games without
// a match any position will do.
static SoakPosition random_position(std::mt19937_64& rng, Category wanted) {
  std::uniform_real_distribution<double> unit(0, 1);
  for (int attempt = 0;; ++attempt) {
    Category c = attempt < 400 ? wanted : CAT_RANDOM;
    // Mostly the start position. The many-queens position gets a third of
    // the others' share: its searches are slow, and a few show what it does.
    bool from_start = unit(rng) < 0.82;
    int unusual = static_cast<int>(rng() % (3 * UNUSUAL_COUNT - 2));
    const char* start = from_start ? START_FEN : UNUSUAL_FENS[unusual < 1 ? 0 : 1 + (unusual - 1) / 3];
    int length = static_cast<int>(rng() % (from_start ? MAX_WALK : 80));
    set_fen(board->position, start);
    Position& pos = board->position;
    int start_side = pos.side;
    std::vector<std::string> played;
    std::vector<int> candidates;  // plies whose position matches
    std::vector<Move> line;
    Move moves[MAX_MOVES];
    for (int ply = 0;; ++ply) {
      int n = legal_moves(pos, moves);
      // Costly tests only on some plies so a walk stays cheap.
      if ((c != CAT_MATE1 || ply % 3 == 0) && matches(c, pos, moves, n)) candidates.push_back(ply);
      if (n == 0 || ply == length) break;
      Move m = moves[rng() % n];
      line.push_back(m);
      char text[16];
      move_to_coord(pos, pos.side, m, text);
      played.push_back(text);
      make_move(pos, m);
      pos.owner->ply = 1;
    }
    if (candidates.empty()) continue;
    int pick = candidates[rng() % candidates.size()];
    // Replay up to the picked ply.
    set_fen(pos, start);
    for (int i = 0; i < pick; ++i) {
      make_move(pos, line[i]);
      pos.owner->ply = 1;
    }
    SoakPosition out;
    out.category = c;
    out.fen = fen_of(pos, pick, start_side);
    int n = legal_moves(pos, moves);
    for (int i = 0; i < n; ++i) {
      char text[16];
      move_to_coord(pos, pos.side, moves[i], text);
      out.legal.push_back(text);
    }
    // Half of them as the start plus the moves, the rest as one FEN.
    if (pick > 0 && unit(rng) < 0.5) {
      out.position_cmd = from_start ? "position startpos moves" : std::string("position fen ") + start + " moves";
      for (int i = 0; i < pick; ++i) out.position_cmd += " " + played[i];
    } else {
      out.position_cmd = "position fen " + out.fen;
    }
    return out;
  }
}

// ---------------------------------------------------------------------------
// Limits

enum Kind { KIND_MOVETIME, KIND_NODES, KIND_DEPTH, KIND_CLOCK, KIND_MOVESTOGO, KIND_COUNT };
static const char* const KIND_NAMES[KIND_COUNT] = {"movetime 10", "nodes 5000", "depth 5", "clock", "movestogo"};
static constexpr uint64_t NODE_LIMIT = 5000;

struct Limit {
  Kind kind;
  std::string go_cmd;
  double time_limit_ms;  // movetime or the side's clock; < 0: none
  uint64_t node_limit;   // 0: none
};

struct Settings {
  std::string engine = "build/orvex";
  int searches = 2000;
  int threads = 4;
  int hash = 0;
  uint64_t seed = 1;
  std::string log = "soak_violations.log";
  std::string csv;
  double tolerance_ms = 50;
  double hang_ms = 5000;
  double depth_hang_ms = 10000;
  int min_clock = 50;
  int max_clock = 10000;
};
static Settings settings;

static int log_uniform(std::mt19937_64& rng, int low, int high) {
  std::uniform_real_distribution<double> d(std::log(static_cast<double>(low)), std::log(static_cast<double>(high)));
  return static_cast<int>(std::exp(d(rng)));
}

// A limit of the mix; `long_clock` picks a clock search with at least a
// second on each clock (the search a burst stops while it runs).
static Limit random_limit(std::mt19937_64& rng, int side, bool long_clock = false) {
  static const int WEIGHTS[KIND_COUNT] = {22, 22, 20, 30, 6};
  std::discrete_distribution<int> pick(std::begin(WEIGHTS), std::end(WEIGHTS));
  Limit l;
  l.kind = long_clock ? KIND_CLOCK : static_cast<Kind>(pick(rng));
  int min_clock = long_clock ? std::max(1000, settings.min_clock) : settings.min_clock;
  int max_clock = std::max(min_clock, settings.max_clock);
  l.time_limit_ms = -1;
  l.node_limit = 0;
  char text[160];
  switch (l.kind) {
    case KIND_MOVETIME:
      l.go_cmd = "go movetime 10";
      l.time_limit_ms = 10;
      break;
    case KIND_NODES:
      l.go_cmd = "go nodes " + std::to_string(NODE_LIMIT);
      l.node_limit = NODE_LIMIT;
      break;
    case KIND_DEPTH: l.go_cmd = "go depth 5"; break;
    case KIND_CLOCK:
    case KIND_MOVESTOGO: {
      int w = log_uniform(rng, min_clock, max_clock);
      int b = log_uniform(rng, min_clock, max_clock);
      int inc = rng() % 10 < 3 ? 0 : static_cast<int>(1 + rng() % 100);
      int n = std::snprintf(text, sizeof(text), "go wtime %d btime %d winc %d binc %d", w, b, inc, inc);
      if (l.kind == KIND_MOVESTOGO) {
        static const int TO_GO[] = {1, 2, 3, 5, 10, 20, 40};
        std::snprintf(text + n, sizeof(text) - n, " movestogo %d", TO_GO[rng() % 7]);
      }
      l.go_cmd = text;
      l.time_limit_ms = side == WHITE ? w : b;
      break;
    }
    default: break;
  }
  return l;
}

// ---------------------------------------------------------------------------
// The engine process

struct Engine {
  pid_t pid = -1;
  int to = -1, from = -1;
  std::string pending;  // bytes read but not yet split into lines
  int starts = 0;

  bool send(const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left) {
      ssize_t n = write(to, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      left -= static_cast<size_t>(n);
    }
    return true;
  }

  // 1: a line (without its newline) in `line`, read at `at`; 0: deadline
  // reached; -1: the engine closed its output.
  int read_line(TimePoint deadline, std::string& line, TimePoint& at) {
    for (;;) {
      size_t nl = pending.find('\n');
      if (nl != std::string::npos) {
        line = pending.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pending.erase(0, nl + 1);
        at = SteadyClock::now();
        return 1;
      }
      TimePoint now = SteadyClock::now();
      if (now >= deadline) return 0;
      int wait = static_cast<int>(std::ceil(ms_between(now, deadline)));
      pollfd p{from, POLLIN, 0};
      int r = poll(&p, 1, wait);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) continue;
      char chunk[65536];
      ssize_t n = read(from, chunk, sizeof(chunk));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return -1;
      pending.append(chunk, static_cast<size_t>(n));
    }
  }

  // Reads until a line starting with `word`; false on timeout or end.
  bool wait_for(const char* word, double timeout_ms) {
    TimePoint deadline = SteadyClock::now() + std::chrono::milliseconds(static_cast<int>(timeout_ms));
    std::string line;
    TimePoint at;
    size_t len = std::strlen(word);
    for (;;) {
      int r = read_line(deadline, line, at);
      if (r <= 0) return false;
      if (line.compare(0, len, word) == 0) return true;
    }
  }

  bool start() {
    int in_pipe[2], out_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe)) return false;
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      dup2(in_pipe[0], 0);
      dup2(out_pipe[1], 1);
      close(in_pipe[0]);
      close(in_pipe[1]);
      close(out_pipe[0]);
      close(out_pipe[1]);
      execl(settings.engine.c_str(), settings.engine.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    to = in_pipe[1];
    from = out_pipe[0];
    pending.clear();
    ++starts;
    if (!send("uci\n") || !wait_for("uciok", 30000)) return false;
    std::string opts = "setoption name Threads value " + std::to_string(settings.threads) + "\n";
    if (settings.hash > 0) opts += "setoption name Hash value " + std::to_string(settings.hash) + "\n";
    return send(opts + "isready\n") && wait_for("readyok", 30000);
  }

  void stop_process() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (to >= 0) close(to);
    if (from >= 0) close(from);
    pid = -1;
    to = from = -1;
  }

  void quit() {
    if (pid <= 0) return;
    send("quit\n");
    // Give it a moment to leave on its own, then make sure.
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        break;
      }
      usleep(10000);
    }
    stop_process();
  }

  long rss_kb() const {
    if (pid <= 0) return -1;
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/status", static_cast<int>(pid));
    FILE* f = std::fopen(path, "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof(line), f))
      if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atol(line + 6);
    std::fclose(f);
    return kb;
  }
};

// ---------------------------------------------------------------------------
// Searches and their checks

enum Role { ROLE_PLAIN, ROLE_STOPPED, ROLE_AFTER_BURST };
static const char* const ROLE_NAMES[] = {"", " (stopped by a burst)", " (sent in a burst after stop)"};

struct SearchRecord {
  int index = 0;
  Role role = ROLE_PLAIN;
  SoakPosition position;
  Limit limit;
  TimePoint sent;
  bool got_bestmove = false;
  std::string bestmove;
  double elapsed_ms = 0;
  TimePoint answered;
  // For the search sent in a burst: how long after the burst the stopped
  // search gave its bestmove (the engine reads nothing before that).
  double stopped_answer_ms = -1;
  bool have_nodes = false;
  uint64_t nodes = 0;
  bool hang = false;      // no bestmove within limit + hang time
  bool slow = false;      // a depth search (no limit) stopped after its wait
  bool killed = false;    // not even after stop: engine restarted
  bool crashed = false;   // the engine closed its output
  bool refused = false;   // the engine called the position illegal
  bool skipped = false;   // not run: the engine was restarted before it
};

struct PendingReady {
  bool active = false;
  TimePoint sent;
};

struct Totals {
  int slow = 0;
  int count = 0, illegal = 0, hangs = 0, over_limit = 0, over_tolerance = 0, node_faults = 0, no_nodes = 0;
  double worst_overrun = -1e18, max_elapsed = 0, sum_elapsed = 0, worst_share = 0;
  std::string worst_overrun_where;
  double worst_ratio = 0;
  int64_t worst_excess = INT64_MIN;
  std::string worst_ratio_where;
};

struct Soak {
  Engine engine;
  std::FILE* log = nullptr;
  std::FILE* csv = nullptr;
  Totals totals[KIND_COUNT];
  int violations = 0, restarts = 0, crashes = 0, refused = 0, extra_bestmoves = 0, skipped = 0;
  int isready_sent = 0, readyok_missing = 0, bursts = 0, bursts_stopping = 0;
  double worst_stop_ms = 0;
  double readyok_worst_ms = 0;
  PendingReady ready;
  long rss_start = -1, rss_reference = -1, rss_end = -1, rss_max = -1;
  int rss_reference_at = 0;
  bool restarted_after_reference = false;
  std::vector<std::pair<int, long>> rss_samples;

  void violation(const SearchRecord& s, const char* what, const std::string& detail) {
    ++violations;
    std::fprintf(log, "search %d%s: %s: %s\n  %s\n  fen %s\n  %s\n\n", s.index, ROLE_NAMES[s.role], what, detail.c_str(),
                 s.position.position_cmd.c_str(), s.position.fen.c_str(), s.limit.go_cmd.c_str());
    std::fflush(log);
  }

  // Logged like a violation, but not one.
  void note(const SearchRecord& s, const char* what, const std::string& detail) {
    std::fprintf(log, "search %d%s: %s (not a failure): %s\n  %s\n  fen %s\n  %s\n\n", s.index, ROLE_NAMES[s.role], what,
                 detail.c_str(), s.position.position_cmd.c_str(), s.position.fen.c_str(), s.limit.go_cmd.c_str());
    std::fflush(log);
  }

  void restart(const char* why) {
    engine.stop_process();
    ++restarts;
    if (rss_reference >= 0) restarted_after_reference = true;
    std::fprintf(log, "engine restarted: %s\n\n", why);
    std::fprintf(stderr, "soak: engine restarted (%s)\n", why);
    if (!engine.start()) {
      std::fprintf(stderr, "soak: the engine does not start again\n");
      std::exit(2);
    }
  }

  void sample_rss() {
    long kb = engine.rss_kb();
    if (kb > rss_max) rss_max = kb;
  }

  void handle_ready(const std::string& line, TimePoint at) {
    if (line != "readyok" || !ready.active) return;
    ready.active = false;
    readyok_worst_ms = std::max(readyok_worst_ms, ms_between(ready.sent, at));
  }

  // Notes what a line says about the search; true for its bestmove.
  bool take_line(SearchRecord& s, const std::string& line, TimePoint at) {
    handle_ready(line, at);
    if (line.compare(0, 5, "info ") == 0) {
      if (line.compare(0, 28, "info string illegal position") == 0) s.refused = true;
      size_t p = line.find(" nodes ");
      if (p != std::string::npos) {
        s.nodes = std::strtoull(line.c_str() + p + 7, nullptr, 10);
        s.have_nodes = true;
      }
      return false;
    }
    if (line.compare(0, 9, "bestmove ") != 0) return false;
    s.got_bestmove = true;
    s.answered = at;
    s.elapsed_ms = ms_between(s.sent, at);
    size_t end = line.find(' ', 9);
    s.bestmove = line.substr(9, end == std::string::npos ? std::string::npos : end - 9);
    return true;
  }

  // Reads the engine's lines until the search's bestmove. A hang gets a
  // `stop` and 5 more seconds; then the engine is killed and restarted.
  void await(SearchRecord& s) {
    // A depth search has no time limit and can take long on positions with
    // many promotions: after its wait it gets a `stop`, and only silence
    // after that is a hang.
    bool unlimited = s.limit.time_limit_ms < 0 && s.limit.node_limit == 0;
    double wait = unlimited ? settings.depth_hang_ms : settings.hang_ms;
    double allowed = (s.limit.time_limit_ms > 0 ? s.limit.time_limit_ms : 0) + wait;
    TimePoint deadline = s.sent + std::chrono::microseconds(static_cast<int64_t>(allowed * 1000));
    std::string line;
    TimePoint at;
    for (;;) {
      int r = engine.read_line(deadline, line, at);
      if (r < 0) {
        s.crashed = true;
        ++crashes;
        restart("it closed its output");
        return;
      }
      if (r == 0) {
        if (!s.hang && !s.slow) {
          (unlimited ? s.slow : s.hang) = true;
          engine.send("stop\n");
          deadline = SteadyClock::now() + std::chrono::seconds(5);
          continue;
        }
        s.hang = true;
        s.killed = true;
        restart("no bestmove 5 s after stop");
        return;
      }
      if (take_line(s, line, at)) return;
    }
  }

  // After each search: `isready` and its `readyok`, so a stray bestmove
  // cannot be read as the next search's answer.
  void sync(int index) {
    engine.send("isready\n");
    TimePoint deadline = SteadyClock::now() + std::chrono::seconds(10);
    std::string line;
    TimePoint at;
    for (;;) {
      int r = engine.read_line(deadline, line, at);
      if (r < 0) {
        ++crashes;
        restart("it closed its output");
        return;
      }
      if (r == 0) {
        std::fprintf(log, "after search %d: no readyok within 10 s\n\n", index);
        ++violations;
        ++readyok_missing;
        restart("no readyok within 10 s");
        return;
      }
      if (line.compare(0, 9, "bestmove ") == 0) {
        ++extra_bestmoves;
        ++violations;
        std::fprintf(log, "after search %d: a second bestmove: %s\n\n", index, line.c_str());
      }
      if (line == "readyok") {
        // A readyok still owed to an isready sent during the search comes
        // first; the one for this isready follows.
        if (ready.active) {
          handle_ready(line, at);
          continue;
        }
        return;
      }
    }
  }

  void check(SearchRecord& s) {
    Totals& t = totals[s.limit.kind];
    if (s.skipped) {
      ++skipped;
      return;
    }
    ++t.count;
    if (s.crashed) {
      ++t.hangs;
      violation(s, "engine crashed", "the engine closed its output before bestmove");
      return;
    }
    if (s.hang) {
      ++t.hangs;
      char text[160];
      if (s.got_bestmove)
        std::snprintf(text, sizeof(text), "no bestmove within the limit + its wait; bestmove %s %.0f ms after go (after stop)",
                      s.bestmove.c_str(), s.elapsed_ms);
      else
        std::snprintf(text, sizeof(text), "no bestmove even 5 s after stop; engine killed and restarted");
      violation(s, "hang", text);
      if (!s.got_bestmove) return;
    }
    if (s.slow && !s.hang) {
      ++t.slow;
      char text[160];
      std::snprintf(text, sizeof(text), "no bestmove within %.0f ms (no limit); bestmove %s %.0f ms after go (after stop)",
                    settings.depth_hang_ms, s.bestmove.c_str(), s.elapsed_ms);
      note(s, "slow depth search", text);
    }
    if (s.refused) {
      ++refused;
      violation(s, "position refused", "the engine answered info string illegal position");
    }
    bool none = s.position.legal.empty();
    bool legal = none ? s.bestmove == "0000"
                      : std::find(s.position.legal.begin(), s.position.legal.end(), s.bestmove) != s.position.legal.end();
    if (!legal) {
      ++t.illegal;
      violation(s, "illegal bestmove",
                "bestmove " + s.bestmove + (none ? " (no legal move: 0000 expected)" : " is not legal here"));
    }
    if (s.hang || s.slow) return;  // its time and nodes mean nothing
    t.sum_elapsed += s.elapsed_ms;
    t.max_elapsed = std::max(t.max_elapsed, s.elapsed_ms);
    std::string where = s.position.position_cmd + "\n      " + s.limit.go_cmd + ROLE_NAMES[s.role];
    if (s.limit.time_limit_ms > 0) {
      double over = s.elapsed_ms - s.limit.time_limit_ms;
      if (over > t.worst_overrun) {
        t.worst_overrun = over;
        t.worst_overrun_where = where;
      }
      double share = s.elapsed_ms / s.limit.time_limit_ms;
      t.worst_share = std::max(t.worst_share, share);
      if (over > 0) ++t.over_limit;
      if (over > settings.tolerance_ms) {
        ++t.over_tolerance;
        char text[160];
        int n = std::snprintf(text, sizeof(text), "%.1f ms for a %.0f ms limit (overrun %.1f ms)", s.elapsed_ms,
                              s.limit.time_limit_ms, over);
        if (s.stopped_answer_ms >= 0)
          std::snprintf(text + n, sizeof(text) - n, "; the stopped search answered %.1f ms after the burst",
                        s.stopped_answer_ms);
        violation(s, "time overrun", text);
      }
    }
    // A search ended by the burst's stop may stop under its node limit.
    if (s.limit.node_limit && s.role != ROLE_STOPPED && !none) {
      if (!s.have_nodes) {
        ++t.no_nodes;
      } else {
        double ratio = static_cast<double>(s.nodes) / static_cast<double>(s.limit.node_limit);
        int64_t excess = static_cast<int64_t>(s.nodes) - static_cast<int64_t>(s.limit.node_limit);
        if (ratio > t.worst_ratio) {
          t.worst_ratio = ratio;
          t.worst_excess = excess;
          t.worst_ratio_where = where;
        }
        if (static_cast<double>(s.nodes) > 1.01 * static_cast<double>(s.limit.node_limit) + 100) {
          ++t.node_faults;
          char text[160];
          std::snprintf(text, sizeof(text), "%" PRIu64 " nodes for go nodes %" PRIu64 " (ratio %.2f, excess %" PRId64 ")",
                        s.nodes, s.limit.node_limit, ratio, excess);
          violation(s, "node overrun", text);
        }
      }
    }
  }

  void write_csv(const SearchRecord& s) {
    if (!csv) return;
    std::fprintf(csv, "%d,%s,%s,%s,\"%s\",%s,%.0f,%.2f,%s,%" PRIu64 ",%d,\"%s\"\n", s.index, KIND_NAMES[s.limit.kind],
                 CATEGORY_NAMES[s.position.category], s.role == ROLE_PLAIN ? "plain" : s.role == ROLE_STOPPED ? "stopped" : "burst",
                 s.limit.go_cmd.c_str(), s.bestmove.c_str(), s.limit.time_limit_ms, s.elapsed_ms,
                 s.have_nodes ? "y" : "n", s.nodes, s.hang ? 1 : 0, s.position.fen.c_str());
  }

  SearchRecord make_search(std::mt19937_64& rng, int index, bool long_clock = false) {
    static const int CATEGORY_WEIGHTS[CAT_COUNT] = {60, 13, 10, 12, 5};
    std::discrete_distribution<int> pick(std::begin(CATEGORY_WEIGHTS), std::end(CATEGORY_WEIGHTS));
    SearchRecord s;
    s.index = index;
    s.position = random_position(rng, static_cast<Category>(pick(rng)));
    int side = s.position.fen.find(" b ") != std::string::npos ? BLACK : WHITE;
    s.limit = random_limit(rng, side, long_clock);
    return s;
  }

  void run(std::mt19937_64& rng) {
    rss_start = engine.rss_kb();
    rss_max = rss_start;
    rss_samples.push_back({0, rss_start});
    TimePoint began = SteadyClock::now();
    int reference_at = std::min(200, settings.searches);
    for (int i = 1; i <= settings.searches; ++i) {
      int style = static_cast<int>(rng() % 100);
      SearchRecord s = make_search(rng, i, style < 4);
      if (rng() % 10 == 0) {
        // As interfaces do: a new game, then isready before the next search.
        engine.send("ucinewgame\n");
        sync(i - 1);
      }
      if (style < 4) {
        // A burst: a second search is sent with `stop` while the first runs.
        SearchRecord next = make_search(rng, i);
        next.role = ROLE_AFTER_BURST;
        s.role = ROLE_STOPPED;
        int delay = static_cast<int>(rng() % 30);
        s.sent = SteadyClock::now();
        engine.send(s.position.position_cmd + "\n" + s.limit.go_cmd + "\n");
        // Read what arrives during the delay; the bestmove may already come.
        TimePoint until = s.sent + std::chrono::milliseconds(delay);
        std::string line;
        TimePoint at;
        while (!s.got_bestmove && engine.read_line(until, line, at) == 1) take_line(s, line, at);
        next.sent = SteadyClock::now();
        engine.send("stop\n" + next.position.position_cmd + "\n" + next.limit.go_cmd + "\n");
        int starts = engine.starts;
        if (!s.got_bestmove) await(s);
        check(s);
        write_csv(s);
        if (engine.starts != starts) {
          next.skipped = true;
        } else {
          next.stopped_answer_ms = std::max(0.0, ms_between(next.sent, s.answered));
          ++bursts;
          if (s.answered > next.sent) {
            ++bursts_stopping;
            worst_stop_ms = std::max(worst_stop_ms, next.stopped_answer_ms);
          }
          await(next);
        }
        check(next);
        write_csv(next);
      } else {
        s.sent = SteadyClock::now();
        engine.send(s.position.position_cmd + "\n" + s.limit.go_cmd + "\n");
        if (style < 9) {
          // `isready` while searching.
          usleep(static_cast<useconds_t>(1000 * (rng() % 8)));
          ready.active = true;
          ready.sent = SteadyClock::now();
          ++isready_sent;
          engine.send("isready\n");
        }
        await(s);
        check(s);
        write_csv(s);
      }
      if (engine.pid > 0) sync(i);
      if (ready.active) {
        // The engine was restarted, or never answered.
        ready.active = false;
        ++readyok_missing;
        ++violations;
        std::fprintf(log, "search %d: isready sent during the search was not answered\n\n", i);
      }
      sample_rss();
      if (i == reference_at) {
        rss_reference = engine.rss_kb();
        rss_reference_at = i;
      }
      if (i % 200 == 0 || i == settings.searches) {
        long kb = engine.rss_kb();
        rss_samples.push_back({i, kb});
        std::fprintf(stderr, "soak: %d/%d searches, %.0f s, VmRSS %ld kB, %d violations\n", i, settings.searches,
                     ms_between(began, SteadyClock::now()) / 1000, kb, violations);
      }
    }
    rss_end = engine.rss_kb();
    if (rss_end > rss_max) rss_max = rss_end;
    std::printf("soak: %d searches in %.0f s\n", settings.searches, ms_between(began, SteadyClock::now()) / 1000);
  }

  bool summary() {
    std::string out;
    char row[512];
    std::snprintf(row, sizeof(row), "\n%-12s %6s %7s %5s %8s %9s %10s %9s %9s %11s %9s\n", "limit", "count", "illegal",
                  "hangs", ">limit", ">lim+tol", "worst over", "max ms", "mean ms", "nodes ratio", "excess");
    out += row;
    int illegal = 0, hangs = 0, over = 0, node_faults = 0;
    for (int k = 0; k < KIND_COUNT; ++k) {
      const Totals& t = totals[k];
      illegal += t.illegal;
      hangs += t.hangs;
      over += t.over_tolerance;
      node_faults += t.node_faults;
      char worst[32] = "-", ratio[32] = "-", excess[32] = "-";
      if (t.worst_overrun > -1e17) std::snprintf(worst, sizeof(worst), "%.1f", t.worst_overrun);
      if (t.worst_ratio > 0) {
        std::snprintf(ratio, sizeof(ratio), "%.3f", t.worst_ratio);
        std::snprintf(excess, sizeof(excess), "%" PRId64, t.worst_excess);
      }
      std::snprintf(row, sizeof(row), "%-12s %6d %7d %5d %8d %9d %10s %9.1f %9.1f %11s %9s\n", KIND_NAMES[k], t.count,
                    t.illegal, t.hangs, t.over_limit, t.over_tolerance, worst, t.max_elapsed,
                    t.count ? t.sum_elapsed / t.count : 0.0, ratio, excess);
      out += row;
    }
    out += "\n";
    for (int k = 0; k < KIND_COUNT; ++k)
      if (totals[k].slow) {
        std::snprintf(row, sizeof(row), "%s: %d searches had no bestmove after %.0f ms and were stopped (logged)\n",
                      KIND_NAMES[k], totals[k].slow, settings.depth_hang_ms);
        out += row;
      }
    for (int k = 0; k < KIND_COUNT; ++k) {
      const Totals& t = totals[k];
      if (!t.worst_overrun_where.empty()) {
        std::snprintf(row, sizeof(row), "worst overrun, %s: %.1f ms (%.2f of the limit at worst)\n      ", KIND_NAMES[k],
                      t.worst_overrun, t.worst_share);
        out += row + t.worst_overrun_where + "\n";
      }
      if (!t.worst_ratio_where.empty()) {
        std::snprintf(row, sizeof(row), "worst node ratio, %s: %.3f (excess %" PRId64 ")%s\n      ", KIND_NAMES[k],
                      t.worst_ratio, t.worst_excess, t.no_nodes ? " (some searches printed no nodes)" : "");
        out += row + t.worst_ratio_where + "\n";
      }
    }
    std::snprintf(row, sizeof(row),
                  "\nVmRSS kB: start %ld, after %d searches %ld, end %ld, max %ld\nsamples:", rss_start,
                  rss_reference_at, rss_reference, rss_end, rss_max);
    out += row;
    for (auto& [at, kb] : rss_samples) {
      std::snprintf(row, sizeof(row), " %d:%ld", at, kb);
      out += row;
    }
    std::snprintf(row, sizeof(row),
                  "\nisready during searches: %d, worst readyok %.1f ms, unanswered %d; second bestmoves %d; "
                  "restarts %d (crashes %d); refused positions %d; skipped %d\n",
                  isready_sent, readyok_worst_ms, readyok_missing, extra_bestmoves, restarts, crashes, refused, skipped);
    out += row;
    std::snprintf(row, sizeof(row), "bursts: %d (%d stopped a running search), worst bestmove after stop %.1f ms\n",
                  bursts, bursts_stopping, worst_stop_ms);
    out += row;

    bool rss_ok = rss_reference > 0 && rss_end > 0 && !restarted_after_reference &&
                  static_cast<double>(rss_end) <= 1.2 * static_cast<double>(rss_reference);
    struct Criterion {
      const char* text;
      bool ok;
    } criteria[] = {
        {"no illegal bestmove", illegal == 0},
        {"no hang or crash", hangs == 0},
        {"every timed search within its limit + tolerance", over == 0},
        {"nodes within 1% + 100 of go nodes", node_faults == 0},
        {"VmRSS at the end within 20% above the reference sample", rss_ok},
        {"every isready answered, no second bestmove, no refused position",
         readyok_missing == 0 && extra_bestmoves == 0 && refused == 0},
    };
    bool pass = true;
    out += "\n";
    for (const Criterion& c : criteria) {
      std::snprintf(row, sizeof(row), "  %-4s %s\n", c.ok ? "ok" : "FAIL", c.text);
      out += row;
      pass = pass && c.ok;
    }
    std::snprintf(row, sizeof(row), "%s (%d violations logged to %s)\n", pass ? "PASS" : "FAIL", violations,
                  settings.log.c_str());
    out += row;
    std::fputs(out.c_str(), stdout);
    std::fprintf(log, "summary\n%s", out.c_str());
    return pass;
  }
};

static bool parse_args(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    if (a == "--engine") settings.engine = v;
    else if (a == "--searches") settings.searches = std::atoi(v);
    else if (a == "--threads") settings.threads = std::atoi(v);
    else if (a == "--hash") settings.hash = std::atoi(v);
    else if (a == "--seed") settings.seed = std::strtoull(v, nullptr, 10);
    else if (a == "--log") settings.log = v;
    else if (a == "--csv") settings.csv = v;
    else if (a == "--tolerance") settings.tolerance_ms = std::atof(v);
    else if (a == "--hang-ms") settings.hang_ms = std::atof(v);
    else if (a == "--depth-hang-ms") settings.depth_hang_ms = std::atof(v);
    else if (a == "--min-clock") settings.min_clock = std::atoi(v);
    else if (a == "--max-clock") settings.max_clock = std::atoi(v);
    else return false;
  }
  return settings.searches > 0 && settings.threads > 0 && settings.min_clock > 0 &&
         settings.max_clock >= settings.min_clock;
}

int main(int argc, char** argv) {
  if (!parse_args(argc, argv)) {
    std::fprintf(stderr,
                 "usage: %s [--engine PATH] [--searches N] [--threads N] [--hash MB] [--seed N] [--log FILE]\n"
                 "          [--csv FILE] [--tolerance MS] [--hang-ms MS] [--depth-hang-ms MS]\n"
                 "          [--min-clock MS] [--max-clock MS]\n",
                 argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  // Moves are written as the engine writes them over UCI (e7e8q, e1g1).
  set_default_options(options);
  options.uci_mode = 1;
  options.UCI_Chess960 = 0;
  init_tables();
  generate_keys();
  board = new BoardThread{};
  board->position.owner = board;
  for (const char* fen : UNUSUAL_FENS) {
    set_fen(board->position, fen);
    if (!position_is_sound(board->position)) {
      std::fprintf(stderr, "soak: start position not searchable: %s\n", fen);
      return 2;
    }
  }

  Soak soak;
  soak.log = std::fopen(settings.log.c_str(), "w");
  if (!soak.log) {
    std::fprintf(stderr, "soak: cannot write %s\n", settings.log.c_str());
    return 2;
  }
  if (!settings.csv.empty()) {
    soak.csv = std::fopen(settings.csv.c_str(), "w");
    if (soak.csv) std::fprintf(soak.csv, "search,limit,category,role,go,bestmove,limit_ms,elapsed_ms,info,nodes,hang,fen\n");
  }
  std::fprintf(soak.log, "soak: engine %s, %d searches, Threads %d, seed %" PRIu64 "\n\n", settings.engine.c_str(),
               settings.searches, settings.threads, settings.seed);
  std::printf("soak: engine %s, %d searches, Threads %d, seed %" PRIu64 "\n", settings.engine.c_str(),
              settings.searches, settings.threads, settings.seed);
  std::fflush(stdout);
  if (!soak.engine.start()) {
    std::fprintf(stderr, "soak: cannot start %s as a UCI engine\n", settings.engine.c_str());
    return 2;
  }
  std::mt19937_64 rng(settings.seed);
  soak.run(rng);
  bool pass = soak.summary();
  soak.engine.quit();
  std::fclose(soak.log);
  if (soak.csv) std::fclose(soak.csv);
  return pass ? 0 : 1;
}
