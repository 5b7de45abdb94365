/*
 * Interprets the lines a person types at the console and carries them out on one shared game
 * record, the search thread that game_record() returns. HandleConsoleLine splits a line into words
 * and dispatches on the first; a word that matches no command is tried as a move. Most commands
 * finish here, while mv, go, an and self write their limits and flags and then set the state to
 * STATE_GO to ask for a search. While the state is not 0, just quit and `.` are obeyed. Undo,
 * replay, jump, load and save share the history array, in which a zero move ends the line.
 */
#include "protocol/console.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "board/attacks.h"
#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/perft.h"
#include "board/tables.h"
#include "book/book.h"
#include "core/output.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "eval/trace.h"
#include "protocol/cmdline.h"
#include "protocol/input_poll.h"
#include "protocol/options.h"
#include "protocol/uci.h"
#include "search/params.h"
#include "search/pv.h"
#include "search/root.h"
#include "search/thread.h"
#include "search/time.h"
#include "search/tt.h"
#include "tools/tool_io.h"

// The size includes the terminator, so a word keeps at most 127 characters. `set level` reads up
// to words[4], so MAX_WORDS must stay above that.
static constexpr int WORD_SIZE = 128;
static constexpr int MAX_WORDS = 10;

// Squares count from a1 = 0 along the ranks to h8 = 63: for 28, 28 % 8 = 4 gives 'e' and 28 / 8 =
// 3 gives '4', so the name is e4. A number outside the board gives "--". The buffer needs room for
// three characters.
void square_name(int square, char* out) {
  if (square < 0 || square > 63) {
    out[0] = '-';
    out[1] = '-';
  } else {
    out[0] = static_cast<char>('a' + square % 8);
    out[1] = static_cast<char>('1' + square / 8);
  }
  out[2] = 0;
}

// Works in place: the write pointer never overtakes the read pointer, so the line can only keep
// its length or shrink. A tab becomes a space so that it still separates words. The character is
// tested as unsigned, because bytes from 0x80 up would be negative in a signed char and would be
// dropped.
void strip_control_characters(char* line) {
  char* out = line;
  for (const char* in = line; *in; ++in) {
    unsigned char c = static_cast<unsigned char>(*in);
    if (c == '\t') *out++ = ' ';
    else if (c >= 0x20 && c != 0x7F) *out++ = *in;
  }
  *out = 0;
}

void print_console_greeting() {
  OutputLine("Type a move (e4, Nf3, O-O, e7e8q) to play it, mv to let the engine move, help for all commands.");
}

// Until the person has asked the engine for a move once, a typed move is
// followed by a reminder that the engine answers only on `mv`.
static bool engine_move_asked = false;

static SearchThread& game() { return *game_record(); }
static Position& game_pos() { return game().position; }

static void show_board() { print_board(game_pos()); }

// Callers write their options and control flags before calling this, since the state change is
// what asks for the search.
static void request_search() {
  root_search_moves.count = 0;  // the console searches every move
  set_state(STATE_GO);
}

static void set_game_fen(const char* fen) { set_game_position(fen); }

// The evaluation breakdown behind `ev`, with the last move first.
static void ev_command() {
  SearchThread& g = game();
  // An empty history has no last move, and index history_count - 1 would fall before the array.
  // The number comes from the plies played: after two plies White is to move and (2 + 1) / 2 = 1
  // gives "1...", after three (3 + 1) / 2 = 2 gives "2.".
  if (g.history_count > 0) {
    Move last = g.game_history[g.history_count - 1].move;
    char from[3], to[3];
    square_name(move_from(last), from);
    square_name(move_to(last), to);
    printf("last move was ");
    // White moved last when Black is to move now.
    if (g.position.side == BLACK)
      printf("%d. %s%s\n", (g.history_count + 1) / 2, from, to);
    else
      printf("%d... %s%s\n", (g.history_count + 1) / 2, from, to);
  }
  eval_trace(g, 1);
}

static void bd_command() {
  if (options.debug) ev_command();
  show_board();
}

// Writes the SAN of a move into a buffer of 16 characters. SAN depends on the position the move is
// played from, so this must run before make_move.
static void move_text(Move move, char* out) {
  char coord[16], san[16], san_file[16], san_square[16];
  move_to_san(game_pos(), move, coord, san, san_file, san_square);
  copy_field(out, 16, san);
}

// Takes back every move of the game; the history keeps them for replay.
static void take_back_all() {
  while (game().history_count > 0) unmake_move(game_pos());
}

// Plays the entry just past the current end of the game, which is a move taken back earlier.
// Returns false at the end of the line (a zero move), when the record is full, or when the entry
// does not fit the position, so a loop over it stops by itself.
static bool replay_next() {
  SearchThread& g = game();
  if (g.history_count >= MAX_GAME_PLIES) return false;
  Move next = g.game_history[g.history_count].move;
  if (!next || !is_valid_hash_move(g.position, next) || !is_legal(g.position, g.position.side, next)) return false;
  make_move(g.position, next);
  return true;
}

// Largest text file `load` and `get` read through: a database of games or
// positions is far smaller; a device or pipe that never ends is not one.
static constexpr uint64_t LOAD_FILE_LIMIT = uint64_t(256) << 20;

