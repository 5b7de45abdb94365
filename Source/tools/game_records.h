#pragma once
// Games as training data: the compact format that self-play writes and the
// trainer, pgn2bin and the converters read. A game is its start position,
// the moves played, each searched position's score (and, when kept, its
// static score) and the result; the positions themselves are replayed, so
// a position costs about two bytes instead of a 40-byte record. One
// definition, here, for every reader and writer.
//
// A file is games back to back with no file header, so shards concatenate
// (`cat a.games b.games > c.games` is a valid file). Integers are unsigned
// LEB128 varints; a signed value v is stored zigzagged, 2v for v >= 0 and
// -2v - 1 for v < 0. One game:
//
//   0xB7                 marker
//   flags                bits 0-1 the result: 0 black won, 1 draw, 2 white
//                        won, 3 a result score follows (int16, for the side
//                        to move of the first position; records whose result
//                        is a probability turned into a score);
//                        bit 2 a start position follows (else the standard
//                        start position); bit 3 static scores follow the
//                        scores; bit 4 the last move was chosen but not
//                        played (an adjudicated game)
//   [int16 result]       little-endian, only with result code 3
//   [34 bytes]           start position, only with bit 2: the first 34 bytes
//                        of a TrainingRecord (board nibbles, side and
//                        castling rights, en-passant square)
//   varint start_ply     plies played before the start position (0 unknown)
//   varint n             entries: positions P0..Pn-1, P(i+1) = Pi after move i
//   varint first_scored  entries before it carry no score (random openings)
//   n bytes              move i as its index among Pi's legal moves sorted by
//                        move code (255: no move, only for the last entry)
//   per entry i >= first_scored: varint 0 when Pi has no score, else
//                        zigzag(score(i) - prediction) + 1, where the
//                        prediction is -score(i-1) when Pi-1 has a score and
//                        0 otherwise (scores for the side to move)
//   with bit 3, per scored entry: zigzag(static(i) - score(i))
//   2 bytes              Fletcher-16 of every byte of the game before it
//
// Move indices count legal moves sorted by their 16-bit codes, so the file
// does not depend on the order in which any generator produces moves.
// Encoding and decoding generate moves: the board tables must be built
// (init_tables) first.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board/position.h"
#include "tools/training_data.h"

inline constexpr uint8_t GAME_MARKER = 0xB7;
inline constexpr uint8_t GAME_NO_MOVE = 255;
inline constexpr int GAME_MAX_ENTRIES = 1200;  // longer games are refused when written
inline constexpr size_t GAME_MAX_BYTES = 64 + 34 + 8 * GAME_MAX_ENTRIES;
inline constexpr const char* GAME_FILE_EXTENSION = ".games";

// One position of a game: the move chosen there and its scores.
struct GameEntry {
  Move move = 0;          // 0: no move (the last entry only)
  bool scored = false;
  int16_t score = 0;      // search score for the side to move
  int16_t static_score = 0;
};

struct GameRecord {
  bool standard_start = true;
  uint8_t start[34] = {};     // record bytes 0..33 when !standard_start
  int start_ply = 0;
  int white_result = 0;       // 1, 0, -1 (ignored with has_result_score)
  bool has_result_score = false;
  int16_t result_score = 0;   // for the side to move of the first position
  bool static_scores = false;
  bool last_not_played = false;
  std::vector<GameEntry> entries;
};

// The start position of a game as a Position (owner must be set on pos).
// False for a start that is not a sound position.
bool game_start_position(const GameRecord& game, Position& pos);

// Appends the encoded game to out. False (out unchanged) when a move is not
// legal in its position, the game has more than GAME_MAX_ENTRIES entries, or
// the start is not sound. `scratch` is a position whose owner is set; the
// encoder replays the game on it.
bool encode_game(const GameRecord& game, Position& scratch, std::vector<uint8_t>& out);

// Decodes one game from data[0..size). Returns the bytes used, 0 when more
// bytes are needed to finish the game (a file cut in the middle of one), or
// -1 when the bytes are not a valid game (marker, checksum, a move index
// that names no legal move, a score out of range).
long decode_game(const uint8_t* data, size_t size, Position& scratch, GameRecord& game);

// Reads a game file from start to end, one game at a time.
class GameFileReader {
 public:
  GameFileReader();
  ~GameFileReader();
  GameFileReader(const GameFileReader&) = delete;
  GameFileReader& operator=(const GameFileReader&) = delete;

  bool open(const char* path);
  // The next game; false at the end of the file or when the rest cannot be
  // read (then error() says why and offset() where).
  bool next(GameRecord& game);
  const std::string& error() const { return error_; }
  // Bytes of whole games read so far.
  uint64_t offset() const { return offset_; }
  // The game bytes of the last game next() returned.
  const uint8_t* last_bytes() const { return buffer_.data() + last_begin_; }
  size_t last_size() const { return last_size_; }

 private:
  bool fill();
  FILE* file_ = nullptr;
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0, end_ = 0, last_begin_ = 0, last_size_ = 0;
  uint64_t offset_ = 0;
  bool eof_ = false;
  std::string error_;
  struct Scratch;
  Scratch* scratch_;
};

// What a game's positions become as training records.
struct RecordFilter {
  // Self-play's rules (below); off, every scored position becomes a record
  // (the lossless conversion back to records).
  bool selfplay_rules = true;
  int min_ply = 0;          // leave out positions before this ply of the game
  int hard_copies = 1;      // copies of a position whose own score falls
  int hard_drop = 100;      // by more than this (cp) within its next
  int hard_plies = 12;      // this many plies (the same side to move)
  // Labels that look ahead: the search score blended with the mover's own
  // later search scores (its next td_moves positions in the game), weight
  // td_weight on their mean. The later searches saw further into the game.
  int td_moves = 0;
  float td_weight = 0.5f;
};

// Whether self-play's rules make a training record of entry e, played at
// `ply` of its game from position pos (the position before e's move).
bool selfplay_trains_on(const Position& pos, const GameEntry& e, int ply, int min_ply);

// Training records of a game, as self-play keeps them: scored positions not
// in check, whose chosen move is not a capture or promotion, without mate
// scores (|score| >= 9000). `scratch` needs an owner. Returns false for a
// game whose moves do not replay.
bool game_training_records(const GameRecord& game, const RecordFilter& filter, Position& scratch,
                           std::vector<TrainingRecord>& out);

// True for a file name that ends in GAME_FILE_EXTENSION.
bool is_game_file(const std::string& path);

// A one-position game holding a training record as it stands (start
// position, result score, search and static score, no move), so records
// convert to games and back without loss.
GameRecord game_from_record(const TrainingRecord& rec);
