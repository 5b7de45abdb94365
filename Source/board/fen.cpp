#include "board/fen.h"

#include <cstdio>
#include <cstring>

#include "board/tables.h"
#include "core/output.h"

namespace {

int piece_from_letter(char ch) {
  switch (ch) {
    case 'P': return make_piece(WHITE, PAWN);
    case 'N': return make_piece(WHITE, KNIGHT);
    case 'B': return make_piece(WHITE, BISHOP);
    case 'R': return make_piece(WHITE, ROOK);
    case 'Q': return make_piece(WHITE, QUEEN);
    case 'K': return make_piece(WHITE, KING);
    case 'p': return make_piece(BLACK, PAWN);
    case 'n': return make_piece(BLACK, KNIGHT);
    case 'b': return make_piece(BLACK, BISHOP);
    case 'r': return make_piece(BLACK, ROOK);
    case 'q': return make_piece(BLACK, QUEEN);
    case 'k': return make_piece(BLACK, KING);
    default: return 0;
  }
}

const char piece_letters[16] = {'?', 'P', 'N', 'B', 'R', 'Q', 'K', '?', '?', 'p', 'n', 'b', 'r', 'q', 'k', '?'};

void put_piece(Position& pos, int sq, int code) {
  int c = piece_colour(code), t = piece_type(code);
  pos.board[sq] = static_cast<uint8_t>(code);
  pos.pieces[c][0] |= square_bit(sq);
  pos.pieces[c][t] |= square_bit(sq);
  pos.piece_counts[c] += count_unit[t];
  pos.phase_material[c] = static_cast<int16_t>(pos.phase_material[c] + phase_unit[t]);
  if (t == KING) pos.king_square[c] = static_cast<uint8_t>(sq);
}

const char* skip_spaces(const char* p) {
  while (*p == ' ') p++;
  return p;
}

constexpr long MAX_FEN_CLOCK = 150;

// Reads the next space-separated field as a count of at most six digits;
// moves p past the field. False (and p past it all the same) when the
// field is missing or is not a plain number.
bool read_count(const char*& p, long* out) {
  p = skip_spaces(p);
  const char* start = p;
  long v = 0;
  bool digits_only = true;
  for (; *p && *p != ' '; p++) {
    if (*p < '0' || *p > '9') digits_only = false;
    else if (v < 1000000) v = 10 * v + (*p - '0');
  }
  if (p == start || !digits_only) return false;
  *out = v;
  return true;
}

}  // namespace

