#pragma once
// Shared part of the protocol fuzz targets (fuzz_uci, fuzz_console): each
// input is one session with the engine, from start-up to the end of input.
//
// Lines: the bytes are cut into lines by the engine's own input line buffer
// (a newline or NUL ends a line, a carriage return cuts it, empty lines are
// dropped), so a handler sees what it would see from standard input.
//
// Searches: after a line that requests one (STATE_GO or STATE_GO_PONDER in
// the state word: UCI `go`, the console's go, an, mv and self) the harness
// runs it the way the command driver does: begin_search (the book move, or
// the search master on its own thread), the time check every 0.1 ms while
// it runs, then report_search (bestmove or the console's statistics, the
// console's engine move, the options set during the search). Before it
// starts, the harness caps the limits: at most NODE_CAP nodes (the engine's
// node limit is hard and counts all threads) and THREAD_CAP threads. The
// line after the request arrives while the search runs, as `stop`,
// `ponderhit`, `isready`, `setoption`, `position` or a new `go` would from
// an interface (any line: a session cannot wait for a bestmove). Ponder
// and infinite searches stay what they are; one that only a command can end
// is released once it has stopped searching by itself, the way the driver
// releases it when its input has closed (the stop flag and the stop bit).
// Any search still running after SEARCH_TIME_CAP seconds (THROTTLED_TIME_CAP
// under the strength limit, which slows a search to a few nodes a second)
// is stopped the same way. An input runs at most SEARCHES_PER_INPUT
// searches and self-play at most SELF_PLAY_MOVES moves; requests beyond
// that are dropped.
//
// Rewrites that keep every command fast and every file in the folder the
// target runs in (the Makefile's scratch folder): `setoption` lines have
// '/' turned into '_' (file options name files of that folder) and a Hash
// above HASH_CAP_MB cut to it; the console's `perft` depth is cut to
// PERFT_DEPTH_CAP, and the file names of `load` and `save` lose their '/'
// the same way (`save` never appends to a file the folder had at the
// start). The console's board editor (`edit`) reads the lines after it, up
// to ".", from standard input: the harness writes them into the pipe that
// stands in for it.
//
// Between inputs: options, the search record, the game, the hash table,
// thread 0's record, the network, the tablebases, the log and the files the
// input wrote go back to their start-up state, so that an input behaves the
// same on its own (with one search thread; with more the search itself is
// not repeatable). FUZZ_ECHO=1 shows the session (see `echo`).

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "board/fen.h"
#include "board/tables.h"
#include "core/output.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "eval/evaluate.h"
#include "eval/network.h"
#include "eval/params.h"
#include "platform/clock.h"
#include "protocol/driver.h"
#include "protocol/input_poll.h"
#include "protocol/uci.h"
#include "search/thread.h"
#include "search/time.h"
#include "search/tt.h"
#include "tablebase/tbfiles.h"

namespace fuzz {

inline constexpr uint64_t NODE_CAP = 1000;
inline constexpr int16_t THREAD_CAP = 2;
inline constexpr double SEARCH_TIME_CAP = 0.2;
// A strength-limited search sleeps to keep its speed down (to about 23 nodes a
// second at the lowest Elo): its own paths have all run within this time.
inline constexpr double THROTTLED_TIME_CAP = 0.02;
inline constexpr int SEARCHES_PER_INPUT = 12;
inline constexpr int SELF_PLAY_MOVES = 2;
inline constexpr int PERFT_DEPTH_CAP = 3;
inline constexpr long long HASH_CAP_MB = 4;
inline constexpr int32_t START_HASH_MB = 1;
// What calibration measures on a fast machine: with it the strength limit
// (UCI_LimitStrength, the console's target_nps) throttles the search.
inline constexpr float CALIBRATED_NPS = 1000000.0f;

using Handler = void (*)(const char*);

struct Session {
  Handler handle = nullptr;
  std::vector<std::string> lines;
  size_t next = 0;
  int searches = 0;
  int self_play_moves = 0;
};

inline EngineOptions start_options;
// The files of the folder the target runs in when it starts: the inputs may
// read them but never write them; whatever an input writes is removed
// before the next one.
inline std::set<std::string> start_files;
inline uint32_t start_network = 0;
inline int editor_input = -1;  // write end of the pipe on standard input
// FUZZ_ECHO=1 in the environment keeps the engine's output and shows each
// line handed to it ("<< line"): for reading what a reproducer does.
inline bool echo = false;

// Regular files of the current folder.
inline std::vector<std::string> folder_files() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(".")) {
    while (dirent* e = readdir(dir)) {
      struct stat st;
      if (stat(e->d_name, &st) == 0 && S_ISREG(st.st_mode)) names.emplace_back(e->d_name);
    }
    closedir(dir);
  }
  return names;
}

