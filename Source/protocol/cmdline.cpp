/*
 * Turns the argument list into a CommandLine and settings in the global options, then prepares and
 * runs what was asked for. parse_command_line records a mode and its file names; run_offline_mode
 * later reads those names back from options and maps the outcome to an exit status. apply_hash_cap
 * works from the node, depth and hash values, so it has to run after they are set.
 * read_command_line_options_file decides whether an options file that can't be opened ends the run
 * or only earns a message.
 */
#include "protocol/cmdline.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "book/make_book.h"
#include "core/output.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "platform/process.h"
#include "protocol/input_poll.h"
#include "protocol/options.h"
#include "search/thread.h"
#include "search/time.h"
#include "tablebase/tbfiles.h"
#include "tools/tool_io.h"
// The offline modes that run_offline_mode starts.
#include "tools/annotate.h"
#include "tools/epd.h"
#include "tools/epd_to_bin.h"
#include "tools/pgn_scan.h"
#include "tools/prune.h"

static const char* const ENGINE_NAME_AND_VERSION = "Orvex 6.50";
static const char* const TBX_PATH = "C:\\Chess\\Syzygy;C:\\Chess\\Syzygy\\6-Piece;C:\\Chess\\Syzygy\\7-Piece";
static const char* const TUNE_TB_PATH = "C:\\Chess\\Syzygy;C:\\Chess\\Syzygy\\6-Piece";

// run_offline_mode has no case for these three modes: they would reach its default and return 0,
// so this check has to come first.
bool mode_refused(RunMode mode) {
  return mode == MODE_TUNE || mode == MODE_TUNE2 || mode == MODE_MAKE_TRAINING_DATA;
}

// Budget of count million positions, kept inside 32 bits.
static double budget_of(const char* count) { return atof(count) * 1000000.0; }

// Takes a long long so that the range is checked before the value is narrowed: 99999999999 with
// the range 0..32768 gives 32768.
static int clamp_int(long long v, int lo, int hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return static_cast<int>(v);
}

// The ranges quoted here repeat the clamps in parse_command_line (hash 0..32768, threads 1..160,
// depth at most 80), so both change together.
static const char* const USAGE =
    "Usage: orvex [switches]\n"
    "Without switches Orvex speaks UCI on standard input and output (64 MB hash, one thread).\n"
    "Switches are read left to right; later ones win.\n"
    "\n"
    "  -uci                 UCI protocol (the default)\n"
    "  -c                   console dialect for a person (type help there; uci switches back)\n"
    "  -log                 log protocol lines and commands to orvex.log\n"
    "  -quiet               no search output, log off\n"
    "  -noise SECONDS       search progress only for searches longer than SECONDS\n"
    "  -cfg FILE            read options at start-up (lines Name = value, # starts a comment)\n"
    "  -hash MB             hash size, 0..32768 (0 switches hashing off)\n"
    "  -threads N           search threads, 1..160\n"
    "  -d DEPTH             fixed depth per move (at most 80)\n"
    "  -t SECONDS           fixed time per move\n"
    "  -n NODES             fixed node count per move\n"
    "  -nps RATE            limit the speed to RATE nodes per second (prints the Elo)\n"
    "  -mpv N               MultiPV lines\n"
    "  -book FILE           opening book (Polyglot; OwnBook_File)\n"
    "  -tbpath DIRS         Syzygy tablebase folders, split at ; or : (SyzygyPath)\n"
    "  -use_hce, -use_nn    hand-crafted or network evaluation (the network is the default)\n"
    "\n"
    "Offline modes (each runs once and exits):\n"
    "  -bench, -pbench      the 20-position benchmark (-pbench: one thread, prints the signature)\n"
    "  -mkbook PGN [BOOK]   build a Polyglot book from PGN games\n"
    "  -anepd FILE          run an EPD test suite\n"
    "  -scan_pgn1..4 FILE   scan PGN games into EPD positions\n"
    "  -mktune1 FILE, -mktune2 FILE, -mkbook2 FILE, -epd2bin FILE\n"
    "                       annotate EPD positions, convert them to training records\n"
    "  -prune_nn [FILE]     prune a wide network with the training records of FILE\n"
    "  -o FILE, -side FILE, -work FILE\n"
    "                       output, side and work files of the offline modes\n"
    "  -mkconfig            start up and exit\n"
    "  -tbx, -numa, -lr RATE, -mbatch N\n"
    "                       accepted and stored, used by no mode of this build\n"
    "\n"
    "  -h, --help           this text\n"
    "  --version            name and version\n";

