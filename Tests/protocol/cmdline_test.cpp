// Command-line switches: values, clamping, truncation, later switches
// winning, modes and the refusals with their exit statuses.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/search_control.h"
#include "core/settings.h"
#include "protocol/cmdline.h"

namespace {

// Both `options` and `control` are globals, so each call puts them back to a known state and no
// case sees what an earlier one set. The argv entries point into `words`, which lives until the
// return; the word "orvex" fills the place of the program name.
CommandLine parse(std::vector<std::string> words) {
  set_default_options(options);
  reset_search_control();
  // The last part of the hash cap test leaves this at 0, so it is set again before each parse.
  control.tt_enabled = 1;
  std::vector<const char*> argv{"orvex"};
  for (auto& w : words) argv.push_back(w.c_str());
  return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

// The checks in `holds` take no argument and read the global `options` and `control`, so each must
// run before the next parse resets them.
TEST(ProtocolCommandLine, SettingsFromSwitches) {
  struct Case {
    std::vector<std::string> words;
    std::function<bool()> holds;
    const char* what;
  };
  // A stored length equal to a field constant shows that the name was cut, as long as that
  // constant is below 300.
  const std::string long_name(300, 'f');
  // Some expected values need working out. For `-mpv 300` a byte keeps 300 - 256 = 44. In the last
  // case `-hash` follows `-prune_nn` directly and must be read as a switch, not as the file name,
  // so `mode_file` stays empty and Hash becomes 4.
  const Case cases[] = {
      {{}, [] { return options.uci_mode == 1 && options.Hash == 64 && options.Threads == 1; }, "defaults"},
      {{"-c"}, [] { return options.uci_mode == 0; }, "-c"},
      {{"-c", "-uci"}, [] { return options.uci_mode == 1; }, "later switch wins"},
      {{"-hash", "99999"}, [] { return options.Hash == 32768; }, "hash upper clamp"},
      {{"-hash", "-5"}, [] { return options.Hash == 0; }, "hash lower clamp"},
      {{"-hash", "abc"}, [] { return options.Hash == 0; }, "hash not a number"},
      {{"-threads", "0"}, [] { return options.Threads == 1; }, "threads 0"},
      {{"-threads", "500"}, [] { return options.Threads == 160; }, "threads 500"},
      {{"-d", "200"},
       [] { return options.depth_limit == 80 && options.level_moves == 1 && options.level_time == 10000.0f; },
       "-d 200"},
      {{"-t", "2.5"}, [] { return options.level_moves == 1 && options.level_time == 2.5f; }, "-t"},
      {{"-n", "12345"},
       [] { return options.node_limit == 12345u && options.level_moves == 1 && options.level_time == 1000.0f; },
       "-n"},
      {{"-log", "-quiet"}, [] { return options.noise == 9999.0f && options.Log == 0; }, "-quiet"},
      {{"-noise", "1.5"}, [] { return options.noise == 1.5f; }, "-noise"},
      {{"-mpv", "300"}, [] { return options.MultiPV == 44; }, "-mpv is stored in a byte"},
      {{"-use_hce"}, [] { return options.Use_NN_eval == 0; }, "-use_hce"},
      {{"-use_hce", "-use_nn"}, [] { return options.Use_NN_eval == 1; }, "-use_nn"},
      {{"-numa", "-lr", "0.5", "-mbatch", "77"},
       [] { return options.numa == 1 && options.learning_rate == 0.5f && options.mini_batch == 77; },
       "tuning fields"},
      {{"-tbx"}, [] { return strstr(options.SyzygyPath, "7-Piece") != nullptr; }, "-tbx"},
      {{"-tbpath", "/tb"}, [] { return !strcmp(options.SyzygyPath, "/tb"); }, "-tbpath"},
      {{"-book", "b.bin"}, [] { return !strcmp(options.OwnBook_File, "b.bin"); }, "-book"},
      {{"-cfg", long_name}, [] { return strlen(options.ConfigFilePath) == PATH_FIELD; }, "-cfg truncated"},
      {{"-o", long_name}, [] { return strlen(options.output_file) == OUT_FILE_FIELD; }, "-o truncated"},
      {{"-anepd", long_name},
       [] { return strlen(options.mode_file) == FILE_FIELD - 1 && options.noise == 9999.0f; },
       "-anepd truncated"},
      {{"-mkbook", long_name}, [] { return strlen(options.pgn_file) == FILE_FIELD; }, "-mkbook truncated"},
      {{"-nps", "2000"},
       [] { return options.UCI_LimitStrength == 1 && options.UCI_Elo == 1600 && control.target_nps == 2000.0f; },
       "-nps"},
      {{"-d"}, [] { return options.depth_limit == 80; }, "switch without its value"},
      {{"-prune_nn", "games.bin"}, [] { return !strcmp(options.mode_file, "games.bin"); }, "-prune_nn file"},
      {{"-prune_nn", "-hash", "4"}, [] { return !options.mode_file[0] && options.Hash == 4; },
       "-prune_nn without a file"},
  };
  for (const Case& c : cases) {
    // Text printed during parsing is kept out of the test log. GoogleTest allows one stdout
    // capture at a time, so the matching GetCapturedStdout has to run before the next round.
    testing::internal::CaptureStdout();
    CommandLine cl = parse(c.words);
    testing::internal::GetCapturedStdout();
    // A status of -1 means the command line was accepted and the program goes on.
    EXPECT_EQ(cl.exit_status, -1) << c.what;
    EXPECT_TRUE(c.holds()) << c.what;
  }
}

// Rows with status 1 are refusals; their MODE_PLAY is a filler that is not compared.
TEST(ProtocolCommandLine, ModesAndRefusals) {
  struct Case {
    std::vector<std::string> words;
    RunMode mode;
    int status;
  };
  const Case cases[] = {
      {{}, MODE_PLAY, -1},
      {{"-bench"}, MODE_BENCH, -1},
      {{"-bench", "-pbench"}, MODE_PBENCH, -1},
      {{"-mkconfig"}, MODE_MAKE_CONFIG, -1},
      {{"-anepd", "a.epd"}, MODE_ANALYSE_EPD, -1},
      {{"-scan_pgn3", "g.pgn"}, MODE_SCAN_PGN3, -1},
      {{"-scan_pgnx", "g.pgn"}, MODE_PLAY, -1},  // consumes its file, selects nothing
      {{"-mkbook", "g.pgn"}, MODE_MAKE_BOOK, -1},
      {{"-mktune1", "x"}, MODE_MAKE_TUNE1, -1},
      {{"-mktune2", "x"}, MODE_MAKE_TUNE2, -1},
      {{"-epd2bin", "x"}, MODE_EPD_TO_BINARY, -1},
      {{"-prune_nn"}, MODE_PRUNE_NETWORK, -1},
      {{"-mkbook2", "x"}, MODE_MAKE_BOOK2, -1},
      {{"-mkbook2"}, MODE_PLAY, 1},
      {{"-mktraindata", "x", "2"}, MODE_MAKE_TRAINING_DATA, -1},
      {{"-mktraindata"}, MODE_PLAY, 1},
      {{"-tune", "x", "5"}, MODE_TUNE, -1},
      {{"-tune2", "x", "5", "1"}, MODE_TUNE2, -1},
      {{"-tune", "x"}, MODE_PLAY, 1},
      {{"-tune", "x", "0.5"}, MODE_PLAY, 1},
  };
  for (const Case& c : cases) {
    CommandLine cl = parse(c.words);
    // The cases have no names, so the joined words identify a failing one.
    std::string shown;
    for (auto& w : c.words) shown += w + " ";
    EXPECT_EQ(cl.exit_status, c.status) << shown;
    if (c.status < 0) {
      EXPECT_EQ(cl.mode, c.mode) << shown;
    }
  }
  // Parsing and this check are separate: `-tune x 5` above parses with status -1, yet its mode is
  // refused here.
  EXPECT_TRUE(mode_refused(MODE_TUNE));
  EXPECT_TRUE(mode_refused(MODE_TUNE2));
  EXPECT_TRUE(mode_refused(MODE_MAKE_TRAINING_DATA));
  EXPECT_FALSE(mode_refused(MODE_MAKE_BOOK2));
}

// The closing `-c` is the probe: uci_mode turns 0 only if the tune switch took its own values and
// no more. With "1" present three values go; without it `-c` must not be taken as the third.
TEST(ProtocolCommandLine, TuneSwitchesConsumeTheirValues) {
  // The optional third value is taken only when it starts with 0 or 1.
  CommandLine cl = parse({"-tune", "x", "5", "1", "-c"});
  EXPECT_EQ(cl.mode, MODE_TUNE);
  EXPECT_EQ(options.uci_mode, 0);
  // The default is 64, so this 0 comes from the tune switch itself.
  EXPECT_EQ(options.Hash, 0);
  // The value counts millions: 5 gives 5000000.
  EXPECT_EQ(options.position_budget, 5000000);
  EXPECT_STREQ(options.mode_file, "x");
  cl = parse({"-tune", "x", "5", "-c"});
  EXPECT_EQ(options.uci_mode, 0);
  cl = parse({"-mktraindata", "x", "500"});
  // 500 million would be 500000000, so this expects the ceiling of 100 million.
  EXPECT_EQ(options.position_budget, 100000000);
}

// In the depth rows the expected size doubles with each ply, from 2 at depth 8 to 8 at depth 10
// and 32 at depth 12, with 1 as the least. The cap only lowers: depth 13 keeps the default 64, an
// explicit 4 stays 4, and 300 without a depth or node limit stays 300.
TEST(ProtocolCommandLine, HashCapForFixedDepthAndNodes) {
  struct Case {
    std::vector<std::string> words;
    int hash;
  };
  const Case cases[] = {
      {{"-d", "5"}, 1},           {{"-d", "8"}, 2},
      {{"-d", "10"}, 8},          {{"-d", "12"}, 32},
      {{"-d", "13"}, 64},         {{"-n", "100000"}, 4},
      {{"-n", "1"}, 1},           {{"-n", "999999999999"}, 64},
      {{"-d", "10", "-n", "1000000"}, 32},
      {{"-d", "10", "-hash", "4"}, 4},
      {{"-hash", "300"}, 300},
  };
  for (const Case& c : cases) {
    parse(c.words);
    // The cap works on the options that the parse has just filled, so it has to come second.
    apply_hash_cap();
    // The message reads two words, so every case here needs at least two.
    EXPECT_EQ(options.Hash, c.hash) << c.words[0] << " " << c.words[1];
    EXPECT_EQ(control.tt_enabled, 1);
  }
  // A size of 0 turns the table off, unlike the cases above, which all expect it to stay on.
  parse({"-hash", "0"});
  apply_hash_cap();
  EXPECT_EQ(control.tt_enabled, 0);
}