// Removes the files the last input wrote. libFuzzer's own files (findings,
// job logs) stay.
inline void remove_written_files() {
  static const char* const keep[] = {"crash-", "leak-", "timeout-", "oom-", "slow-unit-", "fuzz-", "minimized-from-"};
  for (const std::string& name : folder_files()) {
    if (start_files.count(name)) continue;
    bool libfuzzer = false;
    for (const char* prefix : keep) libfuzzer = libfuzzer || name.rfind(prefix, 0) == 0;
    if (!libfuzzer) unlink(name.c_str());
  }
}

inline void init_engine(bool console) {
  static bool done = false;
  if (done) return;
  done = true;
  // What an earlier run left under the names the engine writes by itself
  // (the log, `save` without a name): the inputs start without them.
  unlink("orvex.log");
  unlink("tmp.pgn");
  for (const std::string& name : folder_files()) start_files.insert(name);
  // The last input's files too, when the run ends (libFuzzer exits).
  atexit(remove_written_files);
  echo = getenv("FUZZ_ECHO") != nullptr;
  if (!echo && !freopen("/dev/null", "w", stdout)) abort();
  // The board editor's standard input.
  int fds[2];
  if (pipe(fds) != 0 || dup2(fds[0], STDIN_FILENO) < 0) abort();
  close(fds[0]);
  editor_input = fds[1];
  // Everything written is read by the editor; a full pipe would mean the
  // harness fed lines that no editor took: say so instead of hanging.
  fcntl(editor_input, F_SETFL, fcntl(editor_input, F_GETFL) | O_NONBLOCK);
  SearchThread* game = allocate_game_record();
  if (!game) abort();
  eval_game_record = game;
  init_tables();
  build_kpk_table();
  set_default_options(options);
  options.uci_mode = console ? 0 : 1;
  options.Hash = START_HASH_MB;
  options.calib_nps = CALIBRATED_NPS;
  options.calib_elo = static_cast<float>(elo_from_nps(CALIBRATED_NPS));
  reset_search_control();
  init_eval_params();
  if (!tt_allocate()) abort();
  if (!load_network()) abort();  // the built-in network, as at start-up
  start_network = network.generation;
  saved_options = options;
  start_options = options;
}

// Back to the state after start-up (see the top of the file).
inline void reset_engine() {
  bool had_tables = options.SyzygyPath[0] != 0;
  int32_t hash = options.Hash;
  options = start_options;
  saved_options = start_options;
  reset_search_control();
  // As main() leaves them for the driver.
  control.clock[WHITE] = control.clock[BLACK] = 5.0f;
  control.target_time = 1.0f;
  input_echo = 1;
  if (log_is_open()) close_log();
  remove_written_files();
  if (hash != options.Hash) {
    if (!tt_allocate()) abort();
  } else {
    tt_clear();
  }
  if (network.generation != start_network) {
    if (!load_network()) abort();
    start_network = network.generation;
  }
  if (had_tables)
    tb_init();
  else
    tb_init_if_requested();
  SearchThread& g = *game_record();
  set_fen(g.position, START_FEN);
  g.history_count = 0;
  g.game_history[0].move = 0;
  g.ply = 1;
  // As main() leaves thread 0 after calibration.
  if (SearchThread* t0 = thread_slot(0)) memset(static_cast<void*>(t0), 0, sizeof(SearchThread));
  srand(1);
}

