/*
 * Turns PGN text into the line formats of the four scan modes. scan_pgn opens the files and passes
 * each input line to PgnScanner, which sends tag lines to tag_line and other lines to movetext.
 * Moves and the evaluations from their comments collect in moves_ until the next tag line or
 * finish() flushes them through game_to_epd. That function replays the game on a position shared
 * by all games and writes each line before making the move. Since the flush uses fen_ and result_,
 * it must run before a new tag changes them.
 */
#include "tools/pgn_scan.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/notation.h"
#include "core/settings.h"
#include "search/thread.h"
#include "tools/tool_io.h"

// The lower bound is -32767 rather than -32768, so a clamped value can be negated and still fit in
// 16 bits; comment_evaluation negates after clamping.
static int clamp16(long long v) {
  if (v > 32767) return 32767;
  if (v < -32767) return -32767;
  return static_cast<int>(v);
}

// 100 x a decimal number, truncated toward zero, read exactly from its
// digits ("0.29" gives 29, where 0.29 * 100 in floating point gives 28.99..).
static long long centipawns(const char* p) {
  while (*p == ' ') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long v = 0;
  // Digits stop being added once v reaches 1000000, so v stays at or below 9999999 and the later
  // multiplication cannot overflow. The loop still walks over the remaining digits to reach the
  // decimal point.
  for (; *p >= '0' && *p <= '9'; ++p)
    if (v < 1000000) v = v * 10 + (*p - '0');
  v *= 100;
  if (*p == '.') {
    ++p;
    if (*p >= '0' && *p <= '9') {
      // The first decimal counts tenths and the second hundredths, so "0.3" gives 30 and "0.299"
      // gives 29; further decimals are not read.
      v += 10 * (*p++ - '0');
      if (*p >= '0' && *p <= '9') v += *p - '0';
    }
  }
  return negative ? -v : v;
}

int comment_evaluation(const char* comment, bool white_move, bool convention, int* value) {
  *value = 0;
  // This test comes first, so a comment with "book" anywhere in it is a known 0 even when it also
  // holds a score.
  if (std::strstr(comment, "book")) return EVAL_KNOWN;
  if (const char* e = std::strstr(comment, "eval ")) {
    const char* p = e + 5;
    if (!*p) return EVAL_UNREADABLE;
    // The integer ends at a comma or at anything else that is not a digit.
    int v = clamp16(read_clamped_int(p, 1000000));
    *value = white_move ? v : -v;
    return EVAL_KNOWN;
  }
  const char* slash = std::strchr(comment, '/');
  if (!slash) return EVAL_UNREADABLE;
  // The score is the text between the preceding space and the first slash: "x +0.35/14 2s" gives
  // the token "+0.35".
  const char* start = slash;
  while (start > comment && start[-1] != ' ') --start;
  std::string token(start, slash);
  if (token.size() < 3) return EVAL_UNREADABLE;
  // A slash score keeps its sign unless the convention is set; then it is negated after black
  // moves, so "+0.50/12" after a black move becomes -50.
  int v;
  if (token.find("-M") != std::string::npos) v = -9000;
  else if (token.find("+M") != std::string::npos) v = 9000;
  else v = clamp16(centipawns(token.c_str()));
  *value = convention && !white_move ? -v : v;
  return EVAL_KNOWN;
}

// The full-move number of a FEN (its sixth field), 1 when it has none.
static int fen_move_number(const char* fen) {
  // Skips five fields. A FEN with fewer fields leaves p at the terminator, where the number reads
  // as 0 and the function falls back to 1.
  const char* p = fen;
  for (int field = 0; field < 5 && *p; ++field) {
    while (*p && *p != ' ') ++p;
    while (*p == ' ') ++p;
  }
  int n = static_cast<int>(read_clamped_int(p, 100000));
  return n > 0 ? n : 1;
}

static bool known(const ScannedMove& m) { return m.state == EVAL_KNOWN; }

