// Program start: prepares the process and the shared tables, reads the
// command line, announces the engine, allocates the hash table, then runs
// the chosen mode (play: calibration and the command driver) and shuts down.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/fen.h"
#include "board/tables.h"
#include "core/output.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "eval/evaluate.h"
#include "eval/network.h"
#include "eval/params.h"
#include "platform/clock.h"
#include "protocol/cmdline.h"
#include "protocol/driver.h"
#include "protocol/input_poll.h"
#include "protocol/uci.h"
#include "search/root.h"
#include "search/thread.h"
#include "search/time.h"
#include "search/tt.h"
#include "tablebase/tbfiles.h"
#include "tools/bench.h"

// Measures this machine's speed with one short search; the strength limit
// converts between Elo and speed with it.
static void calibrate() {
  SearchThread& game = *game_record();
  set_fen(game.position, MIDGAME_FEN);
  int16_t threads = options.Threads;
  uint8_t limit = options.UCI_LimitStrength;
  int16_t elo = options.UCI_Elo;
  uint64_t node_limit = options.node_limit;
  float target_nps = control.target_nps;
  float noise = options.noise;
  options.Threads = 1;
  options.noise = 99999.0f;
  options.UCI_LimitStrength = 0;
  options.node_limit = 35000;
  PrepareSearch();
  if (prepare_thread(0) != 0) exit(-1);
  RestartClock();
  control.stop.store(0, std::memory_order_relaxed);
  set_state(STATE_BENCH);
  if (options.Threads > 0 && !stop_requested()) search_root(0);
  float et = ReadElapsed();
  double nodes = static_cast<double>(thread_slot(0)->nodes.load(std::memory_order_relaxed));
  options.noise = noise;
  options.Threads = threads;
  options.UCI_LimitStrength = limit;
  // The calibration search runs at full speed; the strength limit a switch
  // asked for (-nps) applies again to the searches that follow.
  options.UCI_Elo = elo;
  control.target_nps = target_nps;
  options.node_limit = node_limit;
  control.stop.store(0, std::memory_order_relaxed);
  set_state(0);
  options.calib_nps = static_cast<float>(nodes / (et + 0.001) * 1.2);
  options.calib_elo = static_cast<float>(elo_from_nps(options.calib_nps));
  OutputLinef("info string et= %.3f, calibration nps= %0.0f", et, options.calib_nps);
  // Thread 0 starts the first real search from a clean record.
  memset(static_cast<void*>(thread_slot(0)), 0, sizeof(SearchThread));
}

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  double now = platform::now_seconds();
  srand(static_cast<unsigned>((now - static_cast<double>(static_cast<long long>(now))) * 1e9));

  SearchThread* game = allocate_game_record();
  if (!game) return 1;
  eval_game_record = game;
  game->thread_index = GAME_RECORD_SLOT;
  game->rng_state = static_cast<uint32_t>(rand());

  init_tables();
  build_kpk_table();

  set_default_options(options);
  reset_search_control();
  control.tt_enabled = 1;
  control.clock[WHITE] = control.clock[BLACK] = 5.0f;
  control.target_nps = 0;
  control.target_time = 1.0f;
  saved_options = options;

  CommandLine cl = parse_command_line(argc, argv);
  if (cl.exit_status >= 0) return cl.exit_status;
  remember_command_line_limits(cl.fixed_limit);
  if (mode_refused(cl.mode)) {
    // A plain line write of a text that ends in its own newline: an empty
    // line follows.
    puts("Need to compile with 'make ttune'\n");
    return 1;
  }

  // The output lock and the search's two locks are statically initialised
  // spin locks: nothing can fail here.
  OutputLinef("info string Hello from %s", "Orvex 6.50");

  apply_hash_cap();
  if (!tt_allocate()) return 1;
  if (options.Log && !log_is_open()) open_log();

  unsigned timer_period = 0;
  platform::TimerCaps caps;
  if (platform::timer_get_caps(&caps) != 0) {
    OutputLine("error setting timer resolution\n");
  } else {
    timer_period = (cl.mode == MODE_MAKE_TUNE1 || cl.mode == MODE_MAKE_TUNE2) ? 1 : 5;
    if (timer_period < caps.period_min) timer_period = caps.period_min;
    if (timer_period > caps.period_max) timer_period = caps.period_max;
    if (platform::timer_begin_period(timer_period) != 0) OutputLine("Error setting timer resolution");
  }

  if (options.ConfigFilePath[0] && !read_command_line_options_file(cl.mode)) {
    close_log();
    return 1;
  }

  init_eval_params();
  // A network that cannot be loaded ends the start-up (the reason is printed).
  if (!load_network()) {
    close_log();
    return 1;
  }
  // The tablebases serve play and the tools that search or convert
  // positions, all from the configured SyzygyPath; the benchmark opens them
  // only when a path was given.
  if (cl.mode == MODE_PLAY || cl.mode == MODE_ANALYSE_EPD || cl.mode == MODE_EPD_TO_BINARY ||
      cl.mode == MODE_MAKE_TUNE1 || cl.mode == MODE_MAKE_TUNE2 || cl.mode == MODE_MAKE_BOOK2 ||
      cl.mode == MODE_BENCH || cl.mode == MODE_PBENCH)
    tb_init();

  int status = 0;
  if (cl.mode == MODE_PLAY) {
    calibrate();
    RunDriver();
  } else if (cl.mode == MODE_BENCH || cl.mode == MODE_PBENCH) {
    RunBenchmark(cl.mode == MODE_PBENCH, PollInput);
  } else {
    status = run_offline_mode(cl.mode);
  }

  tt_free();
  close_log();
  free_thread_records();
  if (timer_period) platform::timer_end_period(timer_period);
  return status;
}
