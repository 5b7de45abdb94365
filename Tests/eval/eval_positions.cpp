/*
 * Turns recorded chess games into a list of FEN strings. The text is gathered one game at a time,
 * split into words, and each move word is matched against the generated moves of the current
 * position. The matched move is then played on that same position, so the words must be handled in
 * game order. The result is built once and shared by later callers.
 */
#include "eval_positions.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "eval_test_util.h"

namespace eval_test {
namespace {

// Zero doubles as "not a piece letter", which leaves a pawn move. Only capitals count, so the b in
// "bxc3" stays a file.
int piece_letter_type(char ch) {
  switch (ch) {
    case 'N': return KNIGHT;
    case 'B': return BISHOP;
    case 'R': return ROOK;
    case 'Q': return QUEEN;
    case 'K': return KING;
    default: return 0;
  }
}

Move promotion_flag(char ch) {
  switch (ch) {
    case 'Q': return FLAG_QUEEN;
    case 'N': return FLAG_KNIGHT;
    case 'B': return FLAG_BISHOP;
    case 'R': return FLAG_ROOK;
    default: return 0;
  }
}

// Finds the legal move a SAN token names; MOVE_NONE when none does.
Move match_san(Position& pos, std::string san) {
  // The suffixes must go first, because castling is compared as a whole word and the target square
  // is read from the last two characters.
  while (!san.empty() && (san.back() == '+' || san.back() == '#' || san.back() == '!' || san.back() == '?'))
    san.pop_back();
  MoveEntry list[256];
  MoveEntry* end = gen_captures(pos, pos.side, list, NO_SQUARE);
  end = gen_promotions(pos, pos.side, end, true);
  end = gen_seventh_pushes(pos, pos.side, end);
  end = gen_quiets(pos, pos.side, end, NO_SQUARE);
  bool castle_long = san == "O-O-O", castle_short = san == "O-O";

  int type = PAWN;
  Move promo = 0;
  size_t eq = san.find('=');
  if (eq != std::string::npos) {
    promo = eq + 1 < san.size() ? promotion_flag(san[eq + 1]) : 0;
    san = san.substr(0, eq);
  }
  if (!san.empty() && piece_letter_type(san[0])) {
    type = piece_letter_type(san[0]);
    san = san.substr(1);
  }
  std::string rest;
  for (char ch : san)
    if (ch != 'x') rest += ch;
  int to = -1, from_file = -1, from_rank = -1;
  if (!castle_long && !castle_short) {
    if (rest.size() < 2) return MOVE_NONE;
    // Squares count from a1 = 0 by rows of eight: "e4" gives 4 + 8 * 3 = 28.
    to = (rest[rest.size() - 2] - 'a') + 8 * (rest[rest.size() - 1] - '1');
    // Whatever precedes the target square narrows the origin: "Nbd7" arrives here as "bd7", so
    // from_file becomes 1.
    for (size_t i = 0; i + 2 < rest.size(); i++) {
      if (rest[i] >= 'a' && rest[i] <= 'h') from_file = rest[i] - 'a';
      if (rest[i] >= '1' && rest[i] <= '8') from_rank = rest[i] - '1';
    }
  }

  Move found = MOVE_NONE;
  for (MoveEntry* e = list; e < end; e++) {
    Move m = e->move;
    int from = move_from(m);
    int mover = piece_type(pos.board[from]);
    Move flags = move_flags(m);
    if (castle_long || castle_short) {
      if (mover != KING || flags != (castle_short ? FLAG_CASTLE_KING : FLAG_CASTLE_QUEEN)) continue;
    } else {
      if (mover != type || move_to(m) != to) continue;
      // A flagged king move is castling, which only the O-O forms may select.
      if (mover == KING && flags) continue;
      if (from_file >= 0 && (from & 7) != from_file) continue;
      if (from_rank >= 0 && (from >> 3) != from_rank) continue;
      // Promotions of one pawn to the same square differ only in their flag.
      if (mover == PAWN && (to < 8 || to >= 56) && flags != promo) continue;
    }
    // SAN omits the origin hint when the other candidate is pinned, so illegal moves must be
    // dropped here.
    if (!is_legal(pos, pos.side, m)) continue;
    found = m;
  }
  return found;
}

std::vector<std::string> replay_games(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  std::string line, movetext;
  auto thread = make_thread();
  EvalThread& t = *thread;
  char fen[128];

  auto play = [&](const std::string& text) {
    load(t, START_FEN);
    position_to_fen(t.position, fen, false);
    out.push_back(fen);
    std::istringstream words(text);
    std::string w;
    int depth = 0;
    while (words >> w) {
      if (w[0] == '{') depth++;
      if (depth) {
        if (w.back() == '}') depth--;
        continue;
      }
      if (std::isdigit(static_cast<unsigned char>(w[0]))) continue;  // move numbers and results
      if (w == "*") continue;
      Move m = match_san(t.position, w);
      // An unmatched word ends this game only; positions already stored stay in the list.
      if (m == MOVE_NONE) break;
      make_move(t.position, m);
      t.ply = 1;
      position_to_fen(t.position, fen, false);
      out.push_back(fen);
    }
  };

  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      // A tag line after moves marks the next game; further tags find the text empty.
      if (!movetext.empty()) play(movetext);
      movetext.clear();
      continue;
    }
    // The space keeps the last word of one line apart from the first of the next.
    movetext += " " + line;
  }
  // No tag line follows the last game, so it is played here.
  if (!movetext.empty()) play(movetext);
  return out;
}

}  // namespace

const std::vector<std::string>& sample_positions() {
  // If the file cannot be opened, the list is empty and stays so for the whole run.
  static const std::vector<std::string> positions = replay_games(std::string(ORVEX_TEST_DATA) + "/sample_games.pgn");
  return positions;
}

}  // namespace eval_test
