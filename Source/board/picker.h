#pragma once
// Staged move selection for the search and quiescence.

#include "board/position.h"

// Picker option bits of PlyState::pick_stage.
inline constexpr uint16_t PICK_HASH = 0x10;
inline constexpr uint16_t PICK_CALLER = 0x20;
inline constexpr uint16_t PICK_FULL = 0x40;
inline constexpr uint16_t PICK_QCHECKS = 0x80;

// The stage machine behind next_move.
MoveEntry* next_move_staged(Position& pos);

// Next pseudo-legal move of the owner's current ply, or nullptr when the
// node is exhausted. The last stage (the rest of the list in generation
// order) is stepped here inline; everything else goes to the stage machine.
inline MoveEntry* next_move(Position& pos) {
  BoardThread* t = pos.owner;
  PlyState& ps = t->ply_stack[t->ply];
  if ((ps.pick_stage & 15) == 7) {
    MoveEntry* e = ps.list_cursor;
    if (e->move == MOVE_END) return nullptr;
    ps.list_cursor = ++e;
    return e->move == MOVE_END ? nullptr : e;
  }
  return next_move_staged(pos);
}