// Looks in test.epd for the first line containing the text and sets the game to it. Lines starting
// with a space or a semicolon are passed over. With no text given, strstr matches the first line
// that is not passed over.
static void get_command(const char* id) {
  auto reader = std::make_unique<LineReader>();
  LineReader& in = *reader;
  if (!in.open("test.epd")) {
    OutputLine("get");
    show_board();
    return;
  }
  in.limit_bytes(LOAD_FILE_LIMIT);
  char wanted[80];
  // The precision of 78 keeps the text and its terminator inside the 80 bytes.
  snprintf(wanted, sizeof(wanted), "%.78s", id);
  char found[1024] = "";
  while (in.next()) {
    const char* line = in.line.c_str();
    if (line[0] == ' ' || line[0] == ';') continue;
    if (strstr(line, wanted)) {
      copy_field(found, sizeof(found), line);
      break;
    }
  }
  if (in.stopped) OutputLine(in.stop_message("test.epd").c_str());
  OutputLine(found);
  // When nothing was found the buffer is still empty, and the length test keeps such a text from
  // replacing the position.
  if (strlen(found) > 8) set_game_fen(found);
  show_board();
  tt_clear();
}

// Shows the line stored in the hash table by playing it on the game position, because each move's
// SAN needs the position before it. All moves made are taken back before the board is printed.
static void pv_command() {
  Position& pos = game_pos();
  Move line[MAX_DEPTH_ENTRIES + 2] = {};
  // The walk makes its moves on the game record: keep room for them.
  if (game().history_count < MAX_GAME_PLIES) pv_from_tt(pos, 0, line);
  char text[2048] = "";
  size_t used = 0;
  // Counts just the moves really made, so that the loop after the walk takes back exactly as many,
  // whichever test ended it.
  int made = 0;
  for (int i = 0; i < 77 && line[i]; ++i) {
    // A table entry may not belong to this position, so each move is checked against the board
    // before it is named or made.
    if (!is_valid_hash_move(pos, line[i]) || !is_legal(pos, pos.side, line[i])) break;
    char san[16];
    move_text(line[i], san);
    int n = snprintf(text + used, sizeof(text) - used, "%s ", san);
    // snprintf returns the length it wanted to write, so a value reaching the end of the buffer
    // means the move was cut. Leaving before `used` grows keeps the next offset in range.
    if (n < 0 || used + static_cast<size_t>(n) >= sizeof(text)) break;
    used += static_cast<size_t>(n);
    make_move(pos, line[i]);
    ++made;
  }
  while (made-- > 0) unmake_move(pos);
  printf("PV: %s\n\n", text);
  show_board();
}

static void perft_command(const char* arg) {
  int depth = atoi(arg);
  // Clamped to 0..20. Depth 0 skips the walk and reports the single leaf that is the position
  // itself.
  if (depth < 0) depth = 0;
  if (depth > 20) depth = 20;
  SearchThread& g = game();
  RestartClock();
  double leaves = 1;
  if (depth > 0) {
    // The count borrows the game thread's node counter and ply; the ply is put back afterwards,
    // while the counter keeps the perft total.
    int16_t ply = g.ply;
    g.nodes.store(0, std::memory_order_relaxed);
    g.ply = 1;
    perft(g, g.position.side, 1, depth);
    leaves = static_cast<double>(g.nodes.load(std::memory_order_relaxed));
    g.ply = ply;
  }
  double elapsed = ReadElapsed();
  // The added 0.001 keeps the division defined when the elapsed time reads as zero.
  OutputLinef("visited %0.0f nodes in %0.3f seconds, nps= %0.0f", leaves, elapsed, leaves / (elapsed + 0.001));
}

// What capturing the piece on `square` wins for the side that attacks it.
static int swap_value(const Position& pos, int square) {
  int piece = pos.board[square];
  int owner = piece_colour(piece);
  int attacker_side = owner ^ 1;
  // Index 0 of each side's piece sets is used here as the set of all its pieces; captures are
  // simulated by removing bits from this copy, so the position itself is untouched.
  Bitboard occupancy = pos.pieces[WHITE][0] | pos.pieces[BLACK][0];
  int attacker = least_attacker(pos, square, attacker_side, occupancy);
  if (attacker == NO_SQUARE) return 0;
  // A king has no exchange value, so an attacked one is reported as 9999.
  if (piece_type(piece) == KING) return 9999;
  // With the first attacker gone from the occupancy, a slider standing behind it can join in when
  // the recapture is looked up.
  Bitboard after = occupancy & ~square_bit(attacker);
  int recapture = least_attacker_occ(pos, square, owner, after);
  int regain = 0;
  int attacker_type = piece_type(pos.board[attacker]);
  if (recapture == NO_SQUARE) {
    regain = 0;
  } else if (attacker_type == KING) {
    // A king may not capture a defended piece. The large regain pushes the result below zero, and
    // the last line turns that into 0.
    regain = 9999;
  } else {
    // The owner has recaptured: see_gain gives what the attacking side wins by taking that
    // recapturing piece, with both earlier capturers removed from the occupancy.
    int back = see_gain(pos, attacker_side, square, piece_type(pos.board[recapture]),
                        after & ~square_bit(recapture));
    // What the owner gets back is the first attacker's value less that further loss. For example,
    // an attacker worth 300 with a further loss of 100 leaves a regain of 200.
    regain = see_value[attacker_type] - back;
    // The owner need not recapture at a loss, so the regain is never negative.
    if (regain < 0) regain = 0;
  }
  int value = see_value[piece_type(piece)] - regain;
  // The attacker need not start a losing exchange either. A piece worth 100 with a regain of 200
  // gives -100, reported as 0.
  return value > 0 ? value : 0;
}

