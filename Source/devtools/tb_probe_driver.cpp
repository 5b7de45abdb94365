// Command-line driver for the tablebase prober, used by the scripts of
// Scripts/compare (tb_vs_stockfish.py, tb_speed.py) and Scripts/match
// (tb_openings.cjs, tb_match_report.cjs) and for quick checks by hand;
// `make tools` builds it into build/tools/.
//
//   tb_probe_driver PATH gen TABLE COUNT SEED
//       random legal positions of one table (either colour orientation,
//       either side to move), one line each:
//       FEN | wdl | dtz | root-wdl | root-move | legal captures
//       wdl -2..2 and dtz signed, or "fail"; root-wdl 0..4 or -1.
//       About a third of the positions of tables with pawns of both colours
//       carry an en-passant square that a pawn can take; fifty-move counters
//       are spread over 0..100 with weight near the limits.
//   tb_probe_driver PATH probe
//       reads FENs from standard input and prints the same lines.
//   tb_probe_driver PATH speed FILE SECONDS
//       warm probes per second over the FENs of FILE: WDL, then DTZ.
//   tb_probe_driver PATH mapcost
//       the time to map and parse each file on its first use, right after a
//       fresh initialisation, and the total.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/notation.h"
#include "board/tables.h"
#include "core/settings.h"
#include "tablebase/tbchess.h"
#include "tablebase/tbdecode.h"
#include "tablebase/tbfiles.h"
#include "tablebase/tbprobe.h"

static BoardThread thread_record;

static Position& position() {
  Position& pos = thread_record.position;
  pos.owner = &thread_record;
  return pos;
}

// The engine's FEN reader ignores the half-move clock (a game's counter
// comes from its moves); the driver takes it from the fifth field.
static void set_position(Position& pos, const char* fen) {
  set_fen(pos, fen);
  const char* p = fen;
  for (int field = 0; field < 4 && p; ++field) {
    p = strchr(p, ' ');
    if (p) ++p;
  }
  int rule50 = p ? atoi(p) : 0;
  pos.rule50 = static_cast<uint8_t>(rule50 < 0 ? 0 : rule50 > 255 ? 255 : rule50);
}

static void print_result(const char* fen) {
  Position& pos = position();
  set_position(pos, fen);
  std::string line = fen;
  TBPosition tp;
  bool sound = position_is_sound(pos) && tb_position_from(pos, pos.rule50, &tp);
  int success = 0;
  int wdl = sound && !pos.castle_rights ? probe_wdl(tp, &success) : 0;
  line += success ? " | " + std::to_string(wdl) : std::string(" | fail");
  int dtz = 0;
  bool dtz_ok = sound && probe_position_dtz(pos, &dtz);
  line += dtz_ok ? " | " + std::to_string(dtz) : std::string(" | fail");
  Move move = 0;
  int distance = 0;
  int root = sound ? root_probe(pos, &move, &distance) : -1;
  char text[16] = "-";
  if (move) move_to_coord(pos, pos.side, move, text);
  line += " | " + std::to_string(root) + " | " + text;
  // Legal captures of the side to move (en passant included).
  int captures = 0;
  if (sound) {
    TBMove list[TB_MAX_MOVES];
    TBMove* end = tb_gen_captures(tp, list);
    TBPosition child;
    for (TBMove* m = list; m < end; ++m) captures += tb_do_move(tp, *m, &child);
  }
  line += " | " + std::to_string(captures);
  puts(line.c_str());
}

static bool parse_table_name(const char* name, int counts[2][7]) {
  memset(counts, 0, sizeof(int) * 14);
  int colour = -1;
  for (const char* c = name; *c; ++c) {
    const char* letters = "PNBRQK";
    if (*c == 'v') {
      colour = 1;
      continue;
    }
    const char* at = strchr(letters, *c);
    if (!at) return false;
    if (*c == 'K' && colour < 0) colour = 0;
    counts[colour][at - letters + 1]++;
  }
  return colour == 1;
}

static std::string make_fen(const char board[64], int white_to_move, int ep, int rule50) {
  char placement[72];
  placement_field(board, placement);
  std::string fen = placement;
  fen += white_to_move ? " w - " : " b - ";
  if (ep >= 0) {
    fen += static_cast<char>('a' + (ep & 7));
    fen += static_cast<char>('1' + (ep >> 3));
  } else {
    fen += '-';
  }
  // Appended piece by piece: g++ 12 warns (wrongly) about " " + to_string.
  fen += ' ';
  fen += std::to_string(rule50);
  fen += " 1";
  return fen;
}

