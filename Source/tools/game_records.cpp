/*
 * Packs games into a compact byte form, unpacks them, streams them from a file and expands them
 * into training records. A packed game holds a header, one byte per move, the scores, optional
 * static scores and a checksum; encode_game and decode_game must agree on that order. A move is
 * stored as its index among the sorted legal moves, so both sides replay the game on a Position
 * whose owner is set. GameFileReader feeds decode_game from a buffer and fetches more bytes when a
 * game is incomplete.
 */
#include "tools/game_records.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"

namespace {

// The two low bits hold the result: 0 a Black win, 1 a draw, 2 a White win, 3 a score in the next
// two bytes.
constexpr uint8_t FLAG_RESULT_MASK = 3;
constexpr uint8_t RESULT_SCORE_FOLLOWS = 3;
constexpr uint8_t FLAG_START = 4;
constexpr uint8_t FLAG_STATIC = 8;
constexpr uint8_t FLAG_LAST_NOT_PLAYED = 16;
// The sum of the masks above (3 + 4 + 8 + 16). decode_game refuses any other bit, so a new flag
// must be added here too.
constexpr uint8_t FLAGS_KNOWN = 31;
constexpr int MATE_BOUND = 9000;
constexpr int SCORE_LIMIT = 32767;

// Legal moves of pos sorted by move code; returns their number.
int sorted_legal_moves(Position& pos, Move* out) {
  // At most 255 moves are kept, so an index fits one byte and the callers' arrays of 256 suffice.
  int n = 0;
  for (MoveEntry* e = gen_all(pos); e->move != MOVE_END; ++e)
    if (e->move != MOVE_NONE && is_legal(pos, pos.side, e->move) && n < 255) out[n++] = e->move;
  // Sorting makes the index independent of the order in which gen_all produces the moves. A
  // different order here would change the meaning of stored games.
  std::sort(out, out + n);
  return n;
}

// Writes seven bits per byte, lowest first, with the high bit set on all but the last byte: 300
// becomes AC 02.
void put_varint(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

// Maps signed values to unsigned ones so that small magnitudes stay short as varints: 0, -1, 1, -2
// become 0, 1, 2, 3. unzigzag reverses it.
uint64_t zigzag(int64_t v) { return v >= 0 ? static_cast<uint64_t>(v) * 2 : static_cast<uint64_t>(-v) * 2 - 1; }
int64_t unzigzag(uint64_t v) { return (v & 1) ? -static_cast<int64_t>((v + 1) / 2) : static_cast<int64_t>(v / 2); }

// The second sum adds up the running first sum, which makes the result depend on byte order. Bytes
// 1, 2 give a = 3, b = 4 and so 0x0403.
uint16_t fletcher16(const uint8_t* data, size_t n) {
  uint32_t a = 0, b = 0;
  for (size_t i = 0; i < n; ++i) {
    a = (a + data[i]) % 255;
    b = (b + a) % 255;
  }
  return static_cast<uint16_t>((b << 8) | a);
}

// Reads from a bounded buffer; `short_read` is set when the bytes ran out.
struct ByteReader {
  const uint8_t* p;
  const uint8_t* end;
  bool short_read = false;
  // Set when a varint has not ended after ten bytes. decode_game then reports an invalid game,
  // even if bytes also ran out.
  bool bad = false;

  bool byte(uint8_t& v) {
    if (p >= end) {
      short_read = true;
      return false;
    }
    v = *p++;
    return true;
  }
  bool varint(uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      uint8_t b;
      if (!byte(b)) return false;
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
    bad = true;
    return false;
  }
};

// The first 34 bytes of a training record are its position part; the remaining fields stay zero
// for the unpacking.
bool set_start(Position& pos, const uint8_t* start34) {
  TrainingRecord rec{};
  memcpy(&rec, start34, 34);
  return unpack_training_record(rec, pos);
}

}  // namespace

bool game_start_position(const GameRecord& game, Position& pos) {
  if (game.standard_start) {
    set_fen(pos, START_FEN);
    return true;
  }
  return set_start(pos, game.start);
}

// Appends one game to out. On failure out has the length it had on entry, while pos may be left
// anywhere along the replay.
bool encode_game(const GameRecord& game, Position& pos, std::vector<uint8_t>& out) {
  const int n = static_cast<int>(game.entries.size());
  if (n > GAME_MAX_ENTRIES || !game_start_position(game, pos)) return false;
  // Entries before the first scored one take no score bytes. With no score at all this stays n and
  // both score loops are empty.
  int first_scored = n;
  for (int i = 0; i < n; ++i)
    if (game.entries[i].scored) {
      first_scored = i;
      break;
    }

  // out may already hold other games, so the rollback and the checksum both start from this
  // offset.
  size_t begin = out.size();
  out.push_back(GAME_MARKER);
  uint8_t flags = 0;
  if (game.has_result_score) flags = RESULT_SCORE_FOLLOWS;
  else flags = static_cast<uint8_t>(game.white_result > 0 ? 2 : game.white_result < 0 ? 0 : 1);
  if (!game.standard_start) flags |= FLAG_START;
  if (game.static_scores) flags |= FLAG_STATIC;
  if (game.last_not_played) flags |= FLAG_LAST_NOT_PLAYED;
  out.push_back(flags);
  if (game.has_result_score) {
    uint16_t r = static_cast<uint16_t>(game.result_score);
    out.push_back(static_cast<uint8_t>(r & 0xFF));
    out.push_back(static_cast<uint8_t>(r >> 8));
  }
  if (!game.standard_start) out.insert(out.end(), game.start, game.start + 34);
  put_varint(out, static_cast<uint64_t>(std::max(0, game.start_ply)));
  put_varint(out, static_cast<uint64_t>(n));
  put_varint(out, static_cast<uint64_t>(first_scored));

  Move legal[256];
  BoardThread* owner = pos.owner;
  for (int i = 0; i < n; ++i) {
    Move m = game.entries[i].move;
    int count = sorted_legal_moves(pos, legal);
    if (m == MOVE_NONE) {
      // Only the last position may be left without a move.
      if (i != n - 1) {
        out.resize(begin);
        return false;
      }
      out.push_back(GAME_NO_MOVE);
      break;
    }
    // The binary search relies on the sorted list. A move that is not found is not legal here and
    // could not be given an index.
    Move* at = std::lower_bound(legal, legal + count, m);
    if (at == legal + count || *at != m) {
      out.resize(begin);
      return false;
    }
    out.push_back(static_cast<uint8_t>(at - legal));
    // The last move is stored but not played, as no later position needs its legal moves.
    if (i + 1 < n) {
      make_move(pos, m);
      owner->history_count = 0;  // replay needs no repetition history
    }
  }

  int previous = 0;
  bool previous_scored = false;
  for (int i = first_scored; i < n; ++i) {
    const GameEntry& e = game.entries[i];
    if (!e.scored) {
      put_varint(out, 0);
      previous_scored = false;
      continue;
    }
    // Scores are from the mover's view, so the next one is predicted as the negated previous one.
    // After 35, a score of -30 differs from -35 by 5, which zigzag makes 10 and the added 1 makes
    // 11. The added 1 keeps 0 free to mean "not scored".
    int prediction = previous_scored ? -previous : 0;
    put_varint(out, zigzag(static_cast<int64_t>(e.score) - prediction) + 1);
    previous = e.score;
    previous_scored = true;
  }
  // Static scores are stored as differences from the search score. They need no marker for
  // absence, since the pass above already tells which entries are scored.
  if (game.static_scores)
    for (int i = first_scored; i < n; ++i)
      if (game.entries[i].scored)
        put_varint(out, zigzag(static_cast<int64_t>(game.entries[i].static_score) - game.entries[i].score));

  uint16_t sum = fletcher16(out.data() + begin, out.size() - begin);
  out.push_back(static_cast<uint8_t>(sum & 0xFF));
  out.push_back(static_cast<uint8_t>(sum >> 8));
  return true;
}

// Returns the bytes used, 0 when the data ends before the game does, or -1 when it is invalid.
// Once the flags are accepted game is overwritten, so after a failure it may be partly filled.
long decode_game(const uint8_t* data, size_t size, Position& pos, GameRecord& game) {
  ByteReader r{data, data + size};
  auto fail = [&]() -> long { return r.short_read && !r.bad ? 0 : -1; };
  uint8_t marker = 0, flags = 0;
  if (!r.byte(marker)) return fail();
  if (marker != GAME_MARKER) return -1;
  if (!r.byte(flags)) return fail();
  if (flags & ~FLAGS_KNOWN) return -1;
  game = GameRecord();
  uint8_t result = flags & FLAG_RESULT_MASK;
  if (result == RESULT_SCORE_FOLLOWS) {
    uint8_t lo, hi;
    if (!r.byte(lo) || !r.byte(hi)) return fail();
    game.has_result_score = true;
    game.result_score = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
  } else {
    game.white_result = result == 2 ? 1 : result == 0 ? -1 : 0;
  }
  game.standard_start = !(flags & FLAG_START);
  game.static_scores = (flags & FLAG_STATIC) != 0;
  game.last_not_played = (flags & FLAG_LAST_NOT_PLAYED) != 0;
  if (!game.standard_start) {
    // This copy bypasses ByteReader::byte, so the remaining length is tested and short_read set by
    // hand.
    if (static_cast<size_t>(r.end - r.p) < 34) {
      r.short_read = true;
      return fail();
    }
    memcpy(game.start, r.p, 34);
    r.p += 34;
  }
  uint64_t start_ply, n, first_scored;
  if (!r.varint(start_ply) || !r.varint(n) || !r.varint(first_scored)) return fail();
  // The counts are checked before resize(), so a damaged one cannot ask for a huge allocation.
  if (n > static_cast<uint64_t>(GAME_MAX_ENTRIES) || first_scored > n || start_ply > 100000) return -1;
  if (static_cast<size_t>(r.end - r.p) < n) {
    r.short_read = true;
    return fail();
  }
  // Only the place of the move indices is noted here. They are turned into moves after the scores
  // have been read and the checksum has matched.
  const uint8_t* indices = r.p;
  r.p += n;
  game.start_ply = static_cast<int>(start_ply);
  game.entries.resize(n);

  int previous = 0;
  bool previous_scored = false;
  for (uint64_t i = first_scored; i < n; ++i) {
    uint64_t v;
    if (!r.varint(v)) return fail();
    GameEntry& e = game.entries[i];
    if (v == 0) {
      previous_scored = false;
      continue;
    }
    // Reverses the encoder's step: after 35, a stored 11 gives 5 - 35 = -30. The range is tested
    // before the value is narrowed to 16 bits.
    int64_t score = unzigzag(v - 1) + (previous_scored ? -previous : 0);
    if (score < -SCORE_LIMIT || score > SCORE_LIMIT) return -1;
    e.scored = true;
    e.score = static_cast<int16_t>(score);
    previous = e.score;
    previous_scored = true;
  }
  if (game.static_scores)
    for (uint64_t i = first_scored; i < n; ++i) {
      GameEntry& e = game.entries[i];
      if (!e.scored) continue;
      uint64_t v;
      if (!r.varint(v)) return fail();
      int64_t s = unzigzag(v) + e.score;
      if (s < -SCORE_LIMIT || s > SCORE_LIMIT) return -1;
      e.static_score = static_cast<int16_t>(s);
    }
  uint8_t lo, hi;
  if (!r.byte(lo) || !r.byte(hi)) return fail();
  // The checksum covers everything from the marker up to, but not including, its own two bytes.
  size_t body = static_cast<size_t>(r.p - data) - 2;
  if (fletcher16(data, body) != static_cast<uint16_t>(lo | (hi << 8))) return -1;

  // The moves, replayed: each index must name a legal move.
  if (!game_start_position(game, pos)) return -1;
  Move legal[256];
  BoardThread* owner = pos.owner;
  for (uint64_t i = 0; i < n; ++i) {
    int count = sorted_legal_moves(pos, legal);
    uint8_t index = indices[i];
    // An entry without a move is accepted only at the end, because the replay could not go on past
    // it.
    if (index == GAME_NO_MOVE) {
      if (i != n - 1) return -1;
      game.entries[i].move = MOVE_NONE;
      break;
    }
    if (index >= count) return -1;
    game.entries[i].move = legal[index];
    if (i + 1 < n) {
      make_move(pos, legal[index]);
      owner->history_count = 0;
    }
  }
  return static_cast<long>(r.p - data);
}

// The reader's own board, so that decoding does not disturb a position used elsewhere.
struct GameFileReader::Scratch {
  BoardThread thread;
};

GameFileReader::GameFileReader() : scratch_(new Scratch()) {
  memset(static_cast<void*>(&scratch_->thread), 0, sizeof(scratch_->thread));
  // The replay clears history_count through pos.owner, so the owner must be set before the first
  // decode.
  scratch_->thread.position.owner = &scratch_->thread;
}

GameFileReader::~GameFileReader() {
  if (file_) fclose(file_);
  delete scratch_;
}

// May be called again on the same reader: the previous file is closed, and the buffer, offset and
// any earlier error are reset.
bool GameFileReader::open(const char* path) {
  if (file_) fclose(file_);
  file_ = fopen(path, "rb");
  buffer_.assign(1 << 20, 0);
  begin_ = end_ = 0;
  offset_ = 0;
  eof_ = false;
  error_.clear();
  return file_ != nullptr;
}

bool GameFileReader::fill() {
  if (eof_ || !file_) return false;
  // Moves the unread bytes to the front to make room behind them. Offsets into the buffer taken
  // earlier no longer hold after this.
  if (begin_ > 0) {
    memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  size_t got = fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
  if (got == 0) eof_ = true;
  end_ += got;
  return got > 0;
}

// Returns false both at a clean end, with error_ empty, and on a bad game, with error_ set. An
// error lasts until the next open().
bool GameFileReader::next(GameRecord& game) {
  if (!file_ || !error_.empty()) return false;
  for (;;) {
    if (end_ - begin_ < GAME_MAX_BYTES && !eof_) fill();
    if (begin_ == end_) return false;
    Position& pos = scratch_->thread.position;
    long used = decode_game(buffer_.data() + begin_, end_ - begin_, pos, game);
    if (used > 0) {
      // Marks the raw bytes of the game just returned. The next call may move the buffer contents,
      // so the marks hold only until then.
      last_begin_ = begin_;
      last_size_ = static_cast<size_t>(used);
      begin_ += static_cast<size_t>(used);
      offset_ += static_cast<uint64_t>(used);
      return true;
    }
    // The game is incomplete but the file may hold more, so the decoding starts again from the
    // same game after another read.
    if (used == 0 && !eof_) {
      fill();
      continue;
    }
    error_ = used == 0 ? "the file ends in the middle of a game" : "not a valid game";
    return false;
  }
}

// Keeps quiet positions only: scored, at or past min_ply, below the mate bound, not in check, and
// with no capture, en-passant capture or promotion as the move played. An entry without a move
// skips the move tests.
bool selfplay_trains_on(const Position& pos, const GameEntry& e, int ply, int min_ply) {
  if (!e.scored || ply < min_ply || std::abs(e.score) >= MATE_BOUND) return false;
  Move m = e.move;
  if (m != MOVE_NONE) {
    int target = pos.board[move_to(m)];
    bool tactical = (target && piece_colour(target) != pos.side) ||
                    (piece_type(pos.board[move_from(m)]) == PAWN &&
                     (move_to(m) == pos.ep_square || (move_to(m) >> 3) == 0 || (move_to(m) >> 3) == 7));
    if (tactical) return false;
  }
  return !in_check(pos, pos.side);
}

// Returns false when the start cannot be set up or a move is missing before the last entry.
// Records appended before that point stay in out.
bool game_training_records(const GameRecord& game, const RecordFilter& filter, Position& pos,
                           std::vector<TrainingRecord>& out) {
  if (!game_start_position(game, pos)) return false;
  const int n = static_cast<int>(game.entries.size());
  const int first_side = pos.side;
  BoardThread* owner = pos.owner;
  for (int i = 0; i < n; ++i) {
    const GameEntry& e = game.entries[i];
    if (e.scored) {
      bool keep = true;
      if (filter.selfplay_rules) keep = selfplay_trains_on(pos, e, game.start_ply + i, filter.min_ply);
      if (keep) {
        int result;
        // result_score is from the view of the side to move at the start, so it changes sign for
        // the other side: 400 becomes -400. white_result is from White's view and is turned to the
        // mover's in the same way.
        if (game.has_result_score) result = pos.side == first_side ? game.result_score : -game.result_score;
        else result = game.white_result * (pos.side == WHITE ? 1 : -1) * TRAINING_RESULT_WIN;
        int label = e.score;
        if (filter.selfplay_rules && filter.td_moves > 0) {
          double sum = 0;
          // This n counts the averaged scores and hides the outer one, which is why the loop tests
          // entries.size().
          int n = 0;
          // Steps of two stay with the same mover, so the scores can be averaged without changing
          // sign.
          for (int j = i + 2; j < static_cast<int>(game.entries.size()) && n < filter.td_moves; j += 2) {
            if (!game.entries[j].scored) continue;
            // A mate found later counts as a clear win or loss.
            sum += std::clamp(static_cast<int>(game.entries[j].score), -2000, 2000);
            ++n;
          }
          // With weight 0.5, a score of 40 and later scores of 100 and 60 give 20 + 40 = 60.
          // Without later scores the label stays the entry's own score.
          if (n > 0) label = static_cast<int>(std::lround((1 - filter.td_weight) * e.score + filter.td_weight * sum / n));
        }
        TrainingRecord rec;
        pack_training_record(pos, result, label, game.static_scores ? e.static_score : 0, rec);
        // The start position as it was stored: a record converted to a game
        // comes back byte for byte, whatever the FEN round trip would make
        // of an odd en-passant square or castling right.
        if (i == 0 && !game.standard_start) memcpy(&rec, game.start, 34);
        int copies = 1;
        if (filter.selfplay_rules && filter.hard_copies > 1) {
          // The mover's own later scores: a fall of more than hard_drop
          // marks a position whose trouble the search did not see yet.
          for (int j = i + 2; j < n && j <= i + filter.hard_plies; j += 2)
            if (game.entries[j].scored && game.entries[j].score < e.score - filter.hard_drop) {
              copies = filter.hard_copies;
              break;
            }
        }
        for (int c = 0; c < copies; ++c) out.push_back(rec);
      }
    }
    // The board advances for unscored and filtered entries as well, keeping pos in step with i.
    if (i + 1 < n) {
      if (e.move == MOVE_NONE) return false;
      make_move(pos, e.move);
      owner->history_count = 0;
    }
  }
  return true;
}

bool is_game_file(const std::string& path) {
  const size_t n = strlen(GAME_FILE_EXTENSION);
  return path.size() >= n && path.compare(path.size() - n, n, GAME_FILE_EXTENSION) == 0;
}

// Builds a game of one entry without a move, which encode_game accepts because that entry is the
// last. Expanded without the self-play rules, it gives back the same position, result and both
// scores.
GameRecord game_from_record(const TrainingRecord& rec) {
  GameRecord g;
  g.standard_start = false;
  memcpy(g.start, &rec, 34);
  g.has_result_score = true;
  g.result_score = rec.result;
  g.static_scores = true;
  GameEntry e;
  e.move = MOVE_NONE;
  e.scored = true;
  e.score = rec.ce;
  e.static_score = rec.sc;
  g.entries.push_back(e);
  return g;
}