static void swap_command() {
  const Position& pos = game_pos();
  for (int sq = 0; sq < 64; ++sq) {
    int piece = pos.board[sq];
    if (!piece) continue;
    // Pieces of both sides are listed, but just those the other side attacks.
    if (!is_attacked(pos, sq, piece_colour(piece) ^ 1)) continue;
    char name[3];
    square_name(sq, name);
    printf("sq= %s, swap1= %4d\n", name, swap_value(pos, sq));
  }
}

// Reads a PGN game into the game record: without a tag the first game, with
// one the game in whose lines the tag first occurs. A file that cannot be
// read leaves the game as it was; an empty one starts a fresh game.
static void load_command(const char* file, const char* tag) {
  if (tag[0])
    printf("loading %s, tag %s\n", file, tag);
  else
    printf("loading %s\n", file);
  auto reader = std::make_unique<LineReader>();
  LineReader& in = *reader;
  if (!in.open(file)) {
    OutputLinef("can't open %s", file);
    control.clock[WHITE] = control.clock[BLACK] = options.level_time;
    return;
  }
  // The limit ends the reading of a file that never ends; `stopped` then leads to a message
  // further down, and the lines read so far are still used.
  in.limit_bytes(LOAD_FILE_LIMIT);
  // The chosen game's lines, up to 64 KB.
  static constexpr size_t GAME_TEXT_LIMIT = 65536;
  std::string game_text;
  bool chosen = false;
  bool in_game = false;
  while (in.next()) {
    const std::string& line = in.line;
    // Each Event header starts the buffer afresh, so it holds one game at a time. Without a tag
    // the first header chooses the game at once, and the next header ends the reading.
    if (line.find("[Event ") != std::string::npos) {
      if (chosen) break;  // the chosen game has ended
      in_game = true;
      game_text.clear();
      if (!tag[0]) chosen = true;
    }
    if (!in_game) in_game = true;  // text before the first header
    // The tag may appear in any line of a game, the headers and moves included. Lines before it
    // are already in the buffer, so the chosen game is complete from its Event line on.
    if (tag[0] && !chosen && line.find(tag) != std::string::npos) chosen = true;
    // The 2 leaves room for the newline and a terminator. A line that does not fit is left out
    // whole, so no move is cut in half.
    if (game_text.size() + line.size() + 2 < GAME_TEXT_LIMIT) {
      game_text += line;
      game_text += '\n';
    }
  }
  // Just a failure before the first line counts as unreadable. After a later failure the command
  // goes on with the lines it has.
  bool unreadable = in.failed() && in.number == 0;
  if (in.stopped) OutputLine(in.stop_message(file).c_str());
  in.close();
  if (unreadable) {
    OutputLinef("can't read %s", file);
    control.clock[WHITE] = control.clock[BLACK] = options.level_time;
    return;
  }

  // The current game is replaced only now, after the file has been read. A FEN header met below
  // replaces this start position.
  set_game_fen(START_FEN);
  // Kept outside the loop over lines because a brace comment may run across several of them.
  bool in_comment = false;
  bool done = false;
  auto finish_game = [&]() {
    // Plays the buffered game text.
    char* save = nullptr;
    // strtok_r cuts game_text in place, so the buffer can be played once.
    for (char* l = strtok_r(game_text.data(), "\n", &save); l && !done; l = strtok_r(nullptr, "\n", &save)) {
      const char* fen = strstr(l, "[FEN ");
      if (fen) {
        const char* q1 = strchr(fen, '"');
        const char* q2 = q1 ? strchr(q1 + 1, '"') : nullptr;
        if (q1 && q2) {
          char text[256];
          size_t n = static_cast<size_t>(q2 - q1 - 1);
          // A longer FEN is cut to 255 characters to leave room for its terminator.
          if (n > 255) n = 255;
          memcpy(text, q1 + 1, n);
          text[n] = 0;
          set_game_fen(text);
        }
        continue;
      }
      if (l[0] == '[' && !in_comment) continue;
      char* p = l;
      while (*p && !done) {
        if (in_comment) {
          char* close = strchr(p, '}');
          if (!close) break;
          in_comment = false;
          p = close + 1;
          continue;
        }
        while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
        if (!*p) break;
        if (*p == '{') {
          in_comment = true;
          ++p;
          continue;
        }
        char word[128];
        int n = 0;
        while (p[n] && p[n] != ' ' && p[n] != '\t' && p[n] != '\r' && p[n] != '{') ++n;
        int keep = n < 127 ? n : 127;
        memcpy(word, p, static_cast<size_t>(keep));
        word[keep] = 0;
        // The full length is skipped even if just 127 characters were copied; otherwise the rest
        // of a long word would be read as another move.
        p += n;
        char* letter = word;
        while (*letter && !((*letter >= 'a' && *letter <= 'z') || (*letter >= 'A' && *letter <= 'Z'))) ++letter;
        // Move numbers stuck to a move are skipped up to its first letter, so "12.Nf3" becomes
        // "Nf3". Words without a letter, such as "12.", "$5", "1-0" or "*", are passed over.
        if (!*letter) continue;
        char move_word[33];
        copy_field(move_word, sizeof(move_word), letter);
        char shown[33];
        // The message prints this separate copy, so it does not depend on what parse_move leaves
        // in the buffer it is given.
        copy_field(shown, sizeof(shown), move_word);
        Move move = 0;
        if (game().history_count >= MAX_GAME_PLIES || parse_move(game_pos(), move_word, &move) != 1) {
          OutputLinef("can't parse move '%s'", shown);
          // The first word that is no move ends the loading; the moves played before it stay on
          // the board.
          done = true;
          break;
        }
        make_move(game_pos(), move);
      }
    }
  };
  // A tag that occurs nowhere plays nothing and leaves the start position. A file without headers
  // is still played when no tag was given.
  if (chosen || !tag[0]) finish_game();
  // Ends the line here, so that `]` and jump cannot go on into moves of an earlier game.
  game().game_history[game().history_count].move = 0;
  show_board();
  control.clock[WHITE] = control.clock[BLACK] = options.level_time;
}