// Placement squares beyond the eighth file or below the first rank are
// ignored (the FEN is truncated to the board), so no text can write outside
// it; so is a second king of the same colour. The en-passant field is kept only when it names a square on the third
// or sixth rank that fits the side to move: empty, with the enemy pawn that
// just made its double step in front of it. Anything else leaves it at 64,
// so the generators never see an en-passant square that could make a pawn
// take its own piece.
int set_fen(Position& pos, const char* fen) {
  if (!fen) fen = "";
  BoardThread* owner = pos.owner;
  uint8_t side = pos.side & 1;  // kept when the FEN has no side field
  std::memset(&pos, 0, sizeof(pos));
  pos.owner = owner;
  pos.side = side;
  pos.king_square[0] = pos.king_square[1] = NO_SQUARE;
  pos.ep_square = NO_SQUARE;
  for (int i = 0; i < 4; i++) pos.castle_rook[i] = NO_SQUARE;

  const char* p = fen;
  int rank = 7, file = 0;
  for (; *p && *p != ' '; p++) {
    char ch = *p;
    if (ch == '/') {
      rank--;
      file = 0;
    } else if (ch >= '1' && ch <= '8') {
      file += ch - '0';
    } else if (int code = piece_from_letter(ch)) {
      // The record keeps one king square per side, so a second king of a
      // colour is left off the board.
      bool extra_king = piece_type(code) == KING && pos.king_square[piece_colour(code)] != NO_SQUARE;
      if (rank >= 0 && file < 8 && !extra_king) put_piece(pos, 8 * rank + file, code);
      file++;
    }
    if (file > 8) file = 8;  // keeps the counter small on long garbage
    if (rank < -1) rank = -1;
  }

  p = skip_spaces(p);
  if (*p) {
    if (*p == 'w') pos.side = WHITE;
    if (*p == 'b') pos.side = BLACK;
    p++;
  }

  p = skip_spaces(p);
  char castling[9];
  int n = 0;
  while (*p && *p != ' ') {
    if (n < 8) castling[n++] = *p;
    p++;
  }
  castling[n] = 0;
  parse_castling(pos, castling);

  pos.ep_square = NO_SQUARE;
  p = skip_spaces(p);
  const char* ep = p;
  while (*p && *p != ' ') p++;
  if (p - ep == 2 && ep[0] >= 'a' && ep[0] <= 'h' && ep[1] >= '1' && ep[1] <= '8') {
    int sq = (ep[0] - 'a') + 8 * (ep[1] - '1');
    int s = pos.side;
    int wanted_rank = s == WHITE ? 5 : 2;
    int pusher = sq + (s == WHITE ? -8 : 8);
    if ((sq >> 3) == wanted_rank && pos.board[sq] == 0 && pos.board[pusher] == make_piece(s ^ 1, PAWN))
      pos.ep_square = static_cast<uint8_t>(sq);
  }

  // The half-move clock and the full-move number. A missing or malformed
  // field (not a plain number, as in an EPD line whose operations follow
  // the fourth field) reads as 0 and 1. The clock is kept at most 150:
  // anything above 100 is already a draw by the fifty-move rule, and the
  // counter must not wrap while a search adds its moves to it.
  pos.start_move_number = 1;
  long clock = 0, number = 0;
  if (read_count(p, &clock)) {
    pos.rule50 = static_cast<uint8_t>(clock > MAX_FEN_CLOCK ? MAX_FEN_CLOCK : clock);
    if (read_count(p, &number) && number >= 1) pos.start_move_number = static_cast<uint16_t>(number > 9999 ? 9999 : number);
  }

  compute_keys(pos);

  BoardThread* t = pos.owner;
  if (t) {
    t->history_count = 0;
    t->ply = 1;
    t->last_move = 0;
    std::memset(&t->game_history[0], 0, 2 * sizeof(HistoryEntry));
    // The same list layout the search prepares for plies 0 and 1, so that
    // gen_all, the draw test and the picker work right after setup.
    t->move_storage[0].move = MOVE_END;
    t->move_storage[1].move = MOVE_END;
    t->ply_stack[0].list_start = t->ply_stack[0].list_cursor = &t->move_storage[0];
    t->ply_stack[1].list_start = t->ply_stack[1].list_cursor = &t->move_storage[1];
  }
  return 0;
}

void parse_castling(Position& pos, const char* field) {
  for (int i = 0; i < 4; i++) {
    pos.castle_pieces[i] = 0;
    pos.castle_path[i] = 0;
    pos.castle_rook[i] = NO_SQUARE;
  }
  pos.castle_rights = 0;
  bool wanted[4] = {false, false, false, false};
  for (const char* p = field; *p; p++) {
    char ch = *p;
    if (ch == 'K') wanted[0] = true;
    else if (ch == 'Q') wanted[1] = true;
    else if (ch == 'k') wanted[2] = true;
    else if (ch == 'q') wanted[3] = true;
    else if (ch >= 'A' && ch <= 'H') {
      int king = pos.king_square[WHITE];
      if (king != NO_SQUARE) wanted[(ch - 'A') > (king & 7) ? 0 : 1] = true;
    } else if (ch >= 'a' && ch <= 'h') {
      int king = pos.king_square[BLACK];
      if (king != NO_SQUARE) wanted[(ch - 'a') > (king & 7) ? 2 : 3] = true;
    }
  }
  static const int king_target[4] = {6, 2, 62, 58};
  static const int rook_target[4] = {5, 3, 61, 59};
  for (int index = 0; index < 4; index++) {
    if (!wanted[index]) continue;
    int c = index >> 1;
    int king = pos.king_square[c];
    if (king == NO_SQUARE || (king >> 3) != (c == WHITE ? 0 : 7)) continue;
    bool king_side = (index & 1) == 0;
    int rook_code = make_piece(c, ROOK);
    int found = NO_SQUARE, count = 0;
    int rank_start = king & 56;
    for (int f = 0; f < 8; f++) {
      int sq = rank_start + f;
      if (king_side ? sq <= king : sq >= king) continue;
      if (pos.board[sq] == rook_code) {
        found = sq;
        count++;
      }
    }
    if (count != 1) continue;
    int kt = king_target[index], rt = rook_target[index];
    pos.castle_rook[index] = static_cast<uint8_t>(found);
    pos.castle_pieces[index] = square_bit(king) | square_bit(found);
    pos.castle_rights |= static_cast<uint8_t>(1 << index);
    pos.castle_path[index] = (between[king][kt] | between[found][rt] | square_bit(kt) | square_bit(rt)) &
                             ~(square_bit(king) | square_bit(found));
  }
}

