/*
 * Packs a Position into the 40-byte record and turns a record back into a position. Packing copies
 * the fields straight into nibbles and bytes. Unpacking first writes the record as FEN text, which
 * rejects malformed records, and then lets set_fen rebuild the position from that text before its
 * soundness is checked. The two stream helpers move whole records with no conversion.
 */
#include "tools/training_data.h"

#include <cstring>

#include "board/fen.h"
#include "board/makemove.h"

static int16_t clamp16(int v, int limit) {
  if (v > limit) return static_cast<int16_t>(limit);
  if (v < -limit) return static_cast<int16_t>(-limit);
  return static_cast<int16_t>(v);
}

void pack_training_record(const Position& pos, int result, int ce, int sc, TrainingRecord& rec) {
  for (int k = 0; k < 32; ++k)
    rec.board[k] = static_cast<uint8_t>((pos.board[2 * k] & 15) | ((pos.board[2 * k + 1] & 15) << 4));
  // Black to move with the K and q rights gives 16 + 1 + 8 = 25.
  rec.side_castling = static_cast<uint8_t>(((pos.side & 1) << 4) | (pos.castle_rights & 15));
  rec.ep_square = pos.ep_square <= NO_SQUARE ? pos.ep_square : NO_SQUARE;
  rec.result = clamp16(result, 32767);
  rec.ce = clamp16(ce, 32767);
  rec.sc = clamp16(sc, TRAINING_SC_LIMIT);
}

// Codes 7, 8 and 15 are blanks in the letter table below and must not get through.
static bool valid_code(int code) {
  int type = piece_type(code);
  return code == 0 || (type >= PAWN && type <= KING);
}

bool training_record_fen(const TrainingRecord& rec, char* out) {
  static const char letters[] = " PNBRQK  pnbrqk ";
  if ((rec.side_castling >> 4) > 1 || rec.ep_square > NO_SQUARE) return false;
  char* o = out;
  for (int rank = 7; rank >= 0; --rank) {
    int empty = 0;
    for (int file = 0; file < 8; ++file) {
      int sq = 8 * rank + file;
      // Square 13 lies in the high four bits of byte 6.
      int code = (rec.board[sq >> 1] >> ((sq & 1) * 4)) & 15;
      if (!valid_code(code)) return false;
      if (!code) {
        ++empty;
        continue;
      }
      if (empty) *o++ = static_cast<char>('0' + empty);
      empty = 0;
      *o++ = letters[code];
    }
    if (empty) *o++ = static_cast<char>('0' + empty);
    if (rank) *o++ = '/';
  }
  *o++ = ' ';
  *o++ = (rec.side_castling >> 4) ? 'b' : 'w';
  *o++ = ' ';
  int rights = rec.side_castling & 15;
  if (!rights) *o++ = '-';
  if (rights & 1) *o++ = 'K';
  if (rights & 2) *o++ = 'Q';
  if (rights & 4) *o++ = 'k';
  if (rights & 8) *o++ = 'q';
  *o++ = ' ';
  // Square 44 becomes e6: 44 & 7 is 4, 44 >> 3 is 5.
  if (rec.ep_square < NO_SQUARE) {
    *o++ = static_cast<char>('a' + (rec.ep_square & 7));
    *o++ = static_cast<char>('1' + (rec.ep_square >> 3));
  } else {
    *o++ = '-';
  }
  *o = 0;
  return true;
}

bool unpack_training_record(const TrainingRecord& rec, Position& pos) {
  // The longest text takes 82 bytes: 71 of board, 10 for the rest and the final zero.
  char fen[100];
  if (!training_record_fen(rec, fen)) return false;
  set_fen(pos, fen);
  return position_is_sound(pos);
}

size_t read_training_records(FILE* f, TrainingRecord* out, size_t max) {
  return std::fread(out, sizeof(TrainingRecord), max, f);
}

bool write_training_records(FILE* f, const TrainingRecord* rec, size_t n) {
  return std::fwrite(rec, sizeof(TrainingRecord), n, f) == n;
}
