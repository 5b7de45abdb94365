#pragma once
// Shared helpers of the board tests: a heap-allocated thread record with its
// position, set up from FEN, and moves looked up by their coordinate text.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/position.h"
#include "board/tables.h"
#include "core/settings.h"

inline void ensure_board_tables() {
  static bool done = false;
  if (!done) {
    init_tables();
    generate_keys();
    done = true;
  }
}

struct TestBoard {
  std::unique_ptr<BoardThread> thread;

  explicit TestBoard(const char* fen = START_FEN) : thread(new BoardThread{}) {
    ensure_board_tables();
    thread->position.owner = thread.get();
    set(fen);
  }
  Position& pos() { return thread->position; }
  BoardThread& t() { return *thread; }
  void set(const char* fen) { set_fen(thread->position, fen); }

  // Pseudo-legal moves of gen_all in their generation order.
  std::vector<MoveEntry> all_moves() {
    std::vector<MoveEntry> out;
    for (MoveEntry* e = gen_all(pos()); e->move != MOVE_END; e++) out.push_back(*e);
    return out;
  }
  std::vector<Move> legal_moves() {
    std::vector<Move> out;
    for (const MoveEntry& e : all_moves())
      if (is_legal(pos(), pos().side, e.move)) out.push_back(e.move);
    return out;
  }
  // Generated legal move whose coordinate text (UCI, standard castling) is
  // `text`, or 0.
  Move find(const std::string& text) {
    uint8_t uci = options.uci_mode, c960 = options.UCI_Chess960;
    options.uci_mode = 1;
    options.UCI_Chess960 = 0;
    Move found = MOVE_NONE;
    for (Move m : legal_moves()) {
      char buf[16];
      move_to_coord(pos(), pos().side, m, buf);
      if (text == buf) found = m;
    }
    options.uci_mode = uci;
    options.UCI_Chess960 = c960;
    return found;
  }
  // Makes the moves of a space-separated coordinate list; false if one is
  // not a legal move.
  bool play(const std::string& moves) {
    size_t i = 0;
    while (i < moves.size()) {
      size_t j = moves.find(' ', i);
      if (j == std::string::npos) j = moves.size();
      std::string one = moves.substr(i, j - i);
      i = j + 1;
      if (one.empty()) continue;
      Move m = find(one);
      if (!m) return false;
      make_move(pos(), m);
    }
    return true;
  }
  std::string fen(bool counters = false) {
    char buf[128];
    position_to_fen(pos(), buf, counters);
    return buf;
  }
};

inline std::string coord_text(const Position& pos, Move m) {
  uint8_t uci = options.uci_mode, c960 = options.UCI_Chess960;
  options.uci_mode = 1;
  options.UCI_Chess960 = 0;
  char buf[16];
  move_to_coord(pos, pos.side, m, buf);
  options.uci_mode = uci;
  options.UCI_Chess960 = c960;
  return buf;
}

inline int sq(const char* name) { return (name[0] - 'a') + 8 * (name[1] - '1'); }
