/*
 * Turns a PGN file into a sorted Polyglot book. Text flows from make_book through count_pgn_text,
 * read_line and read_move_text to handle_token, which plays each move on the board and counts it
 * under the key of the position before it. BookCounts carries the state through all of these: the
 * nodes, their hash index, the memory tally and the progress of the current game, so a game may
 * span many lines. Counting has to finish before write_book_file filters, sorts and weighs the
 * nodes, because weights are set relative to the best move of the same position.
 */
#include "book/make_book.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "book/book.h"
#include "book/polyglot_key.h"
#include "core/output.h"
#include "platform/files.h"
#include "platform/mapping.h"
#include "platform/output_file.h"

namespace {

// Node array starts at 65536 entries and the index at 131072 slots. Doubling from a power of two
// keeps the index size one, which the masking with size - 1 depends on.
constexpr int64_t FIRST_NODE_CAPACITY = 1 << 16;
constexpr int MAX_TOKEN = 64;  // longer words cannot be moves
// Stays below 65535, the largest value the 16-bit weight field of a record can hold.
constexpr int64_t MAX_WEIGHT = 60000;

// Moves the tally from the old block size to the new one before anything is allocated. When the
// allocation then fails, the caller has to take the difference back out; a refusal here leaves the
// tally untouched.
bool reserve_bytes(BookCounts& c, size_t old_bytes, size_t new_bytes) {
  size_t used = c.memory_used - old_bytes + new_bytes;
  if (c.memory_limit && used > c.memory_limit) return false;
  c.memory_used = used;
  return true;
}

// Callers keep only the low bits of the result, so the shifts fold the high bits down into them.
// grow_index and find_or_add must both use this function, or existing nodes would no longer be
// found. The book's contents do not depend on it, since the nodes are sorted before writing.
uint64_t slot_of(uint64_t key, uint16_t move) {
  uint64_t h = key ^ (static_cast<uint64_t>(move) * 0x9E3779B97F4A7C15ULL);
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ULL;
  return h ^ (h >> 32);
}

// Builds the larger index beside the old one and swaps them only on success, so a failure leaves
// the old index usable. calloc matters: 0 is the mark of an empty slot.
bool grow_index(BookCounts& c) {
  uint64_t size = c.index_size ? 2 * c.index_size : 2 * static_cast<uint64_t>(FIRST_NODE_CAPACITY);
  if (!reserve_bytes(c, c.index_size * sizeof(uint32_t), size * sizeof(uint32_t))) return false;
  auto* index = static_cast<uint32_t*>(std::calloc(size, sizeof(uint32_t)));
  if (!index) {
    c.memory_used -= size * sizeof(uint32_t) - c.index_size * sizeof(uint32_t);
    return false;
  }
  // Every slot depends on the table size, so all nodes are placed anew. No key comparison is
  // needed because the nodes are already distinct; a taken slot just means trying the next one,
  // wrapping at the end.
  for (int64_t i = 0; i < c.node_count; ++i) {
    uint64_t s = slot_of(c.nodes[i].key, c.nodes[i].move) & (size - 1);
    while (index[s]) s = (s + 1) & (size - 1);
    index[s] = static_cast<uint32_t>(i + 1);
  }
  std::free(c.index);
  c.index = index;
  c.index_size = size;
  return true;
}

bool grow_nodes(BookCounts& c) {
  int64_t capacity = c.node_capacity ? 2 * c.node_capacity : FIRST_NODE_CAPACITY;
  // Node numbers are kept in 32 bits (0 marks an empty index slot).
  if (capacity > static_cast<int64_t>(UINT32_MAX) - 1) capacity = static_cast<int64_t>(UINT32_MAX) - 1;
  // True once the 32-bit cap has been reached: the array cannot grow any more, and the caller
  // treats that like running out of memory.
  if (capacity <= c.node_capacity) return false;
  size_t old_bytes = static_cast<size_t>(c.node_capacity) * sizeof(BookNode);
  size_t new_bytes = static_cast<size_t>(capacity) * sizeof(BookNode);
  if (!reserve_bytes(c, old_bytes, new_bytes)) return false;
  auto* nodes = static_cast<BookNode*>(std::realloc(c.nodes, new_bytes));
  // A failed realloc leaves the old block in place, so c.nodes and its capacity are still valid
  // and only the tally needs undoing.
  if (!nodes) {
    c.memory_used -= new_bytes - old_bytes;
    return false;
  }
  c.nodes = nodes;
  c.node_capacity = capacity;
  return true;
}

// The node of this position and move, made when it is new; nullptr when
// memory ran out.
BookNode* find_or_add(BookCounts& c, uint64_t key, uint16_t move) {
  // Keeps the index at most half full, so the probe loop below is sure to meet an empty slot. With
  // 131072 slots the 65536th node still fits and the 65537th doubles the table. The first call
  // also comes through here, as index_size is 0 and no mask exists yet.
  if (static_cast<uint64_t>(c.node_count + 1) * 2 > c.index_size && !grow_index(c)) return nullptr;
  uint64_t mask = c.index_size - 1;
  uint64_t s = slot_of(key, move) & mask;
  while (uint32_t n = c.index[s]) {
    BookNode& node = c.nodes[n - 1];
    if (node.key == key && node.move == move) return &node;
    s = (s + 1) & mask;
  }
  // Growing may move the array, so a returned node pointer holds only until the next call. The
  // index stores numbers instead of pointers and is unaffected, and slot s remains the right one.
  if (c.node_count == c.node_capacity && !grow_nodes(c)) return nullptr;
  BookNode& node = c.nodes[c.node_count++];
  node = BookNode{key, 0, 0, 0, move};
  // node_count has already been raised, so this is the node's number plus one, as the index
  // requires.
  c.index[s] = static_cast<uint32_t>(c.node_count);
  return &node;
}

bool contains(std::string_view line, const char* text) { return line.find(text) != std::string_view::npos; }

void start_game(BookCounts& c, BoardThread& board, std::string_view line) {
  PgnGameState& g = c.game;
  c.games++;
  if (c.games % 1024 == 0) {
    std::fputs(".", stdout);
    std::fflush(stdout);
  }
  // Moves are played on this board without being taken back, so each game has to start by
  // resetting it.
  set_fen(board.position, START_FEN);
  if (contains(line, "1-0"))
    g.result = RESULT_WHITE_WON;
  else if (contains(line, "0-1"))
    g.result = RESULT_BLACK_WON;
  else if (contains(line, "1/2"))
    g.result = RESULT_DRAW;
  else
    g.result = RESULT_IGNORED;
  // A FEN tag placed before the Result tag still marks its game.
  if (g.fen_pending) g.result = RESULT_IGNORED;
  // Cleared only after the test above has used it, so that the mark does not carry over to the
  // next game.
  g.fen_pending = false;
  g.result_in_tags = true;
  g.skip = false;
  g.moves = 0;
  g.variation_depth = 0;
  g.comment_depth = 0;
}

// A move-number prefix glued to the move ("12.e4", "12...Nf6") is dropped.
const char* without_move_number(const char* token) {
  const char* p = token;
  while (*p >= '0' && *p <= '9') ++p;
  // Without a dot the digits may belong to the word itself, as in "0-0", so the word is returned
  // whole.
  if (p == token || *p != '.') return token;
  while (*p == '.') ++p;
  return p;
}

// Filters out words that are no moves, such as "12.", which is empty once its number is gone, or
// "1-0" and "1/2-1/2". Letters pass, and so does a 0 followed by a dash, for castling written with
// zeros.
bool looks_like_move(const char* token) {
  for (const char* p = token; *p; ++p) {
    char ch = *p;
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) return true;
    if (ch == '0' && p[1] == '-') return true;
  }
  return false;
}

