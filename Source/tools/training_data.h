#pragma once
// Training positions: the 40-byte record shared by the offline tools
// (-epd2bin writes it, -prune_nn reads it) and the training programs
// (self-play data generation writes it, the trainer and the tuner read it).
// One definition, here, so every reader and writer agrees on the layout.
//
// Layout, little-endian, no header, records back to back:
//   0..31  board: byte k holds the piece code of square 2k in its low four
//          bits and of square 2k + 1 in its high four bits (0 = empty)
//   32     side to move in the high four bits (0 white, 1 black); castling
//          rights in the low four bits (1 K, 2 Q, 4 k, 8 q)
//   33     en-passant target square, 64 if none
//   34     training score: the result as a score for the side to move
//          (-1919 loss, 0 draw, 1919 win, or a probability turned into a score)
//   36     ce: the search score for the side to move, centipawns
//   38     sc: a second score (static evaluation), clamped to -2000..2000

#include <bit>
#include <cstdint>
#include <cstdio>

#include "board/position.h"

struct TrainingRecord {
  uint8_t board[32];
  uint8_t side_castling;
  uint8_t ep_square;
  int16_t result;
  int16_t ce;
  int16_t sc;
};
static_assert(sizeof(TrainingRecord) == 40);
static_assert(std::is_trivially_copyable_v<TrainingRecord>);
static_assert(std::endian::native == std::endian::little, "the record is read and written in place");

inline constexpr int TRAINING_RESULT_WIN = 1919;
inline constexpr int TRAINING_SC_LIMIT = 2000;

// Fills rec from pos (board, side, castling rights, en-passant square) and
// the three scores; sc is clamped to +-2000, result and ce to 16 bits.
void pack_training_record(const Position& pos, int result, int ce, int sc, TrainingRecord& rec);

// Writes the FEN of a record (no counters); out needs 100 bytes. Returns
// false for a record that cannot be a position: a piece code that is not one
// of the twelve, an en-passant byte above 64, a side nibble above 1.
bool training_record_fen(const TrainingRecord& rec, char* out);

// Sets pos (its owner must be set) from a record. Returns false, leaving pos
// unspecified, when the record is malformed or the position is not sound
// (position_is_sound).
bool unpack_training_record(const TrainingRecord& rec, Position& pos);

// Reads up to `max` records from f into out; returns the number read. A
// partial record at the end of the file is not counted.
size_t read_training_records(FILE* f, TrainingRecord* out, size_t max);
// Appends n records; returns false when the write failed.
bool write_training_records(FILE* f, const TrainingRecord* rec, size_t n);