// The result the game position shows: mate, stalemate, a draw by the
// fifty-move rule or repetition, or "*" while the game goes on.
static const char* game_result() {
  Position& pos = game_pos();
  SearchThread& g = game();
  // The ply is set to 1 for the move generation and put back afterwards, so the record is left as
  // it was.
  int16_t ply = g.ply;
  g.ply = 1;
  bool any = false;
  for (MoveEntry* e = gen_all(pos); e->move != MOVE_END && !any; ++e)
    any = e->move && is_legal(pos, pos.side, e->move);
  g.ply = ply;
  // Tested before the draw rules, so a mate counts even when the fifty-move counter is full. The
  // side to move is the one that is mated, hence "0-1" when it is White.
  if (!any) return in_check(pos, pos.side) ? (pos.side == WHITE ? "0-1" : "1-0") : "1/2-1/2";
  // rule50 counts half-moves: 100 of them are fifty moves by each side.
  if (pos.rule50 >= 100 || is_draw(pos, 0)) return "1/2-1/2";
  return "*";
}

// The game as PGN: the tag roster with the result, SetUp and FEN (all six
// fields) when the game did not start from the start position, and the
// moves in SAN numbered from the set-up position's move number.
static std::string game_pgn() {
  SearchThread& g = game();
  // The count and the result belong to the final position, so both are taken before the moves are
  // taken back. The loop below replays that many moves and so restores the game.
  int count = g.history_count;
  const char* result = game_result();
  take_back_all();
  std::string text =
      "[Event \"Unknown\"]\n[Site \"?\"]\n[Date \"????.??.??\"]\n[Round \"?\"]\n[White \"?\"]\n[Black \"?\"]\n";
  text += std::string("[Result \"") + result + "\"]\n";
  char start[128];
  position_to_fen(g.position, start, true);
  // START_FEN lacks the two move counters, so they are added before it is compared with the
  // six-field text.
  if (strcmp(start, (std::string(START_FEN) + " 0 1").c_str()) != 0)
    text += std::string("[SetUp \"1\"]\n[FEN \"") + start + "\"]\n";
  text += '\n';
  const int first_number = full_move_number(g.position);
  const int first_black = g.position.side == BLACK ? 1 : 0;
  int column = 0;
  auto put = [&](const char* word) {
    int n = static_cast<int>(strlen(word));
    // A word goes on a new line if it and the space before it would pass column 79.
    if (column && column + 1 + n > 79) {
      text += '\n';
      column = 0;
    } else if (column) {
      text += ' ';
      ++column;
    }
    text += word;
    column += n;
  };
  for (int i = 0; i < count; ++i) {
    Move m = g.game_history[g.history_count].move;
    char coord[16], san[16], san_file[16], san_square[16];
    move_to_san(g.position, m, coord, san, san_file, san_square);
    // Castling is written the standard way (O-O), not as typed (o-o).
    const char* move = (move_flags(m) && piece_type(g.position.board[move_from(m)]) == KING) ? san_file : san;
    char number[16];
    // From a position with Black to move at move 12, i = 0 gives 12 + 1 / 2 = 12, written "12...",
    // and i = 1 gives 12 + 2 / 2 = 13, written "13.". Later Black moves get no number.
    int move_number = first_number + (i + first_black) / 2;
    if (g.position.side == WHITE) {
      snprintf(number, sizeof(number), "%d.", move_number);
      put(number);
    } else if (i == 0) {
      snprintf(number, sizeof(number), "%d...", move_number);
      put(number);
    }
    put(move);
    make_move(g.position, m);
  }
  put(result);
  text += "\n\n";
  return text;
}