// Capitals only: a lower-case b is the b-file, not a bishop. The 0 for other characters doubles as
// "no piece letter" in the callers' tests.
int piece_of_letter(char ch) {
  switch (ch) {
    case 'N': return KNIGHT;
    case 'B': return BISHOP;
    case 'R': return ROOK;
    case 'Q': return QUEEN;
    case 'K': return KING;
    default: return 0;
  }
}

// A quick reading of plain SAN (Nf3, exd5, Rae1, e8=Q, O-O, with any check
// or annotation marks after it), which is nearly all that game files hold:
// the move when exactly one legal move fits. Anything else, including every
// ambiguous or unusual form, is left to parse_move, so the moves read are
// the ones parse_move reads. Saves formatting every legal move as SAN.
bool quick_san_move(Position& pos, const char* text, Move* result) {
  // May set *result at the first match and still return false when a second one turns up, so only
  // the return value says whether the move counts.
  const char* p = text;
  bool castle = false, long_castle = false;
  int type = PAWN, from_file = -1, from_rank = -1, to = -1;
  bool capture = false;
  Move promotion = 0;
  if ((p[0] == 'O' || p[0] == '0') && p[1] == '-' && p[2] == p[0]) {
    castle = true;
    p += 3;
    if (p[0] == '-' && p[1] == text[0]) {
      long_castle = true;
      p += 2;
    }
  } else {
    if (int t = piece_of_letter(*p)) {
      type = t;
      ++p;
    }
    // Up to two squares' worth of file and rank letters, the last pair the
    // target: "e4", "exd5", "Nbd7", "R1e2", "Qh4e1".
    int files[3], ranks[3], nf = 0, nr = 0;
    // Four rounds cover the longest form, as in "Qh4e1". An x is consumed in the same round as the
    // letter after it, so "Nbxd7" needs three rounds.
    for (int k = 0; k < 4; ++k) {
      if (*p == 'x' && !capture) {
        capture = true;
        ++p;
      }
      if (*p >= 'a' && *p <= 'h' && nf < 2) {
        files[nf++] = *p++ - 'a';
      } else if (*p >= '1' && *p <= '8' && nr < 2) {
        ranks[nr++] = *p++ - '1';
      } else {
        break;
      }
    }
    if (nf == 0 || nr == 0) return false;
    // The target is the final file and rank, which must come last.
    if (!(p[-1] >= '1' && p[-1] <= '8') || !(p[-2] >= 'a' && p[-2] <= 'h')) return false;
    // "Nbd7" gives files 1 and 3 and rank 6, so the target is 8 * 6 + 3 = 51 and the earlier file,
    // 1, narrows down the from-square.
    to = 8 * ranks[nr - 1] + files[nf - 1];
    if (nf == 2) from_file = files[0];
    if (nr == 2) from_rank = ranks[0];
    if (*p == '=') {
      ++p;
      if (!piece_of_letter(*p) || *p == 'K') return false;
    }
    // The equals sign is optional, so "e8Q" reads like "e8=Q". After a piece move the letter is
    // left unread and the check for trailing marks below rejects the word.
    if (type == PAWN && piece_of_letter(*p) && *p != 'K') {
      int t = piece_of_letter(*p++);
      promotion = t == KNIGHT ? FLAG_KNIGHT : t == BISHOP ? FLAG_BISHOP : t == ROOK ? FLAG_ROOK : FLAG_QUEEN;
    }
    // Pawns name their file only when they capture.
    if (type == PAWN && (from_rank >= 0 || capture != (from_file >= 0))) return false;
  }
  // Only the first character after the move is checked; whatever follows a mark, as in "Nf3!?", is
  // ignored.
  if (*p && *p != '+' && *p != '#' && *p != '!' && *p != '?') return false;

  BoardThread* owner = pos.owner;
  owner->ply = 1;
  // A list start that is already set is kept. The owner's ply remains 1 after the return.
  if (!owner->ply_stack[1].list_start) owner->ply_stack[1].list_start = &owner->move_storage[1];
  int matches = 0;
  for (MoveEntry* e = gen_all(pos); e->move != MOVE_END; ++e) {
    Move m = e->move;
    if (m == MOVE_NONE) continue;
    int mfrom = move_from(m), mto = move_to(m);
    Move flags = move_flags(m);
    if (castle) {
      if (piece_type(e->piece) != KING || !flags) continue;
      if ((flags == FLAG_CASTLE_QUEEN) != long_castle) continue;
    } else {
      if (piece_type(e->piece) != type || mto != to) continue;
      // A flagged king move is castling, which "Kg1" must not match.
      if (type == KING && flags) continue;
      if (from_file >= 0 && (mfrom & 7) != from_file) continue;
      if (from_rank >= 0 && (mfrom >> 3) != from_rank) continue;
      // A pawn reaching the last rank without a named piece matches no promotion here, and the
      // word goes on to parse_move.
      if (type == PAWN && flags != promotion) continue;
      // En passant lands on an empty square, so a pawn changing file counts as a capture too.
      bool takes = pos.board[mto] != 0 || (type == PAWN && (mfrom & 7) != (mto & 7));
      if (takes != capture) continue;
    }
    // Tested last, so only moves that already fit the text pay for the legality check.
    if (!is_legal(pos, pos.side, m)) continue;
    if (++matches > 1) return false;
    *result = m;
  }
  return matches == 1;
}