// Walks the arguments once and writes straight into options, so settings made before an early
// return stay made. exit_status starts at -1 and becomes 0 or 1 only where the program should end
// without running a mode. An argument that matches no branch is passed over.
CommandLine parse_command_line(int argc, const char* const* argv) {
  CommandLine cl{MODE_PLAY, -1, false, false};
  EngineOptions& o = options;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // The value of a switch; switches at the end of the line have none and
    // are skipped.
    bool has_value = i + 1 < argc;
    const char* v = has_value ? argv[i + 1] : "";
    // Steps i over the value so that the loop does not read it as a switch; v was fetched before
    // and still points at it. At the end of the line it returns false and the caller leaves its
    // setting alone.
    auto take = [&]() {
      if (has_value) ++i;
      return has_value;
    };
    // Like other command-line programs: the usage or the version, and out.
    if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
      fputs(USAGE, stdout);
      cl.exit_status = 0;
      return cl;
    }
    if (!strcmp(a, "--version")) {
      puts(ENGINE_NAME_AND_VERSION);
      cl.exit_status = 0;
      return cl;
    }
    if (!strcmp(a, "-uci")) {
      o.uci_mode = 1;
    } else if (!strcmp(a, "-c")) {
      o.uci_mode = 0;
    } else if (!strcmp(a, "-log")) {
      o.Log = 1;
      cl.log = true;
    } else if (!strcmp(a, "-quiet")) {
      o.noise = 9999.0f;
      o.Log = 0;
      cl.log = false;
    } else if (!strcmp(a, "-noise")) {
      if (take()) o.noise = static_cast<float>(atof(v));
    } else if (!strcmp(a, "-cfg")) {
      if (take()) copy_field(o.ConfigFilePath, sizeof(o.ConfigFilePath), v);
    } else if (!strcmp(a, "-d")) {
      if (take()) {
        // Clamped before the cast because int8_t ends at 127: 300 becomes 80, where a bare cast
        // would give 44.
        o.depth_limit = static_cast<int8_t>(clamp_int(atoll(v), -128, 80));
        cl.fixed_limit = true;
        // One move in 10000 seconds: the time allowance is so large that the depth normally ends
        // the search first. -n does the same with 1000 seconds.
        o.level_moves = 1;
        o.level_time = 10000.0f;
      }
    } else if (!strcmp(a, "-t")) {
      if (take()) {
        cl.fixed_limit = true;
        o.level_moves = 1;
        // Here the time itself is the limit: -t 5 means one move in 5 seconds.
        o.level_time = static_cast<float>(atof(v));
      }
    } else if (!strcmp(a, "-n")) {
      if (take()) {
        long long n = atoll(v);
        // Zero, a negative number or text without a number gives 0, which apply_hash_cap treats as
        // no node limit.
        o.node_limit = n > 0 ? static_cast<uint64_t>(n) : 0;
        cl.fixed_limit = true;
        o.level_moves = 1;
        o.level_time = 1000.0f;
      }
    } else if (!strcmp(a, "-nps")) {
      if (take()) {
        control.target_nps = static_cast<float>(atof(v));
        o.UCI_LimitStrength = 1;
        // The Elo is derived from the requested rate and brought into the int16_t range before the
        // cast.
        o.UCI_Elo = static_cast<int16_t>(clamp_int(static_cast<long long>(elo_from_nps(control.target_nps)),
                                                   -32768, 32767));
        printf("Elo= %d\n", o.UCI_Elo);
      }
    } else if (!strcmp(a, "-hash")) {
      if (take()) o.Hash = clamp_int(atoll(v), 0, 32768);
    } else if (!strcmp(a, "-threads")) {
      if (take()) o.Threads = static_cast<int16_t>(clamp_int(atoll(v), 1, 160));
    } else if (!strcmp(a, "-book")) {
      if (take()) copy_field(o.OwnBook_File, sizeof(o.OwnBook_File), v);
    } else if (!strcmp(a, "-tbpath")) {
      if (take()) tb_set_path(v);
    } else if (!strcmp(a, "-tbx")) {
      copy_field(o.SyzygyPath, sizeof(o.SyzygyPath), TBX_PATH);
    } else if (!strcmp(a, "-use_hce")) {
      o.Use_NN_eval = 0;
    } else if (!strcmp(a, "-use_nn")) {
      o.Use_NN_eval = 1;
    } else if (!strcmp(a, "-o")) {
      if (take()) copy_field(o.output_file, sizeof(o.output_file), v);
    } else if (!strcmp(a, "-side")) {
      if (take()) copy_field(tool_files.side_file, sizeof(tool_files.side_file), v);
    } else if (!strcmp(a, "-work")) {
      if (take()) copy_field(tool_files.work_file, sizeof(tool_files.work_file), v);
    } else if (!strcmp(a, "-mpv")) {
      if (take()) o.MultiPV = static_cast<uint8_t>(atoi(v));
    } else if (!strcmp(a, "-numa")) {
      o.numa = 1;
    } else if (!strcmp(a, "-anepd")) {
      if (take()) {
        cl.mode = MODE_ANALYSE_EPD;
        copy_field(o.mode_file, sizeof(o.mode_file) - 1, v);
        o.noise = 9999.0f;
      }
    } else if (strstr(a, "-scan_pgn")) {
      // The scan switches share this step for the file; the exact comparisons below pick the mode.
      if (take()) copy_field(o.pgn_file, sizeof(o.pgn_file) - 1, v);
      if (!strcmp(a, "-scan_pgn1")) cl.mode = MODE_SCAN_PGN1;
      else if (!strcmp(a, "-scan_pgn2")) cl.mode = MODE_SCAN_PGN2;
      else if (!strcmp(a, "-scan_pgn3")) cl.mode = MODE_SCAN_PGN3;
      else if (!strcmp(a, "-scan_pgn4")) cl.mode = MODE_SCAN_PGN4;
    } else if (!strcmp(a, "-bench")) {
      cl.mode = MODE_BENCH;
    } else if (!strcmp(a, "-pbench")) {
      cl.mode = MODE_PBENCH;
    } else if (!strcmp(a, "-mkconfig")) {
      cl.mode = MODE_MAKE_CONFIG;
    } else if (!strcmp(a, "-mkbook")) {
      if (take()) {
        cl.mode = MODE_MAKE_BOOK;
        copy_field(o.pgn_file, sizeof(o.pgn_file), v);
        // An optional second argument names the book (default tmp_book.bin).
        if (i + 1 < argc && argv[i + 1][0] != '-') copy_field(o.output_file, sizeof(o.output_file), argv[++i]);
      }
    } else if (!strcmp(a, "-mkbook2")) {
      if (!take()) {
        // Unlike a switch that is skipped when its value is missing, this one ends the program
        // with status 1.
        cl.exit_status = 1;
        return cl;
      }
      cl.mode = MODE_MAKE_BOOK2;
      copy_field(o.mode_file, sizeof(o.mode_file), v);
    } else if (!strcmp(a, "-mktune1") || !strcmp(a, "-mktune2")) {
      if (take()) {
        // Index 7 is the digit that ends "-mktune1" or "-mktune2".
        cl.mode = a[7] == '1' ? MODE_MAKE_TUNE1 : MODE_MAKE_TUNE2;
        copy_field(o.mode_file, sizeof(o.mode_file), v);
      }
    } else if (!strcmp(a, "-epd2bin")) {
      if (take()) {
        cl.mode = MODE_EPD_TO_BINARY;
        copy_field(o.mode_file, sizeof(o.mode_file), v);
      }
    } else if (!strcmp(a, "-prune_nn")) {
      // Set before looking for a value, since the mode also runs without one. A next argument that
      // begins with '-' is left for the loop to read as a switch.
      cl.mode = MODE_PRUNE_NETWORK;
      // An optional record file follows (default: recent.bin).
      if (has_value && v[0] != '-') copy_field(o.mode_file, sizeof(o.mode_file), argv[++i]);
    } else if (!strcmp(a, "-mktraindata")) {
      // Two values must follow: with the switch at i = 1, argc has to be at least 4.
      if (i + 2 >= argc) {
        cl.exit_status = 1;
        return cl;
      }
      cl.mode = MODE_MAKE_TRAINING_DATA;
      copy_field(o.mode_file, sizeof(o.mode_file), argv[i + 1]);
      double budget = budget_of(argv[i + 2]);
      // A count of 250 means 250000000 positions and is cut to 100000000, which fits the 32-bit
      // field.
      if (budget > 100000000.0) budget = 100000000.0;
      // The negated test also catches NaN, which atof can return for "nan" and which must not
      // reach the integer cast.
      if (!(budget > 0)) budget = 0;
      o.position_budget = static_cast<int32_t>(budget);
      i += 2;
    } else if (!strcmp(a, "-tune") || !strcmp(a, "-tune2")) {
      if (i + 2 >= argc) {
        cl.exit_status = 1;
        return cl;
      }
      double budget = budget_of(argv[i + 2]);
      // At least one million positions are required: a count of 0.5 gives 500000 and ends the
      // program with status 1. The negation makes NaN fail as well.
      if (!(budget >= 1000000.0)) {
        cl.exit_status = 1;
        return cl;
      }
      // For plain "-tune" index 5 is the terminating null, so the read stays inside the string.
      cl.mode = a[5] == '2' ? MODE_TUNE2 : MODE_TUNE;
      copy_field(o.mode_file, sizeof(o.mode_file), argv[i + 1]);
      // A count of 3000 gives 3000000000, past the int32_t range, and is stored as 2147483647.
      o.position_budget = budget > 2147483647.0 ? 2147483647 : static_cast<int32_t>(budget);
      i += 2;
      // A further argument beginning with 0 or 1 is stepped over and its value is not stored.
      if (i + 1 < argc && (argv[i + 1][0] == '0' || argv[i + 1][0] == '1')) ++i;
      // A later -hash on the same line still overrides this.
      o.Hash = 0;
      copy_field(o.SyzygyPath, sizeof(o.SyzygyPath), TUNE_TB_PATH);
    } else if (!strcmp(a, "-lr")) {
      if (take()) o.learning_rate = static_cast<float>(atof(v));
    } else if (!strcmp(a, "-mbatch")) {
      if (take()) o.mini_batch = atoi(v);
    }
  }
  return cl;
}

