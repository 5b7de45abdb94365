/*
 * Reads a PGN stream one character at a time and turns each game with a known result into training
 * records or one compact game. convert_pgn splits the text into tags, moves and comments and hands
 * them to a GameReader, which replays the moves on the engine's shared game record. A position is
 * packed before its move is played and waits in a list, because the score arrives in the comment
 * after the move. finish_game then filters the list, fills in the result and writes. run_pgn2bin
 * starts the engine session first, since parsing and evaluating moves depend on it.
 */
#include "training/pgn2bin.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/notation.h"
#include "search/thread.h"
#include "tools/game_records.h"
#include "tools/tool_io.h"
#include "tools/training_data.h"
#include "training/engine_session.h"

static constexpr int MAX_GAME_MOVES = 800;  // the game record's history has room for more
// In centipawns: a score of 90.00 pawns or more, for either side, counts as a mate score.
static constexpr int MATE_BOUND = 9000;

int comment_score(const char* text, int* cp) {
  while (*text == ' ' || *text == '\n' || *text == '\t' || *text == '\r') ++text;
  int sign = 1;
  if (*text == '+' || *text == '-') sign = *text++ == '-' ? -1 : 1;
  if (*text == 'M' || *text == '#') return 2;
  // Requiring a digit here keeps strtod from accepting words such as "inf" or "nan" at the start
  // of an ordinary comment.
  if (!isdigit(static_cast<unsigned char>(*text))) return 0;
  char* end = nullptr;
  double pawns = strtod(text, &end);
  if (end == text) return 0;
  // Rounded, not truncated: 0.29 * 100 is slightly below 29 in binary and would become 28. For
  // "+0.35/6", strtod stops at the slash and the result is 35. The bound below also keeps the
  // value within int16_t, which the record needs.
  double v = std::nearbyint(sign * pawns * 100);
  if (std::fabs(v) >= MATE_BOUND) return 2;
  *cp = static_cast<int>(v);
  return 1;
}

namespace {

// A position waiting for its score and for the end of its game. The record is already complete
// except for the score and the result.
struct PendingMove {
  TrainingRecord rec;
  Move move;
  uint8_t side;
  uint8_t skip;   // 1 in check, 2 capture or promotion
  uint8_t score;  // 0 none yet, 1 scored, 2 mate
};

struct GameReader {
  FILE* out;
  PgnStats& stats;
  SearchThread& game;
  std::string fen;
  int white_result = 2;  // 2: no result
  bool in_movetext = false;
  bool bad = false;
  std::vector<PendingMove> moves;
  // Game output: the start position and a scratch board to encode on.
  bool games_out = false;
  TrainingRecord start{};
  std::unique_ptr<BoardThread> scratch;
  std::vector<uint8_t> bytes;

  GameReader(FILE* o, PgnStats& s, SearchThread& g, bool as_games) : out(o), stats(s), game(g), games_out(as_games) {
    // The position points back to its owner, so the board lives on the heap where its address
    // stays fixed.
    scratch = std::make_unique<BoardThread>();
    scratch->position.owner = scratch.get();
  }

  void start_game() {
    fen.clear();
    white_result = 2;
    in_movetext = false;
    bad = false;
    moves.clear();
  }

  void tag(const char* name, const char* value) {
    if (in_movetext) finish_game();
    if (!strcmp(name, "FEN")) fen = value;
    if (!strcmp(name, "Result")) {
      if (!strcmp(value, "1-0")) white_result = 1;
      else if (!strcmp(value, "0-1")) white_result = -1;
      else if (!strcmp(value, "1/2-1/2")) white_result = 0;
    }
  }

  // Runs at the first move, not at a tag, so the FEN tag may stand anywhere among the tags. A game
  // without moves is never counted.
  bool begin_movetext() {
    in_movetext = true;
    ++stats.games;
    set_fen(game.position, fen.empty() ? START_FEN : fen.c_str());
    game.history_count = 0;
    game.ply = 1;
    if (!position_is_sound(game.position)) bad = true;
    pack_training_record(game.position, 0, 0, 0, start);
    return !bad;
  }