// Appends the game to a PGN file (tmp.pgn unless named). The file is
// written whole under a temporary name beside it and then renamed, so a
// full disk or a failed write leaves the previous file as it was; the
// outcome is reported either way.
static void save_command(const char* file) {
  namespace fs = std::filesystem;
  const char* name = file[0] ? file : "tmp.pgn";
  std::error_code ec;
  // Through a link the file it leads to is the one that grows.
  fs::path target = name;
  fs::file_status status = fs::status(target, ec);
  if (fs::exists(status)) {
    if (!fs::is_regular_file(status)) {
      OutputLinef("can't save the game to %s: not a regular file", name);
      return;
    }
    // When the link cannot be resolved the name is used as given.
    fs::path resolved = fs::canonical(target, ec);
    if (!ec) target = resolved;
  }
  WholeFile out;
  if (!out.open(target.c_str())) {
    OutputLinef("can't save the game to %s: can't create a file in its folder (%s)", name, strerror(errno));
    return;
  }
  // The games already in the file come first, copied as they are.
  if (fs::exists(status)) {
    FILE* in = fopen(target.c_str(), "rb");
    if (!in) {
      OutputLinef("can't save the game to %s: can't read the file (%s)", name, strerror(errno));
      return;
    }
    char buffer[1 << 16];
    size_t n;
    bool copied = true;
    while (copied && (n = fread(buffer, 1, sizeof(buffer), in)) > 0) copied = fwrite(buffer, 1, n, out.file()) == n;
    bool read_failed = ferror(in) != 0;
    // Saved before fclose, which may change errno, so the message gives the cause of the failed
    // read or write.
    int error = errno;
    fclose(in);
    if (read_failed || !copied) {
      OutputLinef("can't save the game to %s: %s failed (%s); the file is left as it was", name,
                  read_failed ? "reading the file" : "writing", strerror(error));
      return;
    }
  }
  const std::string pgn = game_pgn();
  // Only a successful commit puts the new text in place, so a short write must return before
  // reaching it.
  if (fwrite(pgn.data(), 1, pgn.size(), out.file()) != pgn.size() || !out.commit()) {
    OutputLinef("can't save the game to %s: writing failed (%s); the file is left as it was", name,
                errno ? strerror(errno) : "unknown error");
    return;
  }
  OutputLinef("game saved to %s", name);
}

// The candidates of both books for the game position, each probe followed
// by an empty line; a book that cannot be read or has nothing for the
// position says so, and so does the command when no book is set.
static void book_command() {
  const char* books[2] = {options.OwnBook_File, options.OwnBook2_File};
  // Two empty names mean no book at all; with just one set, the loop prints an empty line in the
  // place of the other.
  if (!books[0][0] && !books[1][0]) {
    OutputLine("no book: name one with -book FILE or set OwnBook_File FILE");
    return;
  }
  for (const char* book : books) {
    if (!book[0]) {
      OutputLine("");
      continue;
    }
    BookEntry entries[MAX_BOOK_CANDIDATES];
    int found = book_lookup(game_pos(), book, entries);
    if (found < 0)
      OutputLinef("can't open book %s", book);
    else if (found == 0)
      OutputLinef("%s has no move for this position", book);
    else
      book_probe(game_pos(), book);
    OutputLine("");
  }
}

static void jump_command(const char* arg) {
  // Move numbers beyond any game are clamped before doubling, which would
  // overflow for a huge argument.
  long move = arg ? strtol(arg, nullptr, 10) : 0;
  if (move < 0) move = 0;
  if (move > MAX_GAME_PLIES) move = MAX_GAME_PLIES;
  // Half-moves to replay so that White's move N is next: move 1 gives 0 and move 3 gives 4. A
  // missing argument gives -2, which replays nothing. The count runs from the start of the record,
  // whatever move number a set-up position carries.
  int target = 2 * static_cast<int>(move) - 2;
  take_back_all();
  // Stops early at the end of the stored line, so a number that is too large shows the last
  // position.
  while (game().history_count < target && replay_next()) {
  }
  show_board();
}