// Handles one word of move text; false when memory ran out.
bool handle_token(BookCounts& c, BoardThread& board, char* token, int length, bool too_long) {
  PgnGameState& g = c.game;
  // Brackets are handled before the depth test below, since otherwise a comment or variation could
  // never be closed. Parentheses inside a brace comment are plain text and leave the variation
  // depth alone.
  if (length == 1) {
    switch (token[0]) {
      case '{':
        g.comment_depth++;
        return true;
      case '}':
        if (g.comment_depth > 0) g.comment_depth--;
        return true;
      case '(':
        if (g.comment_depth == 0) g.variation_depth++;
        return true;
      case ')':
        if (g.comment_depth == 0 && g.variation_depth > 0) g.variation_depth--;
        return true;
      default:
        break;
    }
  }
  if (token[0] == '$' || token[0] == ';') return true;
  if (g.comment_depth > 0 || g.variation_depth > 0) return true;
  if (!looks_like_move(without_move_number(token))) return true;
  if (g.moves >= BOOK_MAX_PLIES) return true;
  Position& pos = board.position;
  Move move = MOVE_NONE;
  // Without this move the board no longer follows the game, so the rest is dropped. Moves counted
  // earlier in the game stay counted.
  if (too_long || !read_pgn_move(pos, token, &move)) {
    g.skip = true;
    return true;
  }
  // Key, book move and side to move all describe the position before the move, so they are taken
  // before make_move changes it.
  uint64_t key = polyglot_key(pos);
  uint16_t book_move = polyglot_move(pos, move);
  bool white_moves = pos.side == WHITE;
  make_move(pos, move);
  BookNode* node = find_or_add(c, key, book_move);
  if (!node) return false;
  // Results are counted for the mover: in a game White won, a White move adds to won and a Black
  // move to lost. Ignored games do not get this far, because read_line stops them.
  if (g.result == RESULT_DRAW)
    node->drawn++;
  else if ((g.result == RESULT_WHITE_WON) == white_moves)
    node->won++;
  else
    node->lost++;
  g.moves++;
  return true;
}