// Start and end of word `index` of a console line, split as the console
// interpreter splits it (at spaces).
inline bool console_word(const std::string& line, int index, size_t& start, size_t& end) {
  size_t p = 0;
  for (int w = 0;; ++w) {
    while (p < line.size() && line[p] == ' ') ++p;
    start = p;
    while (p < line.size() && line[p] != ' ' && line[p] != '\n' && line[p] != '\r') ++p;
    end = p;
    if (w == index) return end > start;
  }
}

inline std::string console_word(const std::string& line, int index) {
  size_t start, end;
  return console_word(line, index, start, end) ? line.substr(start, end - start) : std::string();
}

inline void rewrite_console_line(std::string& line) {
  const std::string command = console_word(line, 0);
  size_t start, end;
  if (!console_word(line, 1, start, end)) return;
  if (command == "perft") {
    // The depth as the console reads it.
    int depth = atoi(line.substr(start, end - start).c_str());
    if (depth > PERFT_DEPTH_CAP) line.replace(start, end - start, std::to_string(PERFT_DEPTH_CAP));
  } else if (command == "load" || command == "save") {
    std::string name = line.substr(start, end - start);
    for (char& c : name)
      if (c == '/') c = '_';
    // `save` appends: not to a file the folder had at the start.
    while (command == "save" && start_files.count(name)) name = "saved-" + name;
    line.replace(start, end - start, name);
  }
}

inline void rewrite_uci_line(std::string& line) {
  size_t p = line.find_first_not_of(' ');
  if (p == std::string::npos || line.compare(p, 9, "setoption") != 0) return;
  for (char& c : line)
    if (c == '/') c = '_';
  // The handler takes the value from six characters after the first
  // "value"; the Hash option reads it as a number.
  size_t value = line.find("value", p + 9);
  if (value == std::string::npos || line.substr(0, value).find("Hash") == std::string::npos) return;
  size_t v = value + std::min<size_t>(6, line.size() - value);
  while (v < line.size() && strchr(" \t\n\v\f\r", line[v])) ++v;
  size_t digits = v < line.size() && line[v] == '+' ? v + 1 : v;
  size_t digits_end = digits;
  while (digits_end < line.size() && line[digits_end] >= '0' && line[digits_end] <= '9') ++digits_end;
  if (digits_end > digits && atoll(line.c_str() + v) > HASH_CAP_MB)
    line.replace(digits, digits_end - digits, std::to_string(HASH_CAP_MB));
}

inline bool uci_dialect(const std::string& line) { return options.uci_mode || line == "uci"; }

// The console's `edit` reads its lines from standard input: hand it the
// lines that follow, up to the "." that ends the editor (one is added when
// the input has none).
inline void feed_editor(Session& s) {
  std::string text;
  bool ended = false;
  while (s.next < s.lines.size() && !ended) {
    const std::string& l = s.lines[s.next++];
    text += l;
    text += '\n';
    if (echo) printf("<<edit %s\n", l.c_str());
    ended = l == ".";
  }
  if (!ended) text += ".\n";
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(editor_input, text.data() + done, text.size() - done);
    if (n <= 0) {
      fprintf(stderr, "fuzz harness: the editor's input pipe is full\n");
      abort();
    }
    done += static_cast<size_t>(n);
  }
}

inline void dispatch(Session& s, std::string line) {
  if (uci_dialect(line)) {
    rewrite_uci_line(line);
  } else {
    rewrite_console_line(line);
    if (console_word(line, 0) == "edit" && load_state() == 0) feed_editor(s);
  }
  if (echo) printf("<< %s\n", line.c_str());
  s.handle(line.c_str());
}

inline double now() { return platform::now_seconds(); }