// The board editor: reads lines until ".", then sets the position up.
static void edit_command() {
  OutputLine("\n");
  OutputLine(".                    end edit");
  OutputLine("#                    clear board");
  OutputLine("w  Pa2 Pb2 Kc2       white, pieces");
  OutputLine("b  Pa7 Pb7 Kc7       black, pieces");
  const Position& pos = game_pos();
  char board[64];
  for (int sq = 0; sq < 64; ++sq) {
    int piece = pos.board[sq];
    // The letter is picked by piece type, 1 for a pawn to 6 for a king. Black's letters are made
    // lower case, as in a FEN, and 0 stands for an empty square.
    board[sq] = piece ? "?PNBRQK?"[piece_type(piece)] : 0;
    if (piece && piece_colour(piece) == BLACK) board[sq] = static_cast<char>(board[sq] + ('a' - 'A'));
  }
  int side = pos.side;
  char line[80];
  while (read_line_blocking(line, 79)) {
    strip_control_characters(line);
    if (!strcmp(line, ".")) break;
    if (!strcmp(line, "#")) {
      memset(board, 0, sizeof(board));
      continue;
    }
    if ((line[0] != 'w' && line[0] != 'b') || (line[1] != ' ' && line[1] != 0)) continue;
    // The side of the last w or b line is also the side to move in the new position. A line with
    // just the letter changes the turn and no pieces, and without any such line the turn stays as
    // it was.
    side = line[0] == 'w' ? WHITE : BLACK;
    char* save = nullptr;
    strtok_r(line, " ", &save);
    for (char* word = strtok_r(nullptr, " ", &save); word; word = strtok_r(nullptr, " ", &save)) {
      const char* kinds = "PNBRQK";
      char upper = static_cast<char>(word[0] >= 'a' && word[0] <= 'z' ? word[0] - ('a' - 'A') : word[0]);
      if (!upper || !strchr(kinds, upper)) continue;
      // A word with an unknown piece letter is skipped, but a bad square ends the line. Pieces
      // already placed from it stay.
      if (strlen(word) < 3 || word[1] < 'a' || word[1] > 'h' || word[2] < '1' || word[2] > '8') break;
      // For c7 this is 2 + 8 * 6 = 50.
      int sq = (word[1] - 'a') + 8 * (word[2] - '1');
      // One king per side: a new one replaces the old.
      if (upper == 'K') {
        char king = side == WHITE ? 'K' : 'k';
        for (char& c : board)
          if (c == king) c = 0;
      }
      board[sq] = side == WHITE ? upper : static_cast<char>(upper + ('a' - 'A'));
    }
  }
  char fen[128];
  // placement_field returns the length it wrote, and the remaining fields are appended from there.
  const int used = placement_field(board, fen);
  snprintf(fen + used, sizeof(fen) - static_cast<size_t>(used), " %c KQkq -", side == WHITE ? 'w' : 'b');
  set_game_fen(fen);
  // The edited position starts a new game: nothing can be taken back or replayed across it.
  game().history_count = 0;
  game().game_history[0].move = 0;
  show_board();
}

// The text after the first `skip` words of a line and the spaces after them.
static const char* text_after_words(const char* line, int skip) {
  // Works on the original line, so spaces inside the remaining text survive: skipping 2 words of
  // "set OwnBook_File my book.bin" leaves "my book.bin".
  const char* p = line;
  for (int w = 0; w < skip; ++w) {
    while (*p == ' ') ++p;
    while (*p && *p != ' ') ++p;
  }
  while (*p == ' ') ++p;
  return p;
}

// The names that set_command handles itself. A setting added there must be listed here too, or it
// will be taken for an engine option. Case counts: `hash` is found here, while `Hash` goes the way
// of the engine options.
static bool is_console_setting(const char* name) {
  static const char* const names[] = {"hash",      "noise",     "debug",     "frc",       "level",
                                      "depth",     "nodes",     "target_nps", "ss",       "NMP_depth",
                                      "SEP_depth", "FP_depth",  "LMP_depth", "LMR_depth", "Selectivity",
                                      "ponder"};
  if (strstr(name, "multipv")) return true;
  for (const char* n : names)
    if (!strcmp(name, n)) return true;
  return false;
}