// Splits move text into words at spaces; "(", ")", "{" and "}" are words of
// their own; control characters and bytes of 128 and above are dropped. A
// ";" outside a brace comment starts a comment that runs to the end of the
// line.
bool read_move_text(BookCounts& c, BoardThread& board, const char* s, size_t n) {
  char token[MAX_TOKEN];
  int length = 0;
  bool too_long = false;
  auto flush = [&]() {
    // An empty word is no error; false from here means only that memory ran out.
    if (length == 0 && !too_long) return true;
    token[length] = 0;
    bool ok = c.game.skip || handle_token(c, board, token, length, too_long);
    length = 0;
    too_long = false;
    return ok;
  };
  for (size_t i = 0; i < n && !c.game.skip; ++i) {
    unsigned char ch = static_cast<unsigned char>(s[i]);
    if (ch == ' ' || ch == '\t') {
      if (!flush()) return false;
    } else if (ch < 32 || ch >= 127) {
      continue;
    } else if (ch == ';' && c.game.comment_depth == 0) {
      break;
    } else if (ch == '(' || ch == ')' || ch == '{' || ch == '}') {
      if (!flush()) return false;
      token[0] = static_cast<char>(ch);
      length = 1;
      if (!flush()) return false;
    } else if (length < MAX_TOKEN - 1) {
      // Length stops at 63, which leaves room for the closing zero. Further characters only set
      // too_long, and handle_token then treats the word as unreadable.
      token[length++] = static_cast<char>(ch);
    } else {
      too_long = true;
    }
  }
  return flush();
}