// Lowers the hash size for searches with a small node or depth limit; a node limit takes
// precedence over the depth. It never raises the size.
void apply_hash_cap() {
  EngineOptions& o = options;
  int cap = 0;
  if (o.node_limit != 0) {
    cap = 1;
    // Doubles the cap for each doubling of 32000 nodes: a limit of 100000 passes 32000 and 64000
    // and stops at 128000, giving 4. Six doublings at most keep the cap at 64.
    for (int k = 0; k < 6 && 32000.0 * cap < static_cast<double>(o.node_limit); ++k) cap *= 2;
  } else if (o.depth_limit <= 7) {
    cap = 1;
  } else if (o.depth_limit <= 12) {
    // Depth 8 gives 2, depth 10 gives 8 and depth 12 gives 32; deeper limits leave the cap at 0,
    // meaning none.
    cap = 1 << (o.depth_limit - 7);
  }
  // A size of 0 can't exceed a cap, so it falls through to the second branch, which switches the
  // table off.
  if (cap > 0 && cap < o.Hash) {
    o.Hash = cap;
  } else if (o.Hash == 0) {
    control.tt_enabled = 0;
  }
}

// Returns false when the program should not go on. The file is opened here only to learn whether
// it can be read, and is closed again before ReadOptionsFile runs.
bool read_command_line_options_file(RunMode mode) {
  const char* path = options.ConfigFilePath;
  if (FILE* f = fopen(path, "rb")) {
    fclose(f);
    ReadOptionsFile();
    return true;
  }
  // An offline run without its settings would do its work with the wrong
  // ones (another network, other limits): it ends here. Play goes on with
  // the defaults, as it does without any options file.
  if (mode != MODE_PLAY) {
    printf("can't open the options file %s: %s\n", path, strerror(errno));
    return false;
  }
  // In play, standard output may belong to a UCI program, so the message goes out as an info
  // string line.
  OutputLinef("info string can't open the options file %s: %s", path, strerror(errno));
  return true;
}