// A move that does not parse ends the replay, but the lines already written stay in the output and
// in the returned count.
int game_to_epd(FILE* out, FILE* side, const ScannedMove* moves, int count, const char* fen, int mode, int result,
                Position& pos) {
  set_fen(pos, fen && fen[0] ? fen : START_FEN);
  if (!position_is_sound(pos)) return 0;
  if (count > PGN_MAX_MOVES) count = PGN_MAX_MOVES;
  int first_number = fen && fen[0] ? fen_move_number(fen) : 1;
  int first_side = pos.side;
  int lines = 0;
  bool reply = false;  // the previous move was marked as a mistake
  int last = count;
  if (mode == 2) {
    // Mode 2 leaves out the last four half-moves, so a game of four or fewer gives no lines.
    if (count <= 4) return 0;
    last = count - 4;
  } else if (mode == 3 && last > 251) {
    last = 251;
  }
  char fen_plus[128], fen_only[128];
  for (int i = 0; i < last; ++i) {
    const ScannedMove& sm = moves[i];
    char text[MOVE_TEXT_SIZE];
    // The text is copied and terminated here, so parse_move gets a bounded string whatever the
    // caller stored.
    std::memcpy(text, sm.text, MOVE_TEXT_SIZE);
    text[MOVE_TEXT_SIZE - 1] = 0;
    Move move;
    if (!parse_move(pos, text, &move)) break;
    const int side_to_move = pos.side;
    switch (mode) {
      case 1: {
        position_to_fen(pos, fen_plus, true);
        char comment[512] = "";
        size_t len = 0;
        // Appends only what fits, keeping one byte for the terminator: the comment holds at most
        // 511 characters and longer text is cut.
        auto add = [&](const char* s) {
          size_t n = std::strlen(s);
          if (len + n >= sizeof(comment)) n = sizeof(comment) - 1 - len;
          std::memcpy(comment + len, s, n);
          len += n;
          comment[len] = 0;
        };
        if (known(sm) && sm.eval >= -9999) {
          char v[32];
          // The listing shows pawns from white's view, while eval is the mover's: -35 with black
          // to move prints as 0.35.
          std::snprintf(v, sizeof(v), "%6.2f", (side_to_move == WHITE ? sm.eval : -sm.eval) / 100.0);
          add(v);
        }
        char mark[200];
        // The previous half-move was marked as a mistake, so this move is recorded as the best
        // answer to it. The flag is cleared before the test below, which may set it again for this
        // same move.
        if (reply) {
          std::snprintf(mark, sizeof(mark), "%s bm %s;", fen_plus, sm.text);
          add(" ! ");
          add(mark);
          if (side) std::fprintf(side, "%s\n", mark);
          reply = false;
        }
        // The bounds on i keep every index used here inside the game: i is at least 12 and i + 7
        // at most count - 4. The offsets are odd, so all four evaluations belong to the opponent
        // of the side moving now.
        if (i > 11 && i < count - 10 && known(moves[i - 1]) && known(moves[i + 1]) && known(moves[i + 3]) &&
            known(moves[i + 7])) {
          int d = moves[i - 1].eval, e = moves[i + 7].eval;
          int f = std::abs(d) / 10;
          // The move is a mistake when the opponent's evaluation jumps and stays up. With d = 40,
          // f is 4: the evaluations at i + 1 and i + 3 must exceed 74 and the one at i + 7 must
          // exceed 94.
          if (d >= -999 && d <= 249 && e >= -999 && moves[i + 1].eval > d + f + 30 && moves[i + 3].eval > d + f + 30 &&
              e > d + f + 50) {
            std::snprintf(mark, sizeof(mark), "%s am %s;", fen_plus, sm.text);
            add(" ? ");
            add(mark);
            reply = true;
          }
        }
        char prefix[16];
        // Only white moves carry a number. A game starting with black to move at number 10 has its
        // first white move at i = 1, giving 10 + (1 + 1) / 2 = 11.
        if (side_to_move == WHITE)
          std::snprintf(prefix, sizeof(prefix), "%3d. ", first_number + (i + (first_side == BLACK)) / 2);
        else
          std::snprintf(prefix, sizeof(prefix), "     ");
        std::fprintf(out, "%s %-6s  {%s}\n", prefix, sm.text, comment);
        ++lines;
        break;
      }
      case 2:
        // A zero evaluation in the first 20 half-moves is left out, which also drops "book" moves,
        // as these read as 0.
        if ((i >= 20 || sm.eval != 0) && i < 280 && pos.rule50 <= 40 && known(sm) && sm.eval >= -19999 &&
            sm.eval <= 19999) {
          // r starts as white's result and is flipped for black, so it has the same point of view
          // as the evaluation beside it: after a white win, black's positions get 0.
          double r = result == 0 ? 1.0 : result == 1 ? 0.0 : 0.5;
          if (side_to_move == BLACK) r = 1 - r;
          position_to_fen(pos, fen_only, false);
          std::fprintf(out, "%s ce %d; gr %0.1f;\n", fen_only, sm.eval, r);
          ++lines;
        }
        break;
      case 3:
        if (known(sm) && !in_check(pos, side_to_move)) {
          position_to_fen(pos, fen_plus, true);
          std::fprintf(out, "%s bm %s; ce %d;\n", fen_plus, sm.text, sm.eval);
          ++lines;
        }
        break;
      case 4:
        if (known(sm) && pos.phase_material[WHITE] == 5 && pos.phase_material[BLACK] == 5 &&
            __builtin_popcountll(pos.pieces[WHITE][PAWN] | pos.pieces[BLACK][PAWN]) == 1) {
          // Comparing result with side_to_move relies on white being 0 and black 1, the same codes
          // result uses for the winner.
          double r = result == 2 ? 0.5 : result == side_to_move ? 1.0 : 0.0;
          position_to_fen(pos, fen_plus, true);
          std::fprintf(out, "%s bm %s; ce %d; tune %0.5f;\n", fen_plus, sm.text, sm.eval, r);
          ++lines;
        }
        break;
      default:
        break;
    }
    // The move is made after the output, so each line describes the position in which its move was
    // chosen. In mode 3 a position scored beyond 500 is therefore still written before the game is
    // left.
    make_move(pos, move);
    // Mode 3 follows a game only while it is balanced and evaluated.
    if (mode == 3 && (!known(sm) || std::abs(sm.eval) > 500)) break;
  }
  if (mode == 1) std::fputc('\n', out);
  return lines;
}