bool read_line(BookCounts& c, BoardThread& board, const char* s, size_t n) {
  PgnGameState& g = c.game;
  std::string_view line(s, n);
  // One cheap scan for a bracket spares most move lines the two substring searches.
  bool bracket = std::memchr(s, '[', n) != nullptr;
  bool result_tag = bracket && contains(line, "[Result ");
  bool fen_tag = !result_tag && bracket && contains(line, "[FEN ");
  if ((n > 0 && s[0] == '[') || result_tag || fen_tag) {
    // Tag lines: an Event tag, or the first tag after move text, opens the
    // tags of a new game.
    if (!g.in_tags || (bracket && contains(line, "[Event "))) {
      g.result_in_tags = false;
      g.fen_pending = false;
    }
    g.in_tags = true;
  } else {
    // A blank line, or one holding just a carriage return, does not end the tags; visible text
    // does.
    for (size_t i = 0; i < n; ++i)
      if (static_cast<unsigned char>(s[i]) > ' ') {
        g.in_tags = false;
        break;
      }
  }
  if (result_tag) {
    start_game(c, board, line);
    return true;
  }
  if (fen_tag) {
    // After the Result tag the game has already been started and is marked directly; before it,
    // the mark waits for start_game.
    if (g.result_in_tags)
      g.result = RESULT_IGNORED;
    else
      g.fen_pending = true;
    return true;
  }
  if (g.result == RESULT_IGNORED || g.skip || g.moves >= BOOK_MAX_PLIES) return true;
  // Inside an open brace comment such a line is still read, as it may hold the closing brace.
  if (n > 0 && (s[0] == '[' || s[0] == ';') && g.comment_depth == 0) return true;
  return read_move_text(c, board, s, n);
}

struct SortItem {
  uint64_t key;
  int64_t score;
  uint32_t node;
  uint16_t move;
};

// With 3 won, 2 drawn and 4 lost, 5 > 4 lets the move in. With 4 won and none lost it stays out,
// because at least 5 good results are required.
bool included(const BookNode& n) {
  int64_t good = static_cast<int64_t>(n.won) + n.drawn;
  return good > std::max<int64_t>(n.lost, 4);
}

// Can be negative for an included move: 5 drawn and 4 lost give 5 - 8 = -3. Such a move is still
// written, with weight 0.
int64_t score_of(const BookNode& n) {
  return 4 * static_cast<int64_t>(n.won) + static_cast<int64_t>(n.drawn) - 2 * static_cast<int64_t>(n.lost);
}

// Writes the entries in file order to an open file; false on a write error.
bool write_entries(std::FILE* file, const SortItem* items, int64_t m) {
  unsigned char buffer[4096 * BOOK_RECORD_BYTES];
  size_t filled = 0;
  for (int64_t start = 0; start < m;) {
    int64_t end = start;
    while (end < m && items[end].key == items[start].key) ++end;
    // The group's best score is its first; above 60000 every weight is
    // scaled down in proportion.
    int64_t best = items[start].score > 0 ? items[start].score : 0;
    // With a best score of 120000, a score of 30000 becomes 30000 * 60000 / 120000 = 15000. The
    // items must arrive sorted, as both the grouping and the best score rely on it.
    for (int64_t k = start; k < end; ++k) {
      int64_t s = items[k].score;
      int64_t weight = s <= 0 ? 0 : (best > MAX_WEIGHT ? s * MAX_WEIGHT / best : s);
      BookEntry entry{items[k].key, items[k].move, static_cast<uint16_t>(weight), 0};
      encode_book_entry(entry, buffer + filled);
      filled += BOOK_RECORD_BYTES;
      // The buffer holds exactly 4096 records, so it fills without splitting one.
      if (filled == sizeof buffer) {
        if (std::fwrite(buffer, 1, filled, file) != filled) return false;
        filled = 0;
      }
    }
    start = end;
  }
  return !filled || std::fwrite(buffer, 1, filled, file) == filled;
}

}  // namespace

bool read_pgn_move(Position& pos, const char* word, Move* move) {
  *move = MOVE_NONE;
  char text[MAX_TOKEN];
  const char* w = without_move_number(word);
  if (std::strlen(w) >= sizeof text) return false;
  std::snprintf(text, sizeof text, "%s", w);
  // parse_move runs only when the quick reading finds no single match, and anything but exactly
  // one fit there is a failure.
  return quick_san_move(pos, text, move) || parse_move(pos, text, move) == 1;
}

// Overwrites the pointers without freeing them, so counts that own memory must go through
// book_counts_free instead. The ignored result keeps move text ahead of the first Result tag from
// being counted.
void book_counts_init(BookCounts& counts, size_t memory_limit) {
  counts = BookCounts{};
  counts.memory_limit = memory_limit;
  counts.game.result = RESULT_IGNORED;
}

