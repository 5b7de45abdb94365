#pragma once
// Book building: counts, for every position of the first 36 half-moves of
// each PGN game, the moves played and how the games ended, and writes the
// moves that scored well as a Polyglot book.

#include <cstddef>
#include <cstdint>

#include "board/position.h"

inline constexpr int BOOK_MAX_PLIES = 36;

// One position-and-move pair with the results of the games that played it,
// counted for the side that made the move.
struct BookNode {
  uint64_t key;    // Polyglot key of the position before the move
  uint32_t won;
  uint32_t lost;
  uint32_t drawn;
  uint16_t move;   // the move in the book's form
};

enum GameResult : uint8_t { RESULT_IGNORED, RESULT_WHITE_WON, RESULT_BLACK_WON, RESULT_DRAW };

// What the PGN reader knows about the game it is in.
struct PgnGameState {
  GameResult result;
  bool skip;            // an unreadable move: the rest of the game is not used
  int moves;            // moves taken from the game so far
  int variation_depth;  // "(" ... ")"
  int comment_depth;    // "{" ... "}"
  bool in_tags;         // the last non-empty line was a tag line
  bool result_in_tags;  // a Result tag was seen among these tag lines
  bool fen_pending;     // a FEN tag came before the Result tag of its game
};

// The counts of one book-building run. Nodes live in one array in the order
// they were made; a hash index on (key, move) finds them.
struct BookCounts {
  BookNode* nodes;
  int64_t node_count;
  int64_t node_capacity;
  uint32_t* index;        // node number + 1, or 0 for an empty slot
  uint64_t index_size;    // a power of two
  int64_t games;          // games seen (Result tags)
  size_t memory_limit;    // 0: none; otherwise the most the counts may take
  size_t memory_used;
  bool out_of_memory;
  PgnGameState game;
};

void book_counts_init(BookCounts& counts, size_t memory_limit = 0);
void book_counts_free(BookCounts& counts);

// Reads one move word of a game for the position: a move number glued to
// it ("12.e4", "12...Nf6") is dropped, and check, mate and annotation marks
// after it are accepted (Ra8#, e4!, Nf3?!). True, with the move, when
// exactly one legal move fits (parse_move's reading).
bool read_pgn_move(Position& pos, const char* word, Move* move);

// Reads PGN text (whole lines; a last line without a newline counts too) and
// counts its games, using `board` as the game position. Prints "." after
// every 1024 games. False when memory ran out: the counts are then
// incomplete and must not be written.
bool count_pgn_text(BookCounts& counts, BoardThread& board, const char* text, size_t size);

// Writes the book file: per key the nodes with won + drawn > max(lost, 4),
// weighted by 4 won + drawn - 2 lost (scaled so the best is at most 60000),
// best first, the file sorted by key. The file appears whole or not at all
// (platform/output_file.h), so an old book of that name survives any
// failure. Returns the number of entries written, or -1 on failure (with
// the system error number in *error when given).
int64_t write_book_file(BookCounts& counts, const char* path, int* error = nullptr);

// The make-book mode: reads the PGN file, writes the book (`book_file`, or
// "tmp_book.bin" when empty) and prints the summary. Nothing is written
// when the PGN cannot be read, the book would replace the PGN itself, or
// memory runs out; each failure is said and returns false.
bool make_book(BoardThread& board, const char* pgn_file, const char* book_file, size_t memory_limit = 0);
