#pragma once
// Polyglot opening books: the 16-byte record, moves in the book's form, the
// probe that picks a move for a position, and the two-book rule of the move
// decision.

#include <cstdint>
#include <cstdio>

#include "board/position.h"

// One record of a book file. On disk all fields are big-endian and the file
// is sorted by key (unsigned, ascending), records of one key adjacent.
struct BookEntry {
  uint64_t key;     // Polyglot key of the position before the move
  uint16_t move;    // to-square bits 0-5, from-square bits 6-11, promotion piece bits 12-14
  uint16_t weight;  // relative frequency of the move
  uint32_t learn;   // read and ignored
};
static_assert(sizeof(BookEntry) == 16);

inline constexpr int BOOK_RECORD_BYTES = 16;
inline constexpr int MAX_BOOK_CANDIDATES = 127;

// The random state of the move choice, shared by every probe: seeded from
// the clock (seconds) at the first probe of the run. Written and read by the
// probe on the driver thread only (move decision, console `book`).
struct BookRandom {
  uint32_t state;
  bool seeded;
};
extern BookRandom book_random;

// Reads the next record; false when fewer than 16 bytes remain.
bool read_book_entry(std::FILE* file, BookEntry* entry);
// The 16 big-endian bytes of a record.
void encode_book_entry(const BookEntry& entry, unsigned char* out);

// An engine move in the book's form: castling as the king taking its own
// rook, promotions in bits 12-14.
uint16_t polyglot_move(const Position& pos, Move move);
// A book move as an engine move for this position. A king moving onto its
// own rook on its home rank becomes castling; promotion pieces 1-4 become
// flags. Returns MOVE_NONE when the record cannot name a move here (a
// promotion code above 4, or promotion bits on anything but a pawn). The
// result still needs a legality check.
Move move_from_polyglot(const Position& pos, uint16_t book_move);

// The records of the position in file order, at most MAX_BOOK_CANDIDATES
// (127): their number, or -1 when the name is empty or the file cannot be
// opened. Only whole 16-byte records count; a file that is not sorted
// gives whatever its binary search finds.
int book_lookup(const Position& pos, const char* file_name, BookEntry* entries);

// Looks the position up in the book file and chooses one of its moves at
// random by weight and OwnBook_Variety; prints the candidates (UCI or
// console form). Returns MOVE_NONE when the name is empty, the file cannot
// be read, the position is not in it, every weight is 0, or the chosen move
// is not legal.
Move book_probe(Position& pos, const char* file_name);

// The move decision's use of the books for a position reached after
// `history_count` half-moves: OwnBook_File below OwnBook_Depth, else (or
// when it has nothing) OwnBook2_File below OwnBook2_Depth. A move that
// leads to a draw by repetition or the fifty-move rule is refused
// (MOVE_NONE), so the engine searches instead.
Move choose_book_move(Position& pos, int history_count);
