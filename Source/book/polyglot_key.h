#pragma once
// The position key of Polyglot opening books: the XOR of the format's
// published random values for the pieces, the castling rights, a capturable
// en-passant file and White to move. Unrelated to the engine's own HashKey.

#include <cstdint>

#include "board/position.h"

uint64_t polyglot_key(const Position& pos);