  // A move that cannot be played marks the game bad and the rest of its moves are ignored; those
  // before it are kept.
  void move(char* text) {
    if (!in_movetext && !begin_movetext()) return;
    if (bad) return;
    Position& pos = game.position;
    Move m = 0;
    if (game.history_count >= MAX_GAME_MOVES || !parse_move(pos, text, &m)) {
      bad = true;
      return;
    }
    PendingMove p;
    p.move = m;
    p.side = pos.side;
    p.score = 0;
    p.skip = 0;
    int target = pos.board[move_to(m)];
    // A piece of the mover's own colour on the target square is no capture. The pawn tests add en
    // passant, where the target is empty, and promotion on either last rank.
    bool capture = (target && piece_colour(target) != pos.side) ||
                   (piece_type(pos.board[move_from(m)]) == PAWN &&
                    (move_to(m) == pos.ep_square || (move_to(m) >> 3) == 0 || (move_to(m) >> 3) == 7));
    if (in_check(pos, pos.side)) p.skip = 1;
    else if (capture) p.skip = 2;
    // Packed before make_move changes the board. Skipped positions never become records, so they
    // are not evaluated.
    pack_training_record(pos, 0, 0, p.skip ? 0 : static_score(), p.rec);
    moves.push_back(p);
    make_move(pos, m);
    game.game_history[game.history_count].move = 0;
    game.ply = 1;
  }

  void comment(const char* text) {
    // The first comment that holds a score wins; one without a score leaves 0, so a later comment
    // can still supply it.
    if (!in_movetext || moves.empty() || moves.back().score) return;
    int cp = 0;
    int kind = comment_score(text, &cp);
    moves.back().score = static_cast<uint8_t>(kind);
    if (kind == 1) moves.back().rec.ce = static_cast<int16_t>(cp);
  }

  // May be called twice for one game (result token, then next tag or end of input): start_game
  // clears in_movetext, so the second call writes nothing.
  void finish_game() {
    if (in_movetext) {
      if (bad) ++stats.bad_games;
      if (white_result != 2 && !(bad && moves.empty())) {
        ++stats.games_used;
        std::vector<TrainingRecord> recs;
        for (PendingMove& p : moves) {
          if (p.skip == 1) ++stats.in_check;
          else if (p.skip == 2) ++stats.tactical;
          else if (p.score == 2) ++stats.mate;
          else if (p.score == 0) ++stats.unscored;
          else {
            // The result is seen from the side to move: after 0-1, white_result is -1, and a Black
            // position gets -1 * -1 = 1, a win.
            int r = white_result * (p.side == WHITE ? 1 : -1);
            p.rec.result = static_cast<int16_t>(r * TRAINING_RESULT_WIN);
            recs.push_back(p.rec);
          }
        }
        if (games_out) write_game();
        else if (!write_training_records(out, recs.data(), recs.size())) bad_write = true;
        // Counts the positions fit for training in both formats, though a compact game holds every
        // move.
        stats.positions += static_cast<int64_t>(recs.size());
      }
    }
    start_game();
  }

  // The game as read (every move, scored where its comment gave a score),
  // in the compact game format.
  void write_game() {
    GameRecord g;
    g.standard_start = fen.empty();
    if (!g.standard_start) memcpy(g.start, &start, 34);
    g.white_result = white_result;
    for (const PendingMove& p : moves) {
      GameEntry e;
      e.move = p.move;
      e.scored = p.score == 1;
      e.score = e.scored ? p.rec.ce : 0;
      g.entries.push_back(e);
    }
    bytes.clear();
    if (encode_game(g, scratch->position, bytes)) {
      if (fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) bad_write = true;
    }
  }

  bool bad_write = false;
};

bool is_result_token(const char* t) {
  return !strcmp(t, "1-0") || !strcmp(t, "0-1") || !strcmp(t, "1/2-1/2") || !strcmp(t, "*");
}

bool is_move_number(const char* t) {
  const char* p = t;
  while (isdigit(static_cast<unsigned char>(*p))) ++p;
  if (p == t) return false;
  while (*p == '.') ++p;
  return *p == 0;
}

}  // namespace

