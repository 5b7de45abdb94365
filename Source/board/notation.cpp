#include "board/notation.h"

#include <cstdio>
#include <cstring>

#include "board/attacks.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/tables.h"
#include "core/settings.h"

namespace {

char* put_square(char* out, int sq) {
  *out++ = static_cast<char>('a' + (sq & 7));
  *out++ = static_cast<char>('1' + ((sq >> 3) & 7));
  *out = 0;
  return out;
}

const char* promotion_suffix(Move flags) {
  switch (flags) {
    case FLAG_KNIGHT: return "=N";
    case FLAG_BISHOP: return "=B";
    case FLAG_ROOK: return "=R";
    default: return "=Q";
  }
}

int promotion_type(Move flags) {
  switch (flags) {
    case FLAG_KNIGHT: return KNIGHT;
    case FLAG_BISHOP: return BISHOP;
    case FLAG_ROOK: return ROOK;
    default: return QUEEN;
  }
}

// Appends text to a 16-byte buffer, never past its end.
void append(char* out, const char* text) {
  size_t n = std::strlen(out);
  std::snprintf(out + n, 16 - n, "%s", text);
}

}  // namespace

void move_to_coord(const Position& pos, int side, Move move, char* out) {
  if (move == MOVE_NONE) {
    std::strcpy(out, "null");
    return;
  }
  int from = move_from(move), to = move_to(move);
  Move flags = move_flags(move);
  char* o = put_square(out, from);
  int rank = from >> 3;
  if (flags && (rank == 0 || rank == 7)) {
    // Castling: the king-takes-rook form under Chess960.
    int index = 2 * (side & 1) + (flags == FLAG_CASTLE_KING ? 0 : 1);
    int rook = pos.castle_rook[index];
    put_square(o, options.UCI_Chess960 && rook < 64 ? rook : to);
    return;
  }
  o = put_square(o, to);
  if (!flags) return;
  if (options.uci_mode) {
    const char* letter = flags == FLAG_KNIGHT ? "n" : flags == FLAG_BISHOP ? "b" : flags == FLAG_ROOK ? "r" : "q";
    std::strcpy(o, letter);
  } else {
    std::strcpy(o, promotion_suffix(flags));
  }
}

// SAN texts. A pawn push has no file or square form: those texts stay empty
// (also with a promotion or a check) so that no input matches them by
// accident. When another piece of the same type reaches the square but
// shares neither file nor rank with the mover, the file form is used, which
// is enough to tell them apart.
void move_to_san(Position& pos, Move move, char* coord, char* san, char* san_file, char* san_square) {
  coord[0] = san[0] = san_file[0] = san_square[0] = 0;
  if (move == MOVE_NONE) {
    std::strcpy(coord, "null");
    return;
  }
  int from = move_from(move), to = move_to(move);
  Move flags = move_flags(move);
  int mover = pos.board[from];
  int side = mover ? piece_colour(mover) : pos.side;
  int type = piece_type(mover);
  move_to_coord(pos, side, move, coord);
  int arrival = type;
  int arrival_sq = to;
  char to_name[3];
  put_square(to_name, to);
  char from_name[3];
  put_square(from_name, from);

  if (type == PAWN) {
    if (flags) {
      coord[4] = 0;
      append(coord, promotion_suffix(flags));
      arrival = promotion_type(flags);
    }
    if (pos.board[to] || to == pos.ep_square) {
      std::snprintf(san, 16, "%cx%s", from_name[0], to_name);
      std::snprintf(san_file, 16, "%c%c", from_name[0], to_name[0]);
    } else {
      std::strcpy(san, to_name);
    }
    if (flags) {
      append(san, promotion_suffix(flags));
      if (san_file[0]) append(san_file, promotion_suffix(flags));
    }
  } else if (type == KING && flags) {
    bool king_side = flags == FLAG_CASTLE_KING;
    std::strcpy(san, king_side ? "o-o" : "o-o-o");
    std::strcpy(san_file, king_side ? "O-O" : "O-O-O");
    int index = 2 * side + (king_side ? 0 : 1);
    int target = (from & 56) + (king_side ? 6 : 2);
    int rook = pos.castle_rook[index];
    int other = options.UCI_Chess960 ? target : (rook < 64 ? rook : target);
    char* o = put_square(san_square, from);
    put_square(o, other);
    arrival_sq = target;
  } else {
    static const char letters[8] = {'?', 'P', 'N', 'B', 'R', 'Q', 'K', '?'};
    char letter[2] = {letters[type], 0};
    std::strcpy(san, letter);
    std::snprintf(san_file, 16, "%c%c", letter[0], from_name[0]);
    std::snprintf(san_square, 16, "%c%s", letter[0], from_name);
    const Bitboard same = pos.pieces[side][type];
    if (same & (same - 1)) {
      Bitboard occ = pos.pieces[0][0] | pos.pieces[1][0] | square_bit(to);
      Bitboard reach = 0;
      if (type == KNIGHT) reach = knight_attacks[to];
      if (type == BISHOP || type == QUEEN) reach |= bishop_attacks(to, occ);
      if (type == ROOK || type == QUEEN) reach |= rook_attacks(to, occ);
      Bitboard others = reach & same & ~square_bit(from);
      if (others) {
        const Bitboard file_mask = 0x0101010101010101ULL << (from & 7);
        std::strcpy(san, (others & file_mask) ? san_square : san_file);
      }
    }
    if (pos.board[to]) {
      append(san, "x");
      append(san_file, "x");
      append(san_square, "x");
    }
    append(san, to_name);
    append(san_file, to_name);
    append(san_square, to_name);
  }

  // Check by the arriving piece or by a piece it uncovers.
  Bitboard occ = ((pos.pieces[0][0] | pos.pieces[1][0]) & ~square_bit(from)) | square_bit(arrival_sq);
  Bitboard saved = pos.pieces[side][arrival];
  pos.pieces[side][arrival] |= square_bit(arrival_sq);
  bool check = least_attacker_occ(pos, pos.king_square[side ^ 1], side, occ) != NO_SQUARE;
  pos.pieces[side][arrival] = saved;
  if (check) {
    append(coord, "+");
    append(san, "+");
    if (san_file[0]) append(san_file, "+");
    if (san_square[0]) append(san_square, "+");
  }
}