int placement_field(const char board[64], char* out) {
  char* o = out;
  for (int rank = 7; rank >= 0; rank--) {
    int empty = 0;
    for (int file = 0; file < 8; file++) {
      const char c = board[8 * rank + file];
      if (!c) {
        empty++;
        continue;
      }
      if (empty) *o++ = static_cast<char>('0' + empty);
      empty = 0;
      *o++ = c;
    }
    if (empty) *o++ = static_cast<char>('0' + empty);
    if (rank) *o++ = '/';
  }
  *o = 0;
  return static_cast<int>(o - out);
}

int full_move_number(const Position& pos) {
  int made = pos.owner ? pos.owner->history_count : 0;
  if (made < 0) made = 0;
  // The side that moved first since the set-up: the side to move now, or
  // the other one after an odd number of moves.
  int first_side = pos.side ^ (made & 1);
  return (pos.start_move_number ? pos.start_move_number : 1) + (made + (first_side == BLACK ? 1 : 0)) / 2;
}

void position_to_fen(const Position& pos, char* out, bool counters) {
  char letters[64];
  for (int sq = 0; sq < 64; ++sq) letters[sq] = pos.board[sq] ? piece_letters[pos.board[sq] & 15] : 0;
  char* o = out + placement_field(letters, out);
  *o++ = ' ';
  *o++ = pos.side ? 'b' : 'w';
  *o++ = ' ';
  if (!(pos.castle_rights & 15)) *o++ = '-';
  if (pos.castle_rights & 1) *o++ = 'K';
  if (pos.castle_rights & 2) *o++ = 'Q';
  if (pos.castle_rights & 4) *o++ = 'k';
  if (pos.castle_rights & 8) *o++ = 'q';
  *o++ = ' ';
  if (pos.ep_square < 64) {
    *o++ = static_cast<char>('a' + (pos.ep_square & 7));
    *o++ = static_cast<char>('1' + (pos.ep_square >> 3));
  } else {
    *o++ = '-';
  }
  *o = 0;
  if (counters) std::snprintf(o, 24, " %d %d", pos.rule50, full_move_number(pos));
}

// The diagram: the FEN with its counters, the ranks from 8 down with their
// numbers, the files' letters below them, then the side to move. Pieces
// are the FEN's letters (upper case white, lower case black); an empty dark
// square is "+", an empty light one "-".
void print_board(const Position& pos) {
  char text[512];
  position_to_fen(pos, text, true);
  char* o = text + std::strlen(text);
  *o++ = '\n';
  for (int rank = 7; rank >= 0; rank--) {
    *o++ = static_cast<char>('1' + rank);
    *o++ = ' ';
    for (int file = 0; file < 8; file++) {
      int code = pos.board[8 * rank + file];
      *o++ = ' ';
      *o++ = code ? piece_letters[code & 15] : (((rank + file) & 1) == 0 ? '+' : '-');
    }
    *o++ = '\n';
  }
  std::strcpy(o, "   a b c d e f g h\n");
  o += std::strlen(o);
  std::strcpy(o, pos.side ? "black\n" : "white\n");
  OutputLine(text);
}