PgnScanner::PgnScanner(int mode, FILE* out, FILE* side, Position& pos)
    : mode_(mode), out_(out), side_(side), pos_(pos) {
  clear_moves();
}

// The entry at count_ is kept in the no-comment state, here and in movetext, so a stored move
// without a comment needs no further marking. That is why moves_ has one entry more than
// PGN_MAX_MOVES.
void PgnScanner::clear_moves() {
  count_ = 0;
  full_ = false;
  moves_[0] = ScannedMove{{0}, -30000, EVAL_NO_COMMENT};
}

// Runs on every tag line; after the first one of a game count_ is 0, so the game is written once.
void PgnScanner::flush_game() {
  if (count_ > 0) positions += game_to_epd(out_, side_, moves_, count_, fen_.c_str(), mode_, result_, pos_);
  clear_moves();
}

static bool starts_with(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

void PgnScanner::tag_line(const char* line) {
  flush_game();
  // A tag line always begins a new part of the game: a comment left open by
  // the movetext before it ends here.
  in_comment_ = false;
  comment_.clear();
  if (mode_ == 1) {
    std::fprintf(out_, "%s\n", line);
    if (starts_with(line, "[Round ")) std::fprintf(out_, "[Tag \"game_%d\"]\n", games);
  }
  // skip_ lasts until the next Event tag. Event and White both clear the FEN, so a FEN tag counts
  // only when it comes after them.
  if (starts_with(line, "[Event ")) {
    fen_.clear();
    result_ = 2;
    skip_ = false;
  } else if (starts_with(line, "[White ")) {
    fen_.clear();
  } else if (starts_with(line, "[Black ")) {
  } else if (starts_with(line, "[Result ")) {
    result_ = std::strstr(line, "1-0") ? 0 : std::strstr(line, "0-1") ? 1 : 2;
    if (!skip_) {
      ++games;
      if (games % 100 == 0) std::printf("game %d\n", games);
    }
  } else if (starts_with(line, "[FEN ")) {
    const char* open = std::strchr(line, '"');
    const char* close = open ? std::strchr(open + 1, '"') : nullptr;
    if (open && close) fen_.assign(open + 1, static_cast<size_t>(close - open - 1));
    else fen_.clear();
    if (fen_.size() > 120) fen_.resize(120);
  } else if (starts_with(line, "[Site ")) {
    if (std::strstr(line, "fcp-tourney")) convention_ = true;
  } else if (std::strstr(line, "unterminated") || std::strstr(line, "time forfeit") || std::strstr(line, "abandoned")) {
    // Once skip_ is set, feed_line drops the movetext, so no moves collect and the flush writes
    // nothing.
    skip_ = true;
  }
}

// The side to move of the game's first position, so that the comment after
// the n-th stored move is known to follow a white or a black move.
bool PgnScanner::white_moved_last() const {
  bool black_starts = false;
  size_t space = fen_.find(' ');
  if (space != std::string::npos && space + 1 < fen_.size()) black_starts = fen_[space + 1] == 'b';
  // With white starting, one stored move means white moved last; with black starting, one stored
  // move means black did.
  return ((count_ & 1) == 1) != black_starts;
}

static bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static bool ends_move(char c) { return c == ' ' || c == '\t' || c == '{' || c == '(' || c == ')'; }

// A move starts at a letter, so move numbers, dots and results such as "1-0" are passed over:
// "12.Nf3" yields "Nf3".
void PgnScanner::movetext(const char* line, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    char c = line[i];
    if (in_comment_) {
      if (c == '}') {
        in_comment_ = false;
        // comment_ is emptied when a move is stored, not here, so a second comment after the same
        // move is appended to the first and the joined text is evaluated again.
        if (count_ > 0) {
          int value;
          ScannedMove& m = moves_[count_ - 1];
          m.state = static_cast<uint8_t>(comment_evaluation(comment_.c_str(), white_moved_last(), convention_, &value));
          m.eval = static_cast<int16_t>(value);
        }
      } else if (comment_.size() < MAX_COMMENT) {
        comment_ += c;
      }
      continue;
    }
    if (c == '{') {
      in_comment_ = true;
    } else if (is_letter(c)) {
      size_t j = i;
      while (j < length && !ends_move(line[j])) ++j;
      if (count_ >= PGN_MAX_MOVES) {
        full_ = true;
        return;
      }
      ScannedMove& m = moves_[count_];
      size_t n = j - i < MOVE_TEXT_SIZE - 1 ? j - i : MOVE_TEXT_SIZE - 1;
      std::memset(m.text, 0, MOVE_TEXT_SIZE);
      std::memcpy(m.text, line + i, n);
      ++count_;
      moves_[count_] = ScannedMove{{0}, -30000, EVAL_NO_COMMENT};
      comment_.clear();
      i = j - 1;  // the character that ended the move is looked at next
    }
  }
}