// Returns the process's exit status: 0 for success, 1 for a failed mode, 128 plus the signal
// number after a caught stop signal.
int run_offline_mode(RunMode mode) {
  // The modes that search keep the positions they have finished when they
  // are stopped, so they end in order on a stop signal; the others end at
  // once, their unfinished outputs dropped (an older file stays as it was).
  bool ordered = mode == MODE_ANALYSE_EPD || mode == MODE_MAKE_TUNE1 || mode == MODE_MAKE_TUNE2 ||
                 mode == MODE_MAKE_BOOK2;
  // Has to come before the work starts: from here on a stop signal sets only the flag that is read
  // at the end of this function.
  if (ordered) platform::catch_stop_signals();
  bool ok = true;
  switch (mode) {
    case MODE_ANALYSE_EPD:
      ok = run_epd(options.mode_file, false, PollInput).ok;
      break;
    case MODE_SCAN_PGN1:
    case MODE_SCAN_PGN2:
    case MODE_SCAN_PGN3:
    case MODE_SCAN_PGN4:
      // Relies on the four scan modes having consecutive values: MODE_SCAN_PGN3 gives 1 + 2 = 3.
      ok = scan_pgn(1 + (mode - MODE_SCAN_PGN1)).ok;
      break;
    case MODE_MAKE_TUNE1:
    case MODE_MAKE_TUNE2:
      ok = annotate_epd(mode == MODE_MAKE_TUNE1 ? 1 : 2, PollInput).ok;
      break;
    case MODE_EPD_TO_BINARY:
      ok = EpdToBin();
      break;
    case MODE_MAKE_BOOK2:
      RepeatAnnotate(options.mode_file, PollInput, &ok);
      break;
    case MODE_PRUNE_NETWORK:
      // An empty mode_file means that no record file was named, so the default input is used.
      ok = PruneNetwork(options.mode_file[0] ? options.mode_file : PRUNE_DEFAULT_INPUT, PRUNE_OUTPUT);
      break;
    case MODE_MAKE_BOOK:
      ok = make_book(*game_record(), options.pgn_file, options.output_file);
      break;
    default:
      // -mkconfig: start-up and shutdown only.
      break;
  }
  // A stop signal outranks the mode's own result: SIGINT, number 2, gives 130 even when ok is
  // true.
  if (int signal = platform::stop_signal_number()) return 128 + signal;
  return ok ? 0 : 1;
}
