#include "book/book.h"

#include <cstring>
#include <ctime>
#include <filesystem>

#include "board/makemove.h"
#include "board/movegen.h"
#include "book/polyglot_key.h"
#include "core/output.h"
#include "core/settings.h"

BookRandom book_random;

namespace {

uint64_t read_be(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

void write_be(unsigned char* p, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    p[i] = static_cast<unsigned char>(v & 0xFF);
    v >>= 8;
  }
}

// Book promotion pieces 1-4 (knight, bishop, rook, queen) and the engine's
// promotion flags.
constexpr Move promotion_flags[5] = {0, FLAG_KNIGHT, FLAG_BISHOP, FLAG_ROOK, FLAG_QUEEN};

// Reads record `index` of an open book.
bool read_record(std::FILE* file, long index, BookEntry* entry) {
  if (std::fseek(file, index * BOOK_RECORD_BYTES, SEEK_SET) != 0) return false;
  return read_book_entry(file, entry);
}

void put_square(char* out, int sq) {
  out[0] = static_cast<char>('a' + (sq & 7));
  out[1] = static_cast<char>('1' + ((sq >> 3) & 7));
  out[2] = 0;
}

// "e2e4": the from- and to-square of a move (a1a1 for no move).
void squares_text(Move move, char* out) {
  put_square(out, move_from(move));
  put_square(out + 2, move_to(move));
}

// The move a record names, as listed: decoded, or its bare squares when it
// names no move in this position.
Move listed_move(const Position& pos, uint16_t book_move) {
  Move m = move_from_polyglot(pos, book_move);
  return m ? m : make_move_code((book_move >> 6) & 63, book_move & 63);
}

// Legal for the side to move: a well-formed move of this position that does
// not leave the own king in check. A bad or foreign book can name anything.
bool book_move_is_legal(Position& pos, Move move) {
  return move != MOVE_NONE && is_valid_hash_move(pos, move) && is_legal(pos, pos.side, move);
}

}  // namespace

bool read_book_entry(std::FILE* file, BookEntry* entry) {
  unsigned char bytes[BOOK_RECORD_BYTES];
  if (std::fread(bytes, 1, BOOK_RECORD_BYTES, file) != BOOK_RECORD_BYTES) return false;
  entry->key = read_be(bytes, 8);
  entry->move = static_cast<uint16_t>(read_be(bytes + 8, 2));
  entry->weight = static_cast<uint16_t>(read_be(bytes + 10, 2));
  entry->learn = static_cast<uint32_t>(read_be(bytes + 12, 4));
  return true;
}

void encode_book_entry(const BookEntry& entry, unsigned char* out) {
  write_be(out, entry.key, 8);
  write_be(out + 8, entry.move, 2);
  write_be(out + 10, entry.weight, 2);
  write_be(out + 12, entry.learn, 4);
}

uint16_t polyglot_move(const Position& pos, Move move) {
  int from = move_from(move), to = move_to(move);
  Move flags = move_flags(move);
  int promotion = 0;
  if (flags) {
    int mover = pos.board[from];
    if (piece_type(mover) == KING) {
      // Castling: the square of the rook the king castles with (h1, a1, h8,
      // a8 in standard chess).
      int index = 2 * piece_colour(mover) + (flags == FLAG_CASTLE_KING ? 0 : 1);
      int rook = pos.castle_rook[index];
      to = rook < NO_SQUARE ? rook : (from & 56) + (flags == FLAG_CASTLE_KING ? 7 : 0);
    } else {
      for (int p = 1; p <= 4; ++p)
        if (promotion_flags[p] == flags) promotion = p;
    }
  }
  return static_cast<uint16_t>((promotion << 12) | (from << 6) | to);
}

Move move_from_polyglot(const Position& pos, uint16_t book_move) {
  int to = book_move & 63;
  int from = (book_move >> 6) & 63;
  int promotion = (book_move >> 12) & 7;
  int mover = pos.board[from];
  if (promotion > 4 || (promotion && piece_type(mover) != PAWN)) return MOVE_NONE;
  if (promotion) return make_move_code(from, to, promotion_flags[promotion]);
  // Only the king castles: a rook or queen move e1h1 stays what it is.
  int target = pos.board[to];
  if (piece_type(mover) == KING && target == make_piece(piece_colour(mover), ROOK) && (from >> 3) == (to >> 3) &&
      from == pos.king_square[piece_colour(mover)]) {
    bool king_side = to > from;
    return make_move_code(from, (from & 56) + (king_side ? 6 : 2), king_side ? FLAG_CASTLE_KING : FLAG_CASTLE_QUEEN);
  }
  return make_move_code(from, to);
}