static void set_command(char words[MAX_WORDS][WORD_SIZE], const char* line) {
  const char* name = words[1];
  const char* value = words[2];
  EngineOptions& o = options;
  if (!is_console_setting(name)) {
    // Not one of the console's own settings: an engine option by its UCI
    // name (in any case) takes the rest of the line as its value, so that
    // a book or network file can be named here too.
    if (!name[0]) {
      OutputLine("set needs a name and a value: set NAME VALUE (help lists the names)");
    } else if (canonical_option_name(name)) {
      char rest[256];
      copy_field(rest, sizeof(rest), text_after_words(line, 2));
      rest[strcspn(rest, "\r\n")] = 0;
      SetOption(name, rest);
      // Refreshes the copy that `set ss 1` returns to, so an option set by its UCI name survives
      // that command.
      saved_options = options;
    } else {
      OutputLinef("info string unknown option %s", name);
    }
    return;
  }
  if (!strcmp(name, "hash")) {
    control.tt_enabled = static_cast<uint8_t>(atoi(value));
  } else if (!strcmp(name, "noise")) {
    o.noise = static_cast<float>(atof(value));
  } else if (strstr(name, "multipv")) {
    o.MultiPV = static_cast<uint8_t>(atoi(value));
  } else if (!strcmp(name, "debug")) {
    o.debug = static_cast<uint8_t>(atoi(value));
  } else if (!strcmp(name, "frc")) {
    o.UCI_Chess960 = static_cast<uint8_t>(atoi(value));
  } else if (!strcmp(name, "level")) {
    o.level_moves = static_cast<uint8_t>(atoi(words[2]));
    const char* t = words[3];
    const char* colon = strchr(t, ':');
    // A time with a colon is minutes and seconds: "5:30" gives 5 * 60 + 30 = 330, since atof stops
    // at the colon. Without one the number is seconds.
    float seconds = colon ? static_cast<float>(atof(t) * 60.0 + atof(colon + 1)) : static_cast<float>(atof(t));
    o.increment = static_cast<float>(atof(words[4]));
    control.clock[WHITE] = control.clock[BLACK] = seconds;
    o.level_time = seconds;
    OutputLinef("set level to %d moves in %0.2f seconds, inc %0.2f", o.level_moves, o.level_time, o.increment);
  } else if (!strcmp(name, "depth")) {
    int d = atoi(value);
    // Clamped before the cast, because depth_limit is an 8-bit signed field and a larger number
    // would wrap.
    o.depth_limit = static_cast<int8_t>(d > 80 ? 80 : (d < -128 ? -128 : d));
  } else if (!strcmp(name, "nodes")) {
    long long n = atoll(value);
    // Zero and negative input store 0, as a negative number would turn into a huge unsigned limit.
    o.node_limit = n > 0 ? static_cast<uint64_t>(n) : 0;
    o.depth_limit = 66;
  } else if (!strcmp(name, "target_nps")) {
    control.target_nps = static_cast<float>(atof(value));
    o.UCI_LimitStrength = 1;
    double elo = elo_from_nps(control.target_nps);
    // Capped at the largest value the 16-bit field can hold before the conversion.
    o.UCI_Elo = static_cast<int16_t>(elo > 32767 ? 32767 : elo);
    OutputLinef("target_nps set to %.0f, Elo= %d", control.target_nps, o.UCI_Elo);
  } else if (!strcmp(name, "ss")) {
    if (atoi(value) == 1) {
      // The saved copy predates the command line and the calibration: keep
      // the dialect the person is typing in and the measured speed.
      uint8_t uci_mode = o.uci_mode;
      float calib_nps = o.calib_nps;
      float calib_elo = o.calib_elo;
      options = saved_options;
      o.uci_mode = uci_mode;
      o.calib_nps = calib_nps;
      o.calib_elo = calib_elo;
      OutputLine("set default Settings");
    } else {
      o.SEP_depth = 0;
      o.NMP_depth = 99;
      o.LMP_depth = 0;
      o.LMR_depth = 99;
      OutputLine("selectivity set to OFF");
    }
  }
  // The settings handled above match none of these names, so for them the pointer stays null and
  // nothing more is stored or printed.
  int16_t* field = nullptr;
  if (!strcmp(name, "NMP_depth")) field = &o.NMP_depth;
  else if (!strcmp(name, "SEP_depth")) field = &o.SEP_depth;
  else if (!strcmp(name, "FP_depth")) field = &o.FP_depth;
  else if (!strcmp(name, "LMP_depth")) field = &o.LMP_depth;
  else if (!strcmp(name, "LMR_depth")) field = &o.LMR_depth;
  else if (!strcmp(name, "Selectivity")) field = &o.Selectivity;
  else if (!strcmp(name, "ponder")) field = &o.Ponder;
  if (field) {
    *field = static_cast<int16_t>(atoi(value));
    OutputLinef("%s set to %d", name, *field);
  }
}

// Handles both `move MOVE` and a bare word that is no command. Moves go through the same parser as
// those of a loaded game, and a full record refuses them.
static void typed_move(const char* text) {
  char parsed[WORD_SIZE];
  copy_field(parsed, sizeof(parsed), text);
  Move move = 0;
  SearchThread& g = game();
  if (g.history_count < MAX_GAME_PLIES && parse_move(g.position, parsed, &move) == 1) {
    // Printed before make_move, because the move number must come from the position in which the
    // move was typed.
    OutputLinef("%d. move %s", full_move_number(g.position), text);
    make_move(g.position, move);
    // A new move starts a new line: nothing of the old one is replayed.
    g.game_history[g.history_count].move = 0;
    bd_command();
    if (!engine_move_asked) OutputLine("(the engine answers when you type mv)");
  } else {
    // Name what was typed: a misspelt command and an illegal move look alike.
    printf("invalid: %s (not a legal move or a command; help lists the commands)\n", text);
  }
}

static void help_command() {
  static const char* const lines[] = {
      "A move in SAN or coordinates (e4, Nf3, O-O, e7e8q) is played on the board. The engine does",
      "not answer it by itself: type mv and it plays its move (from the book, else after a search).",
      "Commands:",
      "  new                  start position          fen FEN            set up a position",
      "  mv                   engine moves now        go [depth], an     analyse (stop with .)",
      "  .                    stop the search         self               engine plays itself",
      "  bd                   show the board          move MOVE          play a move",
      "  undo, [              take back a move        ]                  replay the next move",
      "  jump N               go to move N            pv                 line from the hash table",
      "  load FILE [TAG]      load a PGN game         save [FILE]        append the game (tmp.pgn)",
      "  edit                 board editor            get ID             position from test.epd",
      "  ev                   evaluation breakdown    sp                 piece-square tables",
      "  trace N              trace flag              lmr                search parameters",
      "  book                 book moves              tag                remember this position",
      "  perft N              count leaves            swap               exchange values",
      "  set NAME VALUE       hash, noise, multipv, debug, frc, depth, nodes, target_nps,",
      "                       level MOVES TIME INC, ss, NMP_depth SEP_depth FP_depth",
      "                       LMP_depth LMR_depth Selectivity ponder, or an engine option",
      "                       by its UCI name (set OwnBook_File book.bin)",
      "  uci                  switch to UCI           quit               leave",
      "Search lines: depth (a dot marks a second or later line), seconds, thousands of",
      "nodes, score in centipawns for the side to move, the line.",
  };
  for (const char* l : lines) OutputLine(l);
}

