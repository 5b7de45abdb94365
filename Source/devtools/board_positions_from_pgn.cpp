// Replays the games of a PGN file with the engine's own move parser and
// prints every N-th position as a FEN (default every 4th half-move), e.g.
//   build/tools/board_positions_from_pgn Tests/data/sample_games.pgn 4 > Tests/data/board_positions.fen
// Built by `make tools`.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/notation.h"
#include "board/tables.h"
#include "core/settings.h"

// Gathers movetext until a line starting with '[' shows that the game before it is complete, then
// hands the text to play_game. Each game restarts the one shared board at START_FEN and is played
// word by word until a result mark, an unreadable move or the end of the text. FENs go to standard
// output and the summary to standard error, so redirected output holds positions only.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.pgn [EVERY]\n", argv[0]);
    return 2;
  }
  int every = argc > 2 ? std::atoi(argv[2]) : 4;
  // atoi yields 0 for text that is not a number, and 0 would make the modulo below divide by zero.
  if (every < 1) every = 1;
  init_tables();
  generate_keys();
  options.uci_mode = 0;
  auto* t = new BoardThread{};
  t->position.owner = t;
  std::ifstream in(argv[1]);
  std::string line, movetext;
  int games = 0, printed = 0, failed = 0;
  auto play_game = [&](const std::string& text) {
    set_fen(t->position, START_FEN);
    std::string clean;
    int depth = 0;
    for (char ch : text) {  // drop comments and variations
      if (ch == '{' || ch == '(') depth++;
      else if (ch == '}' || ch == ')') depth--;
      else if (depth == 0) clean += ch;
    }
    std::istringstream words(clean);
    std::string w;
    int ply = 0;
    while (words >> w) {
      if (w == "1-0" || w == "0-1" || w == "1/2-1/2" || w == "*") break;
      size_t dot = w.find_last_of('.');
      // Cuts off the move number: "12.e4" becomes "e4", while "12." becomes empty and is skipped.
      if (dot != std::string::npos) w = w.substr(dot + 1);
      if (w.empty() || w[0] == '$') continue;
      char buf[32];
      std::snprintf(buf, sizeof buf, "%s", w.c_str());
      if (char* mark = std::strpbrk(buf, "#!?")) *mark = 0;
      Move m;
      if (!parse_move(t->position, buf, &m)) {
        if (std::getenv("SHOW_FAILED")) std::fprintf(stderr, "game %d: cannot read %s\n", games + 1, buf);
        failed++;
        break;
      }
      make_move(t->position, m);
      t->ply = 1;
      // With every at 4, a game of 10 half-moves prints the positions after half-moves 4 and 8.
      if (++ply % every == 0) {
        char fen[128];
        position_to_fen(t->position, fen, false);
        std::printf("%s\n", fen);
        printed++;
      }
    }
    games++;
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      if (!movetext.empty()) play_game(movetext);
      movetext.clear();
      continue;
    }
    movetext += line + " ";
  }
  // No tag line follows the last game, so it is played here.
  if (!movetext.empty()) play_game(movetext);
  std::fprintf(stderr, "%d games, %d positions, %d games stopped at an unreadable move\n", games, printed, failed);
  return 0;
}