// Leaves the counts empty but usable, with the same memory limit; a second call does no harm.
void book_counts_free(BookCounts& counts) {
  std::free(counts.nodes);
  std::free(counts.index);
  size_t limit = counts.memory_limit;
  book_counts_init(counts, limit);
}

// The game state lives in counts, so text may be passed in several calls if it is split at line
// ends. Once memory has run out, every later call is refused.
bool count_pgn_text(BookCounts& counts, BoardThread& board, const char* text, size_t size) {
  if (counts.out_of_memory) return false;
  size_t pos = 0;
  while (pos < size) {
    const void* nl = std::memchr(text + pos, '\n', size - pos);
    size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text) : size;
    if (!read_line(counts, board, text + pos, end - pos)) {
      counts.out_of_memory = true;
      return false;
    }
    pos = end + 1;
  }
  return true;
}

int64_t write_book_file(BookCounts& counts, const char* path, int* error) {
  int64_t n = 0;
  for (int64_t i = 0; i < counts.node_count; ++i) n += included(counts.nodes[i]);
  // Asks for at least one item, since malloc(0) may return null and an empty book would then look
  // like a failure.
  auto* items = static_cast<SortItem*>(std::malloc(static_cast<size_t>(n > 0 ? n : 1) * sizeof(SortItem)));
  if (error) *error = ENOMEM;
  if (!items) return -1;
  int64_t m = 0;
  for (int64_t i = 0; i < counts.node_count; ++i) {
    const BookNode& node = counts.nodes[i];
    if (included(node)) items[m++] = SortItem{node.key, score_of(node), static_cast<uint32_t>(i), node.move};
  }
  // By key, then best score first; nodes made earlier first among equals.
  std::sort(items, items + m, [](const SortItem& a, const SortItem& b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.score != b.score) return a.score > b.score;
    // Makes the order total, so the same counts give the same file even though std::sort is not
    // stable.
    return a.node < b.node;
  });

  // Whole or not at all (platform/output_file.h); a device such as
  // /dev/null is written directly.
  platform::PendingFile file;
  bool ok = platform::open_pending_file(file, path);
  if (ok && !write_entries(file.file, items, m)) {
    // Recorded before the discard, whose own system calls could change errno. EIO stands in when
    // errno is 0, so that a failure still carries an error number.
    file.error = errno ? errno : EIO;
    platform::discard_pending_file(file);
    ok = false;
  } else if (ok) {
    ok = platform::commit_pending_file(file);
  }
  if (error) *error = file.error;
  std::free(items);
  return ok ? m : -1;
}

bool make_book(BoardThread& board, const char* pgn_file, const char* book_file, size_t memory_limit) {
  const char* name = book_file && book_file[0] ? book_file : "tmp_book.bin";
  platform::FileMapping text{};
  int error = 0;
  // An empty file maps to nothing without an error: it makes an empty book.
  if (!platform::map_file(pgn_file, &text, &error) && error != 0) {
    std::printf("can't open %s: %s\n", pgn_file, platform::error_text(error));
    return false;
  }
  std::error_code ec;
  // Catches the same file under another path or link. When the book does not exist yet, the call
  // reports through ec and returns false, and the run goes on.
  if (std::filesystem::equivalent(pgn_file, name, ec)) {
    std::printf("the book %s would replace the games it is made from: nothing written\n", name);
    platform::unmap_file(&text);
    return false;
  }
  OutputLinef(" Creating file %s from games in %s", name, pgn_file);
  BookCounts counts;
  book_counts_init(counts, memory_limit);
  bool ok = count_pgn_text(counts, board, static_cast<const char*>(text.data), text.size);
  // The nodes hold no pointers into the text, so the mapping can go as soon as counting ends.
  platform::unmap_file(&text);
  std::printf("\nwriting book file ...\n");
  if (!ok) {
    std::printf("not enough memory for the book: nothing written\n");
    book_counts_free(counts);
    return false;
  }
  int64_t written = write_book_file(counts, name, &error);
  if (written < 0) std::printf("can't write %s: %s\n", name, platform::error_text(error));
  std::printf("\nngames= %lld, nmoves= %lld\n", static_cast<long long>(counts.games),
              static_cast<long long>(counts.node_count));
  std::printf("book contains %lld moves\n", static_cast<long long>(written > 0 ? written : 0));
  std::printf("done\n\n");
  book_counts_free(counts);
  // A book of 0 entries is a success; only -1 means that writing failed.
  return written >= 0;
}