// Expects one line of input. Only quit and `.` are handled before the state check, so that they
// work during a search; other commands are dropped then, which keeps them from changing the game
// position under it.
void HandleConsoleLine(const char* input) {
  char words[MAX_WORDS][WORD_SIZE] = {};
  const char* p = input;
  // Missing words come out empty, because p stays at the terminator or line end. Commands can
  // therefore read their arguments without counting them.
  for (int w = 0; w < MAX_WORDS; ++w) {
    while (*p == ' ') ++p;
    int n = 0;
    while (p[n] && p[n] != ' ' && p[n] != '\n' && p[n] != '\r') ++n;
    int keep = n < WORD_SIZE - 1 ? n : WORD_SIZE - 1;
    memcpy(words[w], p, static_cast<size_t>(keep));
    words[w][keep] = 0;
    p += n;
  }
  const char* cmd = words[0];
  if (!cmd[0]) return;
  if (!strcmp(cmd, "quit")) {
    // A running search is ended before the quit flag is raised. This function just sets the flag
    // and returns.
    if (load_state() != 0) search_kill();
    control.quit.store(1, std::memory_order_relaxed);
    return;
  }
  if (!strcmp(cmd, ".")) {
    // Sets the flag and returns at once, without waiting for the search to end.
    control.stop.store(1, std::memory_order_relaxed);
    return;
  }
  if (load_state() != 0) return;

  SearchThread& g = game();
  if (!strcmp(cmd, "new")) {
    set_game_fen(START_FEN);
    show_board();
    control.clock[WHITE] = control.clock[BLACK] = options.level_time;
  } else if (!strcmp(cmd, "fen")) {
    // The FEN contains spaces, so it is taken from the original line and not from the split words.
    // The first "fen" in the line is the command itself.
    const char* fen = strstr(input, "fen");
    fen += 3;
    if (*fen == ' ') ++fen;
    set_game_fen(fen);
    show_board();
  } else if (!strcmp(cmd, "mv")) {
    engine_move_asked = true;
    control.engine_move = 1;
    // mv allows the book, while go and an turn it off so that they search.
    options.OwnBook = 1;
    request_search();
  } else if (!strcmp(cmd, "go") || !strcmp(cmd, "an")) {
    options.level_time = 99999.0f;
    options.level_moves = 1;
    int d = atoi(words[1]);
    // A missing or out-of-range depth becomes 80, which also fits the 8-bit field.
    options.depth_limit = static_cast<int8_t>(d >= 1 && d <= 80 ? d : 80);
    options.OwnBook = 0;
    // With tt_enabled at 2 or more, set by `set hash`, the table is kept from one analysis to the
    // next.
    if (control.tt_enabled < 2) tt_clear();
    request_search();
  } else if (!strcmp(cmd, "bd")) {
    bd_command();
  } else if (!strcmp(cmd, "self")) {
    engine_move_asked = true;
    options.Ponder = 0;
    control.self_play = 1;
    request_search();
  } else if (!strcmp(cmd, "get")) {
    get_command(words[1]);
  } else if (!strcmp(cmd, "pv")) {
    pv_command();
  } else if (!strcmp(cmd, "trace")) {
    options.trace = static_cast<uint8_t>(atoi(words[1]));
  } else if (!strcmp(cmd, "ev")) {
    ev_command();
  } else if (!strcmp(cmd, "sp")) {
    eval_trace(g, 2);
  } else if (!strcmp(cmd, "lmr")) {
    show_search_parameters();
  } else if (!strcmp(cmd, "undo") || !strcmp(cmd, "[")) {
    // The move taken back stays in the history just past the end, where `]` finds it.
    if (g.history_count > 0) unmake_move(g.position);
    bd_command();
  } else if (!strcmp(cmd, "]")) {
    // The same tests as in replay_next, written out here because the move must be named in SAN
    // before it is made.
    Move next = g.game_history[g.history_count].move;
    if (next && g.history_count < MAX_GAME_PLIES && is_valid_hash_move(g.position, next) &&
        is_legal(g.position, g.position.side, next)) {
      char san[16];
      move_text(next, san);
      OutputLinef("%d%s move %s", full_move_number(g.position), g.position.side == WHITE ? "." : "...", san);
      make_move(g.position, next);
    }
    bd_command();
  } else if (!strcmp(cmd, "load")) {
    load_command(words[1], words[2]);
  } else if (!strcmp(cmd, "save")) {
    save_command(words[1]);
  } else if (!strcmp(cmd, "help") || !strcmp(cmd, "?")) {
    help_command();
  } else if (!strcmp(cmd, "jump")) {
    jump_command(words[1]);
  } else if (!strcmp(cmd, "edit")) {
    edit_command();
  } else if (!strcmp(cmd, "book")) {
    book_command();
  } else if (!strcmp(cmd, "tag")) {
    options.tag_key = g.position.key;
  } else if (!strcmp(cmd, "perft")) {
    perft_command(words[1]);
  } else if (!strcmp(cmd, "swap")) {
    swap_command();
  } else if (!strcmp(cmd, "set")) {
    set_command(words, input);
  } else if (!strcmp(cmd, "move")) {
    typed_move(words[1]);
  } else {
    typed_move(cmd);
  }
}