void PgnScanner::feed_line(const std::string& text) {
  const char* line = text.c_str();
  size_t length = std::strlen(line);
  // A line starting with "[%" is a command inside a wrapped comment, not a tag, and goes on to
  // movetext.
  if (length > 0 && line[0] == '[' && line[1] != '%') {
    tag_line(line);
    return;
  }
  if (skip_ || full_ || length == 0) return;
  movetext(line, length);
  // The line break inside a comment becomes a space: "{eval" followed by "35}" reads as "eval 35".
  if (in_comment_ && comment_.size() < MAX_COMMENT) comment_ += ' ';
}

// The last game has no tag line after it, so it is written only by this call.
void PgnScanner::finish() {
  flush_game();
  std::fputc('\n', out_);
}

PgnScanSummary scan_pgn(int mode) {
  PgnScanSummary sum{0, 0, false, false};
  const char* in_name = options.pgn_file;
  const char* out_name = tool_file_name(options.output_file, "tmp.epd");
  const char* side_name = tool_file_name(tool_files.side_file, "tmpX.epd");
  bool with_side = mode == 1;
  if (same_file(in_name, out_name) ||
      (with_side && (same_file(in_name, side_name) || same_file(out_name, side_name)))) {
    std::printf("%s: the input and an output are the same file, nothing done\n", in_name);
    return sum;
  }
  LineReader in;
  WholeFile out, side;
  if (!in.open(in_name)) {
    std::printf("can't open %s: %s\n", in_name, std::strerror(errno));
    return sum;
  }
  if (!out.open(out_name)) {
    std::printf("can't create %s: %s\n", out_name, out.error());
    return sum;
  }
  if (with_side && !side.open(side_name)) {
    std::printf("can't create %s: %s\n", side_name, side.error());
    return sum;
  }
  sum.ran = true;
  uint8_t log = options.Log;
  // Logging is off during the replays and restored after finish(), which still replays the last
  // game.
  options.Log = 0;
  PgnScanner scanner(mode, out.file(), with_side ? side.file() : nullptr, game_record()->position);
  while (in.next()) scanner.feed_line(in.line);
  if (in.stopped) std::printf("%s\n", in.stop_message(in_name).c_str());
  bool read_failed = in.failed();
  if (read_failed) std::printf("can't read %s after line %lld\n", in_name, in.number);
  scanner.finish();
  options.Log = log;
  sum.ok = !read_failed;
  // After a read error neither output is committed. Otherwise the two commits are independent: the
  // main file may be written although the side file fails, and ok is then false.
  if (read_failed) {
    out.discard();
    side.discard();
  } else {
    if (!out.commit()) {
      std::printf("can't write %s: %s\n", out_name, out.error());
      sum.ok = false;
    }
    if (with_side && !side.commit()) {
      std::printf("can't write %s: %s\n", side_name, side.error());
      sum.ok = false;
    }
  }
  sum.games = scanner.games;
  sum.positions = scanner.positions;
  std::printf("games= %d, positions= %d\n", sum.games, sum.positions);
  return sum;
}