// Runs the searches the state word requests, as RunDriver would, until the
// engine is idle again (or a new request is dropped).
inline void run_requested_searches(Session& s) {
  for (;;) {
    uint16_t request = load_state();
    if (!(request & (STATE_GO | STATE_GO_PONDER)) || control.quit.load()) return;
    bool self_play = control.self_play != 0;
    if (s.searches >= SEARCHES_PER_INPUT || (self_play && s.self_play_moves >= SELF_PLAY_MOVES)) {
      control.self_play = 0;
      control.engine_move = 0;
      control.infinite.store(0);
      set_state(0);
      if (echo) printf("-- search request dropped\n");
      return;
    }
    ++s.searches;
    if (self_play) ++s.self_play_moves;
    if (options.node_limit == 0 || options.node_limit > NODE_CAP) options.node_limit = NODE_CAP;
    if (options.Threads > THREAD_CAP) options.Threads = THREAD_CAP;
    if (echo)
      printf("-- search %d: state %#x, nodes %llu, threads %d\n", s.searches, request,
             static_cast<unsigned long long>(options.node_limit), options.Threads);
    begin_search(request);
    double start = now();
    bool line_given = false;
    for (;;) {
      uint16_t state = load_state();
      if (state & STATE_FINISHED) {
        if (echo)
          printf("-- search %d finished after %.3f s, %llu nodes\n", s.searches, now() - start,
                 static_cast<unsigned long long>(control.total_nodes));
        report_search();  // self-play asks for the next move here
        break;
      }
      // Ended by a command (search_kill), or replaced by a new request.
      if (state == 0 || ((state & (STATE_GO | STATE_GO_PONDER)) && !(state & (STATE_SEARCHING | STATE_PONDERING))))
        break;
      CheckTime();
      if (!line_given) {
        line_given = true;
        if (s.next < s.lines.size()) dispatch(s, s.lines[s.next++]);
        // `quit` during a search: the driver kills it and leaves.
        if (control.quit.load()) {
          if (load_state() != 0) search_kill();
          return;
        }
        continue;
      }
      if (!(state & STATE_STOP)) {
        bool waits = (state & STATE_PONDERING) || control.infinite.load(std::memory_order_relaxed);
        double cap = control.throttle.load(std::memory_order_relaxed) ? THROTTLED_TIME_CAP : SEARCH_TIME_CAP;
        if ((waits && stop_requested()) || now() - start > cap) {
          if (echo)
            printf("-- search stopped by the harness after %.3f s (stop flag %d, %llu nodes)\n", now() - start,
                   control.stop.load(), static_cast<unsigned long long>(nodes_of_all_threads()));
          control.stop.store(1, std::memory_order_relaxed);
          add_state_bits(STATE_STOP);
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (load_state() == 0) tb_init_if_requested();
  }
}

// Runs one input through handle; the engine starts in the console dialect
// when console is set (the console target) and in UCI otherwise.
inline void run_session(const uint8_t* data, size_t size, Handler handle, bool console) {
  init_engine(console);
  reset_engine();
  Session s;
  s.handle = handle;
  // In pieces of one read, taking the complete lines after each, as the
  // input poll does.
  static LineBuffer buffer;
  static char line[PARTIAL_LINE_SIZE];
  line_buffer_clear(buffer);
  for (size_t done = 0; done < size;) {
    int n = static_cast<int>(std::min<size_t>(READ_CHUNK, size - done));
    line_buffer_feed(buffer, reinterpret_cast<const char*>(data) + done, n);
    done += static_cast<size_t>(n);
    while (line_buffer_next(buffer, line, sizeof(line))) s.lines.emplace_back(line);
  }
  line_buffer_flush(buffer);
  while (line_buffer_next(buffer, line, sizeof(line))) s.lines.emplace_back(line);
  while (s.next < s.lines.size() && !control.quit.load()) {
    dispatch(s, s.lines[s.next++]);
    if (load_state() == 0) tb_init_if_requested();
    run_requested_searches(s);
  }
  if (load_state() != 0) {
    // A request dropped at the end, or a quit: nothing may run on.
    if (load_state() & (STATE_SEARCHING | STATE_PONDERING)) {
      control.stop.store(1);
      add_state_bits(STATE_STOP);
      while (!(load_state() & STATE_FINISHED)) std::this_thread::yield();
    }
    set_state(0);
  }
}

}  // namespace fuzz