int book_lookup(const Position& pos, const char* file_name, BookEntry* entries) {
  if (!file_name || !file_name[0]) return -1;
  // A FIFO or device would block the open (or a read) for good, and a
  // folder is no book: only a regular file is read.
  std::error_code ec;
  std::filesystem::file_status status = std::filesystem::status(file_name, ec);
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    OutputLinef("%s%s is not a regular file: no book move", options.uci_mode ? "info string " : "", file_name);
    return -1;
  }
  std::FILE* file = std::fopen(file_name, "rb");
  if (!file) return -1;
  const uint64_t key = polyglot_key(pos);
  // Whole records only: trailing bytes short of a record are ignored.
  long records = 0;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    long size = std::ftell(file);
    if (size > 0) records = size / BOOK_RECORD_BYTES;
  }
  BookEntry found;
  if (records <= 0 || !read_record(file, records - 1, &found)) {
    std::fclose(file);
    return 0;
  }
  // The first record whose key is not below the position's.
  long lo = -1, hi = records - 1;
  while (hi != lo + 1) {
    long mid = lo + (hi - lo) / 2;
    BookEntry e;
    if (!read_record(file, mid, &e)) {
      std::fclose(file);
      return 0;
    }
    if (e.key < key) {
      lo = mid;
    } else {
      found = e;
      hi = mid;
    }
  }
  int count = 0;
  if (found.key == key) {
    entries[count++] = found;
    if (std::fseek(file, (hi + 1) * BOOK_RECORD_BYTES, SEEK_SET) == 0) {
      BookEntry e;
      while (count < MAX_BOOK_CANDIDATES && read_book_entry(file, &e) && e.key == key) entries[count++] = e;
    }
  }
  std::fclose(file);
  return count;
}

Move book_probe(Position& pos, const char* file_name) {
  BookEntry entries[MAX_BOOK_CANDIDATES];
  int count = book_lookup(pos, file_name, entries);
  if (count < 0) return MOVE_NONE;
  if (!book_random.seeded) {
    book_random.state = static_cast<uint32_t>(std::time(nullptr));
    book_random.seeded = true;
  }
  if (count == 0) return MOVE_NONE;

  int64_t sum = 0;
  for (int i = 0; i < count; ++i) sum += entries[i].weight;
  if (sum == 0) return MOVE_NONE;

  // Variety: the same amount added to (or taken from) every weight, a share
  // of the first record's weight; 25 keeps the book's proportions.
  const int64_t u =
      static_cast<int64_t>((static_cast<int>(options.OwnBook_Variety) - 25) * (entries[0].weight * 0.01));
  int64_t adjusted[MAX_BOOK_CANDIDATES];
  int64_t g = 0;
  for (int i = 0; i < count; ++i) {
    // A record of weight 0 is never walked, so it gets no share either.
    int64_t a = entries[i].weight == 0 ? 0 : (u + entries[i].weight) * 10000 / sum;
    adjusted[i] = a > 0 ? a : 0;
    g += adjusted[i];
  }

  book_random.state = book_random.state * 12345u + 76543u;
  const int64_t f = static_cast<int64_t>((book_random.state % 1000) * 0.001 * static_cast<double>(g));
  int chosen = -1;
  int64_t total = 0;
  int walked[MAX_BOOK_CANDIDATES];
  int n_walked = 0;
  for (int i = 0; i < count; ++i) {
    if (entries[i].weight == 0) continue;
    if (total < f) chosen = i;
    total += adjusted[i];
    walked[n_walked++] = i;
  }
  if (chosen < 0) chosen = 0;
  Move move = move_from_polyglot(pos, entries[chosen].move);
  Move result = book_move_is_legal(pos, move) ? move : MOVE_NONE;

  if (options.uci_mode) {
    char line[64 + 5 * MAX_BOOK_CANDIDATES];
    size_t n = static_cast<size_t>(std::snprintf(line, sizeof line, "info string ( book moves are: "));
    for (int k = 0; k < n_walked; ++k) {
      squares_text(listed_move(pos, entries[walked[k]].move), line + n);
      n += 4;
      line[n++] = ' ';
    }
    std::snprintf(line + n, sizeof line - n, " )");
    OutputLine(line);
  } else if (options.noise < 9999.0f) {
    for (int k = 0; k < n_walked; ++k) {
      const BookEntry& e = entries[walked[k]];
      char text[8];
      squares_text(listed_move(pos, e.move), text);
      double share = g > 0 ? 100.0 * static_cast<double>(adjusted[walked[k]]) / static_cast<double>(g) : 0.0;
      OutputLinef("  %s  cnt= %5d, weight= %5.2f%% -> %5.2f%%", text, e.weight,
                  100.0 * e.weight / static_cast<double>(sum), share);
    }
    char text[8];
    squares_text(result, text);
    OutputLinef("selecting %s", text);
  }
  return result;
}

Move choose_book_move(Position& pos, int history_count) {
  Move move = MOVE_NONE;
  if (history_count < options.OwnBook_Depth) move = book_probe(pos, options.OwnBook_File);
  if (!move && history_count < options.OwnBook2_Depth) move = book_probe(pos, options.OwnBook2_File);
  if (!move) return MOVE_NONE;
  make_move(pos, move);
  bool drawn = is_draw(pos, 0) != 0;
  unmake_move(pos);
  return drawn ? MOVE_NONE : move;
}
