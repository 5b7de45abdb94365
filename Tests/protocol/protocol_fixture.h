#pragma once
// Shared set-up for the in-process protocol tests: tables, settings, the
// game record and a small hash table; output capture around a call.

#include <functional>
#include <string>
#include <vector>

struct SearchThread;

namespace protocol_test {

// One-time process set-up; returns the game record.
SearchThread* init_engine();
// Start-up settings again (1 MB hash, idle search state).
void reset_settings();
// Standard output of fn, split into lines.
std::vector<std::string> output_of(const std::function<void()>& fn);
// The game record's position as FEN (without counters).
std::string game_fen();

}  // namespace protocol_test
