#pragma once
// Staged move selection for the search, quiescence and perft.

#include "board/position.h"

// Picker option bits of PlyState::pick_stage.
inline constexpr uint16_t PICK_HASH = 0x10;
inline constexpr uint16_t PICK_CALLER = 0x20;
inline constexpr uint16_t PICK_FULL = 0x40;
inline constexpr uint16_t PICK_QCHECKS = 0x80;

// Next pseudo-legal move of the owner's current ply, or nullptr when the
// node is exhausted.
MoveEntry* next_move(Position& pos);
