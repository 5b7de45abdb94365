// Fast self-play of the engine into a PGN file, for speed tests of PGN
// readers such as book building:
//   selfplay_pgn FIRST COUNT NODES OUT.pgn
// Game i (FIRST <= i < FIRST + COUNT) starts with 8 random legal half-moves
// drawn from seed i (each opening position used once within one run), then
// the engine plays both sides at NODES nodes per move (500 is quick), one
// thread, 1 MB hash cleared before each game. Games end by mate, stalemate,
// threefold repetition, the fifty-move rule, insufficient material, 400
// half-moves, or adjudication as tournament runners do it: a side ahead by
// 700 cp or more for 10 half-moves in a row wins; after move 40 a score
// within 10 cp for 16 half-moves is a draw. Output is standard PGN: the
// seven tag roster plus PlyCount, SAN moves, "{book}" on the opening moves
// and "{+0.35/6 0.001s}" (mover's score, depth, time) on engine moves.
// Built by `make tools` into build/tools/; Scripts/data/selfplay_pgn.sh runs
// it in parallel.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/tables.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "eval/evaluate.h"
#include "eval/params.h"
#include "platform/clock.h"
#include "search/root.h"
#include "search/thread.h"
#include "search/time.h"
#include "search/tt.h"

namespace {

SearchThread* game;
std::FILE* out;
std::unordered_set<uint64_t> seen;  // opening positions used so far

std::vector<Move> legal_moves(Position& pos) {
  std::vector<Move> out;
  BoardThread* t = pos.owner;
  t->ply = 1;
  for (MoveEntry* e = gen_all(pos); e->move != MOVE_END; ++e)
    if (e->move && is_legal(pos, pos.side, e->move)) out.push_back(e->move);
  return out;
}

std::string square(int sq) { return std::string(1, static_cast<char>('a' + (sq & 7))) + static_cast<char>('1' + (sq >> 3)); }

// SAN with disambiguation among the legal moves and the check or mate mark.
std::string san(Position& pos, Move m) {
  int from = move_from(m), to = move_to(m);
  int type = piece_type(pos.board[from]);
  Move flags = move_flags(m);
  std::string s;
  if (type == KING && flags) {
    s = flags == FLAG_CASTLE_KING ? "O-O" : "O-O-O";
  } else if (type == PAWN) {
    bool capture = (from & 7) != (to & 7);
    if (capture) s = std::string(1, static_cast<char>('a' + (from & 7))) + "x";
    s += square(to);
    if (flags) s += flags == FLAG_KNIGHT ? "=N" : flags == FLAG_BISHOP ? "=B" : flags == FLAG_ROOK ? "=R" : "=Q";
  } else {
    s = std::string(1, " PNBRQK"[type]);
    bool other = false, same_file = false, same_rank = false;
    for (Move o : legal_moves(pos)) {
      if (o == m || move_to(o) != to || piece_type(pos.board[move_from(o)]) != type) continue;
      if (type == KING && move_flags(o)) continue;
      other = true;
      same_file |= (move_from(o) & 7) == (from & 7);
      same_rank |= (move_from(o) >> 3) == (from >> 3);
    }
    if (other) {
      if (!same_file) s += static_cast<char>('a' + (from & 7));
      else if (!same_rank) s += static_cast<char>('1' + (from >> 3));
      else s += square(from);
    }
    if (pos.board[to]) s += "x";
    s += square(to);
  }
  make_move(pos, m);
  if (in_check(pos, pos.side)) s += legal_moves(pos).empty() ? "#" : "+";
  unmake_move(pos);
  return s;
}

bool insufficient_material(const Position& pos) {
  for (int c = WHITE; c <= BLACK; ++c)
    if (pos.pieces[c][PAWN] | pos.pieces[c][ROOK] | pos.pieces[c][QUEEN]) return false;
  int minors = 0;
  for (int c = WHITE; c <= BLACK; ++c) minors += popcount(pos.pieces[c][KNIGHT] | pos.pieces[c][BISHOP]);
  return minors <= 1;
}

uint32_t next_random(uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

struct Played {
  Move move;
  std::string comment;
};

void play_game(long index, int nodes) {
  Position& pos = game->position;
  // The opening: 8 random legal half-moves, not yet over, seen for no
  // earlier index (the retries of an index draw on from its own seed).
  uint32_t rng = static_cast<uint32_t>(index * 2654435761u + 12345u);
  std::vector<Played> moves;
  for (;;) {
    set_fen(pos, START_FEN);
    moves.clear();
    bool ok = true;
    for (int i = 0; i < 8 && ok; ++i) {
      auto legal = legal_moves(pos);
      if (legal.empty()) ok = false;
      else {
        Move m = legal[next_random(rng) % legal.size()];
        moves.push_back({m, "book"});
        make_move(pos, m);
      }
    }
    if (ok && !legal_moves(pos).empty() && seen.insert(pos.key).second) break;
  }
  tt_clear();
  // Replay the opening on a fresh game record so the history is clean.
  set_fen(pos, START_FEN);
  std::vector<std::string> words;
  for (auto& p : moves) {
    words.push_back(san(pos, p.move) + " {book}");
    make_move(pos, p.move);
  }
  const char* result = "1/2-1/2";
  int winning_run = 0, winning_side = 0, drawn_run = 0;
  for (;;) {
    auto legal = legal_moves(pos);
    if (legal.empty()) {
      result = in_check(pos, pos.side) ? (pos.side == WHITE ? "0-1" : "1-0") : "1/2-1/2";
      break;
    }
    if (pos.rule50 >= 100 || is_draw(pos, 0) || insufficient_material(pos) || game->history_count >= 400) break;
    options.node_limit = static_cast<uint64_t>(nodes);
    PrepareSearch();
    if (prepare_thread(0) != 0) std::exit(2);
    RestartClock();
    control.stop.store(0, std::memory_order_relaxed);
    set_state(STATE_BENCH);
    double t0 = platform::now_seconds();
    search_root(0);
    double secs = platform::now_seconds() - t0;
    set_state(0);
    Move best = control.pv[1];
    if (!best) best = legal[0];
    int score = control.score.load(std::memory_order_relaxed);
    int depth = control.completed_depth.load(std::memory_order_relaxed);
    char comment[64];
    if (std::abs(score) >= 9800)
      std::snprintf(comment, sizeof comment, "{%sM%d/%d %.3fs}", score > 0 ? "+" : "-", (10000 - std::abs(score) + 1) / 2,
                    depth, secs);
    else
      std::snprintf(comment, sizeof comment, "{%+.2f/%d %.3fs}", score / 100.0, depth, secs);
    words.push_back(san(pos, best) + " " + comment);
    int white_score = pos.side == WHITE ? score : -score;
    make_move(pos, best);
    if (std::abs(white_score) >= 700) {
      int side = white_score > 0 ? 1 : -1;
      winning_run = side == winning_side ? winning_run + 1 : 1;
      winning_side = side;
    } else {
      winning_run = 0;
    }
    drawn_run = std::abs(white_score) <= 10 ? drawn_run + 1 : 0;
    if (winning_run >= 10) {
      result = winning_side > 0 ? "1-0" : "0-1";
      break;
    }
    if (game->history_count >= 80 && drawn_run >= 16) break;
  }
  std::fprintf(out, "[Event \"selfplay\"]\n[Site \"?\"]\n[Date \"????.??.??\"]\n[Round \"%ld\"]\n[White \"orvex\"]\n"
              "[Black \"orvex\"]\n[Result \"%s\"]\n[PlyCount \"%d\"]\n\n",
              index + 1, result, game->history_count);
  // Move text wrapped at 79 characters, move numbers before White's moves.
  std::string line;
  auto put = [&](const std::string& w) {
    if (!line.empty() && line.size() + 1 + w.size() > 79) {
      std::fprintf(out, "%s\n", line.c_str());
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += w;
  };
  for (size_t i = 0; i < words.size(); ++i) {
    if (i % 2 == 0) put(std::to_string(i / 2 + 1) + ".");
    // Split the word so that comments wrap like other words.
    size_t space = 0;
    std::string w = words[i];
    while ((space = w.find(' ')) != std::string::npos) {
      put(w.substr(0, space));
      w = w.substr(space + 1);
    }
    put(w);
  }
  put(result);
  std::fprintf(out, "%s\n\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s FIRST COUNT NODES OUT.pgn\n", argv[0]);
    return 2;
  }
  long first = std::atol(argv[1]), count = std::atol(argv[2]);
  int nodes = std::atoi(argv[3]);
  out = std::fopen(argv[4], "w");
  if (!out) return 2;
  init_tables();
  build_kpk_table();
  set_default_options(options);
  options.Hash = 1;
  options.Threads = 1;
  options.noise = 99999.0f;
  options.level_time = 1000.0f;
  options.level_moves = 1;
  reset_search_control();
  control.tt_enabled = 1;
  init_eval_params();
  game = allocate_game_record();
  if (!game) return 1;
  eval_game_record = game;
  game->thread_index = GAME_RECORD_SLOT;
  tt_allocate();
  for (long i = first; i < first + count; ++i) play_game(i, nodes);
  return std::fclose(out) == 0 ? 0 : 1;
}
