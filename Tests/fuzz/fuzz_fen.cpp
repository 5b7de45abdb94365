// libFuzzer target: arbitrary text as a FEN. The position must stay
// consistent, FEN output must fit its buffer, and the generated legal moves
// must make and unmake back to the same bytes, a few plies deep.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/attacks.h"
#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/perft.h"
#include "board/picker.h"
#include "board/tables.h"

static BoardThread* thread_record() {
  static BoardThread* t = [] {
    init_tables();
    generate_keys();
    auto* r = new BoardThread{};
    r->position.owner = r;
    return r;
  }();
  return t;
}

#define check(ok) check_at(ok, __LINE__)
static void check_at(bool ok, int line) {
  if (!ok) {
    std::fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
  }
}

static void check_position(const Position& p) {
  Bitboard all[2] = {0, 0};
  for (int s = 0; s < 64; s++) {
    int code = p.board[s];
    if (!code) continue;
    check(piece_type(code) >= 1 && piece_type(code) <= 6);
    check((p.pieces[piece_colour(code)][piece_type(code)] >> s) & 1);
    all[piece_colour(code)] |= Bitboard(1) << s;
  }
  check(p.board[64] == 0);
  check(p.pieces[0][0] == all[0] && p.pieces[1][0] == all[1]);
  check(p.ep_square <= 64 && p.side <= 1);
  Position copy = p;
  compute_keys(copy);
  check(copy.key == p.key && copy.pawn_key == p.pawn_key);
}

static void walk(BoardThread& t, int depth) {
  Position& p = t.position;
  MoveEntry* list = gen_all(p);
  MoveEntry moves[512];
  int n = 0;
  for (MoveEntry* e = list; e->move != MOVE_END && n < 512; e++) moves[n++] = *e;
  for (int i = 0; i < n; i++) {
    Move m = moves[i].move;
    if (!is_legal(p, p.side, m)) continue;
    // A legal move is also a valid table move, except that no stored move
    // may take a king (positions where the side to move can are illegal).
    check(is_valid_hash_move(p, m) || piece_type(p.board[move_to(m)]) == KING);
    Position before = p;
    make_move(p, m);
    check_position(p);
    if (depth > 1) walk(t, depth - 1);
    unmake_move(p);
    check(std::memcmp(&before, &p, sizeof p) == 0);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256) return 0;
  BoardThread& t = *thread_record();
  std::string text(reinterpret_cast<const char*>(data), size);
  set_fen(t.position, text.c_str());
  check_position(t.position);
  char out[128];
  position_to_fen(t.position, out, true);
  check(std::strlen(out) < 100);
  // Written FEN reads back to the same position.
  Position first = t.position;
  set_fen(t.position, out);
  check(std::memcmp(first.board, t.position.board, sizeof first.board) == 0);
  check(first.key == t.position.key);
  // Exchange values and classification on every square and move.
  for (int s = 0; s < 64; s++) see(t.position, t.position.side, 64, s);
  walk(t, 2);
  t.nodes = 0;
  perft(t, t.position.side, t.ply, 2);
  return 0;
}
