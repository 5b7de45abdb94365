// Checks the book probe against a direct read of a Polyglot book file:
//   book_probe_check BOOK GAMES.pgn [DUMP ...]
// 1. Every position of every game in GAMES.pgn (from its FEN tag, if any):
//    the records our lookup lists (moves, weights, order) must equal those
//    a plain sequential read of the whole file holds for the position's key,
//    and every book move must decode to a legal move.
// 2. Each DUMP is the output of `polyglot dump-book -bin BOOK -color C`:
//    lines of book moves in SAN, the book's own moves marked with their
//    share ("e4{39%}"). Every marked move must be among our candidates for
//    the position (found by our key), with the same share to within 1%.
// Built by `make tools` into build/tools/; Scripts/compare/book_probe_check.sh
// runs it with the default book, games and polyglot dumps.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/tables.h"
#include "book/book.h"
#include "book/make_book.h"
#include "book/polyglot_key.h"
#include "core/settings.h"

namespace {

std::map<uint64_t, std::vector<BookEntry>> whole_book;

bool read_whole_book(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  unsigned char b[16];
  while (in.read(reinterpret_cast<char*>(b), 16)) {
    BookEntry e{};
    for (int i = 0; i < 8; ++i) e.key = (e.key << 8) | b[i];
    e.move = static_cast<uint16_t>((b[8] << 8) | b[9]);
    e.weight = static_cast<uint16_t>((b[10] << 8) | b[11]);
    whole_book[e.key].push_back(e);
  }
  return true;
}

struct Tally {
  long positions = 0, in_book = 0, records = 0, mismatches = 0, illegal = 0;
  long marked = 0, marked_missing = 0, share_off = 0, unreadable = 0;
  std::set<uint64_t> dump_positions;
};

void check_position(Position& pos, const char* book, Tally& t, const std::string& where) {
  BookEntry ours[MAX_BOOK_CANDIDATES];
  int n = book_lookup(pos, book, ours);
  t.positions++;
  auto it = whole_book.find(polyglot_key(pos));
  std::vector<BookEntry> direct;
  if (it != whole_book.end()) direct = it->second;
  if (direct.size() > MAX_BOOK_CANDIDATES) direct.resize(MAX_BOOK_CANDIDATES);
  bool same = n == static_cast<int>(direct.size());
  for (int i = 0; same && i < n; ++i) same = ours[i].move == direct[i].move && ours[i].weight == direct[i].weight;
  if (!same) {
    if (t.mismatches++ < 10) std::printf("mismatch at %s: ours %d records, file %zu\n", where.c_str(), n, direct.size());
    return;
  }
  if (n > 0) t.in_book++;
  t.records += n;
  for (int i = 0; i < n; ++i) {
    Move m = move_from_polyglot(pos, ours[i].move);
    if (!m || !is_valid_hash_move(pos, m) || !is_legal(pos, pos.side, m)) {
      if (t.illegal++ < 10) std::printf("illegal book move %04x at %s\n", ours[i].move, where.c_str());
    }
  }
}

void check_games(const char* book, const char* pgn, BoardThread& t, Tally& tally) {
  std::ifstream in(pgn);
  std::string line, text;
  int game = 0;
  auto play = [&](const std::string& fen, const std::string& moves) {
    set_fen(t.position, fen.c_str());
    game++;
    std::string clean;
    int depth = 0;
    for (char ch : moves) {
      if (ch == '{' || ch == '(') depth++;
      else if (ch == '}' || ch == ')') depth--;
      else if (depth == 0) clean += ch;
    }
    std::istringstream words(clean);
    int ply = 0;
    for (std::string w; words >> w;) {
      if (w.back() == '.' || w[0] == '$') continue;
      check_position(t.position, book, tally, "game " + std::to_string(game) + " ply " + std::to_string(ply));
      Move m;
      if (!read_pgn_move(t.position, w.c_str(), &m)) break;
      make_move(t.position, m);
      if (t.history_count > 400) break;
      ply++;
    }
  };
  std::string fen = START_FEN, moves;
  bool in_moves = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("[", 0) == 0) {
      if (in_moves) {
        play(fen, moves);
        moves.clear();
        fen = START_FEN;
        in_moves = false;
      }
      if (line.rfind("[FEN \"", 0) == 0) fen = line.substr(6, line.find('"', 6) - 6);
    } else {
      in_moves = in_moves || !line.empty();
      moves += line + " ";
    }
  }
  if (in_moves) play(fen, moves);
}

void check_dump(const char* book, const char* dump, BoardThread& t, Tally& tally) {
  std::ifstream in(dump);
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(": ");
    if (colon == std::string::npos || line.rfind("Dump", 0) == 0) continue;
    set_fen(t.position, START_FEN);
    std::istringstream words(line.substr(colon + 2));
    for (std::string w; words >> w;) {
      if (w[0] == '{') break;  // "{trans: ...}": the line continues elsewhere
      if (w.back() == '.') continue;
      int share = -1;
      size_t brace = w.find('{');
      if (brace != std::string::npos) {
        share = std::atoi(w.c_str() + brace + 1);
        w.resize(brace);
      }
      Move m;
      if (!read_pgn_move(t.position, w.c_str(), &m)) {
        if (tally.unreadable++ < 10) std::printf("unreadable %s in: %s\n", w.c_str(), line.c_str());
        break;
      }
      if (share >= 0) {
        tally.marked++;
        tally.dump_positions.insert(polyglot_key(t.position));
        BookEntry ours[MAX_BOOK_CANDIDATES];
        int n = book_lookup(t.position, book, ours);
        long sum = 0, weight = -1;
        for (int i = 0; i < n; ++i) {
          sum += ours[i].weight;
          if (move_from_polyglot(t.position, ours[i].move) == m) weight = ours[i].weight;
        }
        if (weight < 0) {
          if (tally.marked_missing++ < 10) std::printf("%s not among our candidates in: %s\n", w.c_str(), line.c_str());
        } else if (sum > 0) {
          double ours_share = 100.0 * static_cast<double>(weight) / static_cast<double>(sum);
          if (ours_share < share - 1.0 || ours_share > share + 1.0) {
            if (tally.share_off++ < 10) std::printf("%s: share %d%%, ours %.1f%%\n", w.c_str(), share, ours_share);
          }
        }
      }
      make_move(t.position, m);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s BOOK GAMES.pgn [DUMP ...]\n", argv[0]);
    return 2;
  }
  init_tables();
  generate_keys();
  options.uci_mode = 1;
  if (!read_whole_book(argv[1])) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  auto* t = new BoardThread{};
  t->position.owner = t;
  Tally tally;
  check_games(argv[1], argv[2], *t, tally);
  std::printf("games: %ld positions, %ld in the book with %ld records; %ld mismatches, %ld illegal book moves\n",
              tally.positions, tally.in_book, tally.records, tally.mismatches, tally.illegal);
  for (int i = 3; i < argc; ++i) check_dump(argv[1], argv[i], *t, tally);
  if (argc > 3)
    std::printf("dump lines: %ld book moves checked in %zu distinct positions; %ld not among our candidates, "
                "%ld shares off, %ld unreadable\n",
                tally.marked, tally.dump_positions.size(), tally.marked_missing, tally.share_off, tally.unreadable);
  bool ok = !tally.mismatches && !tally.illegal && !tally.marked_missing && !tally.share_off && !tally.unreadable;
  std::printf("%s\n", ok ? "all agree" : "DIFFERENCES");
  return ok ? 0 : 1;
}
