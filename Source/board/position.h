#pragma once
// The position record, the per-thread board state that make/unmake and the
// move picker work on, and the basic vocabulary of squares, pieces and moves.
//
// Written by: set_fen (setup), make_move/unmake_move (incremental updates).
// Read by: every layer above the board.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

using Bitboard = uint64_t;
using HashKey = uint64_t;
using Move = uint16_t;

// Squares 0..63 = 8 * rank + file; 64 means "no square".
inline constexpr int NO_SQUARE = 64;
inline constexpr int WHITE = 0;
inline constexpr int BLACK = 1;

// Piece types and codes: code = 8 * colour + type.
inline constexpr int PAWN = 1;
inline constexpr int KNIGHT = 2;
inline constexpr int BISHOP = 3;
inline constexpr int ROOK = 4;
inline constexpr int QUEEN = 5;
inline constexpr int KING = 6;

inline constexpr int piece_type(int code) { return code & 7; }
inline constexpr int piece_colour(int code) { return (code >> 3) & 1; }
inline constexpr int make_piece(int colour, int type) { return 8 * colour + type; }

// Castling indices 0..3 = white king-side, white queen-side, black king-side,
// black queen-side; the rights byte has bit (1 << index).

// Move layout: to-square bits 0-5, from-square bits 8-13, flags 0x40, 0x80,
// 0x4000, 0x8000 (promotion piece, or castling side for a king move).
inline constexpr Move MOVE_NONE = 0;
inline constexpr Move MOVE_END = 0xFFFF;  // terminates a move list
inline constexpr Move FLAG_MASK = 0xC0C0;
inline constexpr Move FLAG_QUEEN = 0x40;   // also king-side castling
inline constexpr Move FLAG_KNIGHT = 0x80;  // also queen-side castling
inline constexpr Move FLAG_BISHOP = 0x4000;
inline constexpr Move FLAG_ROOK = 0x8000;
inline constexpr Move FLAG_CASTLE_KING = 0x40;
inline constexpr Move FLAG_CASTLE_QUEEN = 0x80;

inline constexpr int move_to(Move m) { return m & 0x3F; }
inline constexpr int move_from(Move m) { return (m >> 8) & 0x3F; }
inline constexpr Move move_flags(Move m) { return m & FLAG_MASK; }
inline constexpr Move make_move_code(int from, int to, Move flags = 0) {
  return static_cast<Move>((from << 8) | to | flags);
}

// One entry of a move list.
struct MoveEntry {
  Move move;
  int16_t score;
  uint8_t piece;
  uint8_t captured;
};
static_assert(sizeof(MoveEntry) == 6);

struct BoardThread;

struct Position {
  BoardThread* owner;
  uint8_t board[65];
  Bitboard pieces[2][8];
  Bitboard touched;
  Bitboard castle_pieces[4];
  Bitboard castle_path[4];
  HashKey key;
  uint64_t pawn_key;
  int32_t piece_counts[2];
  int16_t phase_material[2];
  uint8_t castle_rook[4];
  uint8_t king_square[2];
  uint8_t side;
  uint8_t ep_square;
  uint8_t castle_rights;
  uint8_t rule50;
  // Full-move number of the position as set up (the FEN's last field); the
  // number of a later position follows from the moves made since.
  uint16_t start_move_number;
};
static_assert(std::is_trivially_copyable_v<Position>);

struct HistoryEntry {
  HashKey key;
  uint64_t pawn_key;
  Move move;
  uint8_t captured;
  uint8_t ep_square;
  Bitboard touched;
  uint8_t rule50;
  uint8_t castle_rights;
};
static_assert(std::is_trivially_copyable_v<HistoryEntry>);

// One record per ply of a thread's search stack. The move picker uses the
// stage, hash move, check and killer fields and the list pointers; the
// search owns the rest.
struct PlyState {
  int16_t node_type;
  int16_t scout;
  int16_t depth;
  int16_t static_eval;
  int16_t alpha;
  int16_t beta;
  int16_t in_check;
  int8_t reduction;
  uint8_t move_class;
  int16_t move_count;
  int16_t improving;
  int32_t tb_result;
  Move hash_move;
  Move killer[2];
  Move check_killer;
  uint8_t checker;
  uint16_t pick_stage;
  MoveEntry* list_start;
  MoveEntry* list_cursor;
};

inline constexpr int HISTORY_CAPACITY = 900;
inline constexpr int PLY_STACK_SIZE = 82;
inline constexpr int MOVE_STORAGE_SIZE = 5001;

// The board part of a thread record: what make/unmake, the move generators,
// the picker and perft reach through Position::owner. The evaluation layer
// extends it (EvalThread) and the search layer extends that (SearchThread),
// so one allocation holds everything a search thread touches.
struct BoardThread {
  HistoryEntry game_history[HISTORY_CAPACITY];
  PlyState ply_stack[PLY_STACK_SIZE];
  MoveEntry move_storage[MOVE_STORAGE_SIZE];
  int16_t history_table[16 * 64];
  Move countermove[2][16 * 64];
  Move followup[16 * 64];
  Position position;
  int16_t history_count;
  int16_t ply;
  Move last_move;
  // Node counter of the thread (search nodes, perft leaves). Other threads
  // read it while this one searches, so it is atomic; bump it with
  // add_relaxed, which compiles to a plain add on x86.
  std::atomic<uint64_t> nodes;
};

inline void add_relaxed(std::atomic<uint64_t>& counter, uint64_t n = 1) {
  counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}