int parse_move(Position& game, char* text, Move* result) {
  *result = MOVE_NONE;
  if (!text) return 0;
  // Every accepted form is short; longer text cannot match and is not
  // copied. The text is worked on in a local copy, so the caller's buffer
  // is never written past its end.
  // The text is cut at its first check, mate or annotation mark (Nf3+,
  // Ra8#, e4!, Nf3?!), so moves copied from games and test suites read.
  char t[24];
  size_t n = 0;
  auto is_mark = [](char c) { return c == '+' || c == '#' || c == '!' || c == '?'; };
  while (text[n] && !is_mark(text[n]) && n < sizeof(t) - 2) {
    t[n] = text[n];
    n++;
  }
  if (text[n] && !is_mark(text[n])) return 0;
  t[n] = 0;
  if (n == 0) return 0;
  char last = t[n - 1];
  char upper = last >= 'a' && last <= 'z' ? static_cast<char>(last - 32) : last;
  if (upper == 'B' || upper == 'N' || upper == 'Q' || upper == 'R') {
    if (n >= 2 && t[n - 2] == '=') {
      t[n - 1] = upper;
    } else {
      t[n - 1] = '=';
      t[n] = upper;
      t[n + 1] = 0;
      n++;
    }
  }
  for (size_t i = 0; i < n; i++)
    if (t[i] == 'O' || t[i] == '0') t[i] = 'o';

  // Every accepted text but the castling forms and the short pawn capture
  // (ed) ends with the move's target square, before a promotion suffix: only
  // moves to that square need their texts built.
  int target = -1;
  {
    size_t end = n;
    if (end >= 2 && t[end - 2] == '=') end -= 2;
    if (end >= 2 && t[end - 2] >= 'a' && t[end - 2] <= 'h' && t[end - 1] >= '1' && t[end - 1] <= '8')
      target = (t[end - 2] - 'a') + 8 * (t[end - 1] - '1');
  }

  BoardThread* owner = game.owner;
  owner->ply = 1;
  if (!owner->ply_stack[1].list_start) owner->ply_stack[1].list_start = &owner->move_storage[1];
  int matches = 0;
  for (MoveEntry* e = gen_all(game); e->move != MOVE_END; e++) {
    if (target >= 0 && move_to(e->move) != target &&
        !(move_flags(e->move) && piece_type(e->piece) == KING))
      continue;
    char forms[6][16];
    move_to_san(game, e->move, forms[0], forms[1], forms[2], forms[3]);
    // A piece move also matches its bare form (letter, capture mark, target)
    // even where the SAN names the departure square, so that such input
    // finds every piece that fits and is reported as ambiguous; and the
    // form with the departure rank (N2g4), which other programs write when
    // two such pieces share a file.
    forms[4][0] = forms[5][0] = 0;
    int type = piece_type(e->piece);
    if (type >= KNIGHT && !(type == KING && move_flags(e->move)) && forms[3][0]) {
      forms[4][0] = forms[5][0] = forms[3][0];
      forms[5][1] = forms[3][2];
      int k = 1;
      for (const char* q = forms[3] + 3; *q && k < 14; q++, k++) {
        forms[4][k] = *q;
        forms[5][k + 1] = *q;
      }
      forms[4][k] = 0;
      forms[5][k + 1] = 0;
    }
    bool equal = false;
    for (auto& form : forms) {
      if (char* plus = std::strchr(form, '+')) *plus = 0;
      if (form[0] && std::strcmp(form, t) == 0) equal = true;
    }
    if (equal && is_legal(game, game.side, e->move)) {
      matches++;
      *result = e->move;
    }
  }
  if (matches == 1) return 1;
  if (matches == 2) {
    std::fputs("ambiguous move\n", stdout);
    std::fflush(stdout);
  }
  return 0;
}
