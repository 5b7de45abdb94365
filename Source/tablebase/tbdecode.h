#pragma once
// Decoding of mapped tablebase files: the index tables, the per-table piece
// order and index factors, the compressed blocks (a canonical Huffman code
// over a pair-substitution dictionary), the position-to-index encoding and
// the mapping of decoded symbols to WDL and DTZ values.
//
// Everything read from a file is checked against the file's size when the
// file is parsed, and every index computed at probe time is checked against
// the table it reads, so a damaged file fails its probes instead of reading
// outside the mapping.

#include <cstddef>
#include <cstdint>

#include "tablebase/tbchess.h"

inline constexpr int TB_WDL = 0;
inline constexpr int TB_DTM = 1;
inline constexpr int TB_DTZ = 2;

inline constexpr int TB_MAX_PIECES = 7;

// What a table holds, from its file name.
struct TableShape {
  uint8_t num;        // pieces, kings included
  uint8_t symmetric;  // both sides have the same material
  uint8_t has_pawns;
  uint8_t kk_enc;     // pawnless, and only the two kings are unique pieces
  uint8_t pawns[2];   // pawn tables: pawns of the leading colour, of the other
  uint8_t leading_white;  // pawn tables: the leading colour is white (of the file's naming)
  uint8_t counts[2][8];   // piece counts by colour (white = before the 'v') and type
};

// Decoding record of one compressed table.
struct PairsData {
  const uint8_t* index_table;  // 6 bytes per entry: block number, offset
  const uint8_t* size_table;   // 16-bit block lengths (in values) minus one
  const uint8_t* data;         // the blocks
  const uint8_t* symbol_patterns;  // 3 bytes per symbol
  const uint8_t* offsets;      // 16-bit first symbol per code length, from min_length on
  const uint8_t* symbol_length;    // per symbol: values it stands for, minus one
  uint64_t base[33];
  uint64_t index_count;
  uint32_t real_blocks;
  uint32_t size_entries;
  uint16_t symbols;
  uint8_t index_bits;
  uint8_t block_size;
  uint8_t min_length;
  uint8_t max_length;
  uint8_t constant;        // 1: the table holds one value
  uint8_t constant_value;
};

struct EncInfo {
  uint8_t pieces[TB_MAX_PIECES];
  uint8_t norm[TB_MAX_PIECES];
  uint64_t factor[TB_MAX_PIECES];
  uint64_t size;  // number of positions the table indexes
  PairsData pairs;
};

// The DTZ value map of one table.
struct DtzMap {
  const uint8_t* start;  // nullptr: no map
  uint16_t class_start[4];  // first entry of each result class, in entries from start
  uint16_t class_length[4];
  uint8_t wide;             // 16-bit entries
};

// All decoding data of one file. Piece tables: WDL tables [side], the DTZ
// table [0]. Pawn tables: WDL tables [file * 2 + side], DTZ tables [file].
struct KindData {
  int tables;
  uint8_t split;  // WDL: one table per side to move
  EncInfo enc[8];
  uint8_t dtz_flags[4];
  DtzMap dtz_map[4];
  uint8_t* symbol_length_storage;
};

// Builds the index tables (binomials, pawn index tables, king pairs);
// idempotent.
void init_tb_index_tables();

// Parses a whole mapped file of the given kind. Returns the decoding data,
// or nullptr when the file is damaged or inconsistent with the shape (the
// caller reports it); free the result with free_kind_data.
KindData* parse_table(const TableShape& shape, int kind, const uint8_t* data, size_t size);
void free_kind_data(KindData* data);

// The stored value of a position in a parsed table. flip exchanges the
// colours of the table (and mirrors the board vertically); side is the
// table's side to move. WDL: *value is -2..2. DTZ: wdl is the position's WDL
// value and *value the stored distance. Returns 1 on a value, 0 on failure,
// -1 when a DTZ table holds only the other side to move.
int decode_value(const TableShape& shape, const KindData& data, int kind, const TBPosition& pos, bool flip,
                 int side, int wdl, int* value);