static void generate(const char* table, int count, unsigned seed) {
  int counts[2][7];
  if (!parse_table_name(table, counts)) {
    fprintf(stderr, "bad table name %s\n", table);
    exit(2);
  }
  std::mt19937 rng(seed);
  auto rnd = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* letters = " PNBRQK";
  bool both_pawns = counts[0][1] && counts[1][1];
  int made = 0;
  for (int attempt = 0; made < count && attempt < count * 20000; ++attempt) {
    bool swap = rnd(2);
    char board[64] = {};
    bool ok = true;
    for (int c = 0; c < 2 && ok; ++c) {
      int colour = swap ? 1 - c : c;
      for (int t = 1; t <= 6; ++t) {
        for (int i = 0; i < counts[c][t]; ++i) {
          int sq, tries = 0;
          do {
            sq = t == 1 ? 8 + rnd(48) : rnd(64);
          } while (board[sq] && ++tries < 100);
          if (board[sq]) {
            ok = false;
            break;
          }
          board[sq] = colour == 0 ? letters[t] : static_cast<char>(letters[t] + 32);
        }
      }
    }
    if (!ok) continue;
    int white_to_move = rnd(2);
    int ep = -1;
    bool want_ep = both_pawns && made % 3 == 0;
    if (want_ep) {
      // A pawn of the side not to move on its fourth rank that just made a
      // double step, with a pawn of the side to move beside it.
      char mover = white_to_move ? 'P' : 'p', pushed = white_to_move ? 'p' : 'P';
      int rank = white_to_move ? 4 : 3, step = white_to_move ? 8 : -8;
      std::vector<int> targets;
      for (int f = 0; f < 8; ++f) {
        int sq = 8 * rank + f;
        if (board[sq] != pushed || board[sq + step] || board[sq + 2 * step]) continue;
        bool beside = (f > 0 && board[sq - 1] == mover) || (f < 7 && board[sq + 1] == mover);
        if (beside) targets.push_back(sq + step);
      }
      if (targets.empty()) continue;
      ep = targets[rnd(static_cast<int>(targets.size()))];
    }
    int kind = rnd(10);
    int rule50 = ep >= 0 ? 0 : kind < 4 ? 0 : kind < 7 ? rnd(90) : 90 + rnd(11);
    std::string fen = make_fen(board, white_to_move, ep, rule50);
    Position& pos = position();
    set_position(pos, fen.c_str());
    if (!position_is_sound(pos)) continue;
    // With an en-passant square the side to move cannot be in check: the
    // double step gave no check from elsewhere in reachable positions.
    if (ep >= 0 && (pos.ep_square != ep || in_check(pos, pos.side))) continue;
    print_result(fen.c_str());
    ++made;
  }
}

static void speed(const char* file, double seconds) {
  std::vector<std::string> fens;
  FILE* f = fopen(file, "r");
  if (!f) {
    fprintf(stderr, "cannot open %s\n", file);
    exit(2);
  }
  char line[256];
  while (fgets(line, sizeof(line), f)) {
    line[strcspn(line, "|\r\n")] = 0;
    if (line[0]) fens.push_back(line);
  }
  fclose(f);
  std::vector<TBPosition> positions;
  for (const std::string& fen : fens) {
    Position& pos = position();
    set_position(pos, fen.c_str());
    TBPosition tp;
    if (!pos.castle_rights && position_is_sound(pos) && tb_position_from(pos, pos.rule50, &tp)) positions.push_back(tp);
  }
  if (positions.empty()) return;
  for (int kind = 0; kind < 2; ++kind) {
    // Warm-up: map every file and touch the data once.
    int success;
    for (const TBPosition& p : positions) kind ? probe_dtz(p, &success) : probe_wdl(p, &success);
    auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    uint64_t probes = 0;
    long checksum = 0;
    while (elapsed < seconds) {
      for (const TBPosition& p : positions) checksum += kind ? probe_dtz(p, &success) : probe_wdl(p, &success);
      probes += positions.size();
      elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    printf("%s probes: %llu in %.2f s = %.0f per second (%zu positions, checksum %ld)\n", kind ? "DTZ" : "WDL",
           static_cast<unsigned long long>(probes), elapsed, static_cast<double>(probes) / elapsed, positions.size(),
           checksum);
  }
}

static void map_cost(const char* folder) {
  std::vector<std::string> names;
  for (const auto& file : std::filesystem::directory_iterator(folder))
    if (file.path().extension() == ".rtbw") names.push_back(file.path().stem().string());
  std::sort(names.begin(), names.end());
  double total = 0, worst = 0;
  int files = 0;
  std::string worst_name;
  auto init_start = std::chrono::steady_clock::now();
  tb_init();
  double init_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - init_start).count();
  for (const std::string& name : names) {
    tb_init();  // nothing mapped
    TableShape shape;
    if (!tb_shape_from_name(name.c_str(), &shape)) continue;
    TBEntry* e = tb_find(tb_material_key(shape.counts));
    if (!e) continue;
    for (int kind : {TB_WDL, TB_DTZ}) {
      if (kind == TB_DTZ && !e->has_dtz) continue;
      auto start = std::chrono::steady_clock::now();
      bool ok = tb_map(*e, kind);
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      const char* ext = kind == TB_WDL ? ".rtbw" : ".rtbz";
      printf("%-8s%s %10zu bytes %8.3f ms%s\n", name.c_str(), ext, e->mapping[kind].size, ms, ok ? "" : " FAILED");
      total += ms;
      ++files;
      if (ms > worst) {
        worst = ms;
        worst_name = name + ext;
      }
    }
  }
  printf("%d files: total %.2f ms, mean %.3f ms, largest %.3f ms (%s); initialisation (finding the files) %.2f ms\n",
         files, total, total / files, worst, worst_name.c_str(), init_ms);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s PATH gen TABLE COUNT SEED | PATH probe | PATH speed FILE SECONDS | PATH mapcost\n",
            argv[0]);
    return 2;
  }
  init_tables();
  generate_keys();
  set_default_options(options);
  copy_field(options.SyzygyPath, PATH_FIELD, argv[1]);
  tb_init();  // its summary line starts with "info string"; readers skip it
  if (!strcmp(argv[2], "gen") && argc >= 6) {
    generate(argv[3], atoi(argv[4]), static_cast<unsigned>(atoi(argv[5])));
  } else if (!strcmp(argv[2], "probe")) {
    char line[256];
    while (fgets(line, sizeof(line), stdin)) {
      line[strcspn(line, "\r\n")] = 0;
      if (line[0]) print_result(line);
    }
  } else if (!strcmp(argv[2], "mapcost")) {
    map_cost(argv[1]);
  } else if (!strcmp(argv[2], "speed") && argc >= 5) {
    speed(argv[3], atof(argv[4]));
  } else {
    fprintf(stderr, "unknown command\n");
    return 2;
  }
  return 0;
}
