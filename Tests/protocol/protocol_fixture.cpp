/*
 * Sets up the engine's global state inside the test process and puts it back between tests. The
 * expensive part runs once, on the first call, and later calls return the same game record.
 * Resetting goes through that set-up first, so a test can start with it alone.
 */
#include "protocol_fixture.h"

#include <gtest/gtest.h>

#include <sstream>

#include "board/fen.h"
#include "board/tables.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "eval/evaluate.h"
#include "eval/network.h"
#include "eval/params.h"
#include "search/thread.h"
#include "search/tt.h"

namespace protocol_test {

SearchThread* init_engine() {
  static SearchThread* game = nullptr;
  if (game) return game;
  init_tables();
  build_kpk_table();
  set_default_options(options);
  options.Hash = 1;
  reset_search_control();
  init_eval_params();
  game = allocate_game_record();
  eval_game_record = game;
  // Hides the loading messages. GoogleTest allows one stdout capture at a time, so the first call
  // must not come from inside output_of.
  testing::internal::CaptureStdout();
  tt_allocate();
  load_network();  // the built-in network, as at start-up
  testing::internal::GetCapturedStdout();
  set_fen(game->position, START_FEN);
  return game;
}

void reset_settings() {
  init_engine();
  // The table was allocated for this size, so the defaults must not change the setting.
  int32_t hash = options.Hash;
  set_default_options(options);
  options.Hash = hash;
  saved_options = options;
  reset_search_control();
  control.clock[WHITE] = control.clock[BLACK] = 5.0f;
  set_fen(game_record()->position, START_FEN);
}

std::vector<std::string> output_of(const std::function<void()>& fn) {
  testing::internal::CaptureStdout();
  fn();
  std::string text = testing::internal::GetCapturedStdout();
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  return lines;
}

std::string game_fen() {
  char out[128];
  position_to_fen(game_record()->position, out, false);
  return out;
}

}  // namespace protocol_test