bool convert_pgn(FILE* in, FILE* out, PgnStats& stats, bool as_games) {
  GameReader reader(out, stats, *game_record(), as_games);
  reader.start_game();
  char token[64], text[256];
  int tn = 0;
  int variation = 0;
  bool line_start = true;
  int c;
  auto flush_token = [&]() {
    if (tn == 0) return;
    token[tn] = 0;
    tn = 0;
    if (variation > 0 || token[0] == '$') return;
    // Tested before the digits are stripped below; otherwise "1-0" would lose its 1 and reach the
    // reader as a move.
    if (is_result_token(token)) {
      reader.finish_game();
      return;
    }
    // "12." and "12...", and a move glued to its number ("12.e4").
    char* t = token;
    if (isdigit(static_cast<unsigned char>(*t))) {
      if (is_move_number(t)) return;
      while (isdigit(static_cast<unsigned char>(*t))) ++t;
      while (*t == '.') ++t;
    }
    if (*t) reader.move(t);
  };

  while ((c = fgetc(in)) != EOF) {
    if (c == '\r') continue;
    // Only a bracket at the start of a line opens a tag. Overlong names and values are cut to
    // their buffers, and a backslash takes the next character literally.
    if (line_start && c == '[') {
      flush_token();
      // A tag: [Name "value"], read to the end of the line.
      char name[32], value[256];
      int nn = 0, vn = 0;
      bool quoted = false, closed = false;
      while ((c = fgetc(in)) != EOF && c != '\n') {
        if (!quoted && !closed) {
          if (c == '"') quoted = true;
          else if (c != ' ' && c != ']' && nn < 31) name[nn++] = static_cast<char>(c);
        } else if (quoted) {
          if (c == '\\') {
            int d = fgetc(in);
            if (d == EOF || d == '\n') break;
            if (vn < 255) value[vn++] = static_cast<char>(d);
          } else if (c == '"') {
            quoted = false;
            closed = true;
          } else if (vn < 255) {
            value[vn++] = static_cast<char>(c);
          }
        }
      }
      name[nn] = 0;
      value[vn] = 0;
      reader.tag(name, value);
      line_start = true;
      continue;
    }
    line_start = c == '\n';
    if (c == '{') {
      // Flushed first, so that a comment glued to its move ("e4{+0.35}") finds that move already
      // in the list.
      flush_token();
      int n = 0;
      while ((c = fgetc(in)) != EOF && c != '}')
        if (n < 255) text[n++] = static_cast<char>(c == '\n' ? ' ' : c);
      text[n] = 0;
      if (variation == 0) reader.comment(text);
      continue;
    }
    if (c == ';') {
      flush_token();
      while ((c = fgetc(in)) != EOF && c != '\n') {
      }
      line_start = true;
      continue;
    }
    if (c == '(' || c == ')') {
      flush_token();
      // Depth of nested variations; a stray closing bracket does not take it below zero.
      variation = c == '(' ? variation + 1 : (variation > 0 ? variation - 1 : 0);
      continue;
    }
    if (isspace(c)) {
      flush_token();
      continue;
    }
    if (tn < 63) token[tn++] = static_cast<char>(c);
  }
  // Input may end without a newline or a result token, so the last token and game are closed here.
  flush_token();
  reader.finish_game();
  return !reader.bad_write && fflush(out) == 0;
}

int run_pgn2bin(const std::string& pgn_path, const std::string& out_path) {
  if (pgn_path != "-" && same_file(pgn_path.c_str(), out_path.c_str())) {
    fprintf(stderr, "pgn2bin: %s is both the input and the output\n", out_path.c_str());
    return 1;
  }
  // Nothing is searched here, so the smallest hash is enough.
  if (!start_engine_session(1, nullptr)) return 1;
  FILE* in = pgn_path == "-" ? stdin : fopen(pgn_path.c_str(), "rb");
  if (!in) {
    fprintf(stderr, "cannot open %s\n", pgn_path.c_str());
    return 1;
  }
  // Written under a temporary name and renamed when whole: an interrupted
  // run leaves no half file for the trainer to read.
  WholeFile out;
  if (!out.open(out_path.c_str())) {
    fprintf(stderr, "cannot create %s\n", out_path.c_str());
    if (in != stdin) fclose(in);
    return 1;
  }
  PgnStats s;
  bool ok = convert_pgn(in, out.file(), s, is_game_file(out_path));
  if (in != stdin) fclose(in);
  // Committed only after every write and the flush succeeded, so a failed run does not replace an
  // existing output.
  ok = ok && out.commit();
  if (!ok) {
    fprintf(stderr, "writing %s failed (is the disk full?); nothing was written\n", out_path.c_str());
    return 1;
  }
  printf("%lld games (%lld with a result, %lld cut short by a bad start or move); %lld positions written to %s\n",
         static_cast<long long>(s.games), static_cast<long long>(s.games_used), static_cast<long long>(s.bad_games),
         static_cast<long long>(s.positions), out_path.c_str());
  printf("left out: %lld in check, %lld captures or promotions, %lld mate scores, %lld without a score\n",
         static_cast<long long>(s.in_check), static_cast<long long>(s.tactical), static_cast<long long>(s.mate),
         static_cast<long long>(s.unscored));
  return 0;
}
