/*
 * Produces training data by letting the engine play itself. A parent process starts the workers,
 * restarts those that die and stops them on a signal, a deadline or a reached target. Each worker
 * plays seeded games one after another and appends them, encoded, to a shard of its own, then
 * records the new length and counts in a state file beside it. The state files carry the progress:
 * the parent sums them for its reports and target checks, and a later run resumes from them. The
 * shard is therefore written and flushed before its state.
 */
#include "training/datagen.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "platform/clock.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "search/thread.h"
#include "training/engine_session.h"

namespace fs = std::filesystem;

// Adjudication and recording rules of the self-play games.
static constexpr int WIN_SCORE = 1000;         // both sides agree for WIN_PLIES plies
// Both sides' scores are counted from white's view, so four plies are two scores from each side.
static constexpr int WIN_PLIES = 4;
static constexpr int DRAW_SCORE = 10;          // |score| for DRAW_PLIES plies after DRAW_AFTER
static constexpr int DRAW_PLIES = 10;
// Plies are counted from the start position, the random opening moves included.
static constexpr int DRAW_AFTER = 60;
// A game that gets this long ends as a draw, because white_result is still 0.
static constexpr int MAX_PLIES = 400;

// Worker exit status when the engine cannot be set up (a network that does
// not load, no memory): starting it again would not help.
static constexpr int WORKER_SETUP_FAILED = 4;

// The SplitMix64 generator: it advances the caller's state by a fixed step and returns a scrambled
// copy. The arithmetic wraps modulo 2^64 on purpose, and equal states give equal sequences.
static uint64_t splitmix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Mixes in the three numbers one at a time, scrambling between them, so that neighbouring workers
// and game numbers start from very different seeds. The result depends on nothing else, which lets
// an interrupted game be started again from the same seed.
uint64_t game_seed(uint64_t seed, int worker, int64_t game) {
  uint64_t s = seed;
  uint64_t a = splitmix(s);
  s = a ^ (static_cast<uint64_t>(worker) * 0xD1B54A32D192ED03ull);
  uint64_t b = splitmix(s);
  s = b ^ (static_cast<uint64_t>(game) * 0x8CB92BA72F3D8DD7ull);
  return splitmix(s);
}

// Filters the generated list, which ends at MOVE_END and may hold MOVE_NONE entries, down to legal
// moves. There is no bound check on out; the callers here pass 256 entries, and a chess position
// reached in play has at most 218 legal moves.
static int legal_moves(Position& pos, Move* out) {
  int n = 0;
  for (MoveEntry* e = gen_all(pos); e->move != MOVE_END; ++e)
    if (e->move != MOVE_NONE && is_legal(pos, pos.side, e->move)) out[n++] = e->move;
  return n;
}

// Neither side can mate: no pawns, rooks or queens, and at most one minor
// piece each.
static bool insufficient_material(const Position& pos) {
  for (int c = WHITE; c <= BLACK; ++c) {
    if (pos.pieces[c][PAWN] | pos.pieces[c][ROOK] | pos.pieces[c][QUEEN]) return false;
    if (pos.phase_material[c] > 3) return false;
  }
  return true;
}

// Plays on the SearchThread that game_record() returns, which the search and play_game_move use
// without being passed it, so the engine session must be running and games must be played one at a
// time. The record is filled move by move; the summary's result stays 0, a draw, unless a mate or
// an adjudicated win sets it.
GameSummary play_training_game(uint64_t gseed, uint64_t nodes, bool static_scores, GameRecord& record,
                               int opening_score, int random_plies) {
  SearchThread& game = *game_record();
  Position& pos = game.position;
  uint64_t rng = gseed;
  Move moves[256];
  GameSummary summary{0, 0, 0, "draw"};
  // The worker passes the same record for each game, so what the last game left must go first.
  record = GameRecord();
  record.static_scores = static_scores;

  // Opening: random_plies or one more random legal plies, drawn again until
  // the position is playable and the first search calls it balanced enough
  // (within opening_score).
  SearchOutcome searched{};
  int ply = 0;
  for (;;) {
    ++summary.openings_tried;
    // Each try starts over from the initial position with no history, so moves of a rejected
    // opening cannot count as repetitions. The random state is not reset; otherwise the same
    // opening would be drawn again.
    set_fen(pos, START_FEN);
    game.history_count = 0;
    game.ply = 1;
    record.entries.clear();
    // The extra ply, 0 or 1, varies the side that makes the first searched move: with random_plies
    // 8, white moves after 8 plies and black after 9.
    int plies = random_plies + static_cast<int>(splitmix(rng) % 2);
    bool ok = true;
    for (ply = 0; ply < plies && ok; ++ply) {
      int n = legal_moves(pos, moves);
      if (n == 0) {
        ok = false;
      } else {
        // Opening moves are stored without setting scored or a score, unlike the searched moves
        // below.
        GameEntry e;
        e.move = moves[splitmix(rng) % static_cast<uint64_t>(n)];
        record.entries.push_back(e);
        play_game_move(e.move);
      }
    }
    // An opening is dropped when the moves ran out on the way or when its last move ended the
    // game.
    if (!ok || legal_moves(pos, moves) == 0) continue;
    // Cleared before the first search so that it does not lean on what earlier openings or games
    // left behind. It is not cleared again between the moves of a game.
    clear_search_memory();
    searched = search_fixed_nodes(nodes);
    // After a thousand lopsided openings in a row (a node count or an
    // evaluation that sees every opening as lost) the last one is played.
    if (searched.best != MOVE_NONE && (std::abs(searched.score) <= opening_score || summary.openings_tried >= 1000))
      break;
  }

  // win_sign is the side the current run favours, 1 for white and -1 for black; it is 0 when the
  // last score was not decisive.
  int win_run = 0, win_sign = 0, draw_run = 0;
  bool have_search = true;  // the opening check searched the first position

  // The order of the tests matters: mate and stalemate come before the fifty-move rule, so a mate
  // given by the hundredth quiet ply still counts as a win. All endings are tested before a search
  // is spent on the position.
  for (;; ++ply) {
    int n = legal_moves(pos, moves);
    bool checked = in_check(pos, pos.side);
    if (n == 0) {
      // The side to move is the one that has been mated, so white to move means a loss for white.
      summary.white_result = checked ? (pos.side == WHITE ? -1 : 1) : 0;
      summary.ending = checked ? "mate" : "stalemate";
      break;
    }
    if (pos.rule50 >= 100) {
      summary.ending = "fifty moves";
      break;
    }
    if (is_draw(pos, 0)) {
      summary.ending = "repetition";
      break;
    }
    if (insufficient_material(pos)) {
      summary.ending = "material";
      break;
    }
    if (ply >= MAX_PLIES) {
      summary.ending = "length";
      break;
    }

    // The first round reuses the search that accepted the opening, since the position is
    // unchanged.
    SearchOutcome s = have_search ? searched : search_fixed_nodes(nodes);
    have_search = false;
    if (s.best == MOVE_NONE) {
      summary.ending = "no move";
      break;
    }

    GameEntry entry;
    entry.move = s.best;
    entry.scored = true;
    // The limits are symmetric, so the stored score can be negated and still fit in 16 bits.
    entry.score = static_cast<int16_t>(std::clamp(s.score, -32767, 32767));
    // The static score is kept where the search score could become a
    // training position (not in check).
    if (static_scores && !checked) entry.static_score = static_cast<int16_t>(static_score());
    record.entries.push_back(entry);

    // Adjudication on the scores seen from white's side.
    int white_score = pos.side == WHITE ? s.score : -s.score;
    // With black to move and a score of -1200, white_score is 1200 and sign is 1.
    int sign = white_score >= WIN_SCORE ? 1 : white_score <= -WIN_SCORE ? -1 : 0;
    if (sign != 0 && sign == win_sign) {
      ++win_run;
    } else {
      // A score that changes sides starts a new run at 1, and one below the threshold resets it to
      // 0. Signs 1, 1, -1, -1, -1, -1 thus end the game on the sixth score, for black.
      win_sign = sign;
      win_run = sign != 0 ? 1 : 0;
    }
    if (win_run >= WIN_PLIES) {
      summary.white_result = win_sign;
      summary.ending = "adjudicated win";
      // The entry of this position was already added but its move is never made. The flag marks
      // that, and the record then holds one entry more than summary.plies.
      record.last_not_played = true;
      break;
    }
    draw_run = std::abs(s.score) <= DRAW_SCORE ? draw_run + 1 : 0;
    // The run may build up before DRAW_AFTER; only the ending waits. Small scores at plies 51 to
    // 60 end the game at ply 60.
    if (ply >= DRAW_AFTER && draw_run >= DRAW_PLIES) {
      summary.ending = "adjudicated draw";
      record.last_not_played = true;
      break;
    }

    play_game_move(s.best);
  }
  summary.plies = ply;
  record.white_result = summary.white_result;
  return summary;
}

// Plays one game with static scores on and hands back only its training records. out is not
// cleared here, and the moves themselves are lost with the local record.
GameSummary play_training_game(uint64_t gseed, uint64_t nodes, std::vector<TrainingRecord>& out) {
  GameRecord record;
  GameSummary summary = play_training_game(gseed, nodes, true, record);
  auto scratch = std::make_unique<BoardThread>();
  scratch->position.owner = scratch.get();
  game_training_records(record, RecordFilter(), scratch->position, out);
  return summary;
}

// Seed and worker number are both in the name, so runs with different seeds can share a folder
// without sharing a shard.
std::string shard_path(const std::string& dir, uint64_t seed, int worker) {
  return dir + "/shard-" + std::to_string(seed) + "-" + std::to_string(worker) + GAME_FILE_EXTENSION;
}

std::string state_path(const std::string& dir, uint64_t seed, int worker) {
  return shard_path(dir, seed, worker) + ".state";
}

// The state file of the 40-byte record shards that earlier versions wrote:
// its game count keeps a new run from replaying those games.
static std::string record_state_path(const std::string& dir, uint64_t seed, int worker) {
  // The name lacks the game extension: shard-7-0.state here, against shard-7-0.games.state from
  // state_path. The two kinds therefore never overwrite each other.
  return dir + "/shard-" + std::to_string(seed) + "-" + std::to_string(worker) + ".state";
}

// Returns false only when the file cannot be opened. Fields may come in any order, unknown names
// are skipped, and fields that are absent, or that follow a pair that does not parse, keep their
// defaults.
bool read_shard_state(const std::string& path, ShardState& s) {
  s = ShardState();
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return false;
  char name[64];
  long long value;
  while (fscanf(f, "%63s %lld", name, &value) == 2) {
    if (!strcmp(name, "next_game")) s.next_game = value;
    else if (!strcmp(name, "bytes")) s.bytes = value;
    else if (!strcmp(name, "positions")) s.positions = value;
    else if (!strcmp(name, "white_wins")) s.white_wins = value;
    else if (!strcmp(name, "draws")) s.draws = value;
    else if (!strcmp(name, "black_wins")) s.black_wins = value;
  }
  fclose(f);
  return true;
}

// Gives a default state for a file that cannot be opened; use the other overload where that case
// matters.
ShardState read_shard_state(const std::string& path) {
  ShardState s;
  read_shard_state(path, s);
  return s;
}

bool write_shard_state(const std::string& path, const ShardState& s) {
  // The text goes to a temporary name and is then renamed over the old state, because the parent
  // reads these files while workers write them and should not meet a half-written one.
  std::string tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "w");
  if (!f) return false;
  fprintf(f, "next_game %lld\nbytes %lld\npositions %lld\nwhite_wins %lld\ndraws %lld\nblack_wins %lld\n",
          static_cast<long long>(s.next_game), static_cast<long long>(s.bytes), static_cast<long long>(s.positions),
          static_cast<long long>(s.white_wins), static_cast<long long>(s.draws), static_cast<long long>(s.black_wins));
  bool ok = fflush(f) == 0;
  // The file is closed even after a failed flush, and an error from either call keeps the old
  // state in place.
  ok = fclose(f) == 0 && ok;
  std::error_code ec;
  if (ok) fs::rename(tmp, path, ec);
  if (!ok || ec) fs::remove(tmp, ec);
  return ok && !ec;
}

// Brings shard and state into agreement before anything is appended: afterwards the shard is
// exactly state.bytes long. A shard shorter than its state is refused, a longer one is cut, and
// one without a state is adopted after a full read. On refusal, why holds the message and the
// shard keeps its contents.
bool prepare_shard(const std::string& shard, const std::string& state_file, ShardState& state, std::string& why) {
  std::error_code ec;
  bool exists = fs::exists(shard, ec);
  int64_t size = exists ? static_cast<int64_t>(fs::file_size(shard, ec)) : 0;
  if (ec) {
    why = shard + ": " + ec.message();
    return false;
  }
  if (read_shard_state(state_file, state)) {
    // With a state of 1000 bytes, a shard of 900 is refused and one of 1100 loses its last 100. A
    // shard file that does not exist counts as 0 bytes and is refused in the same way.
    if (size < state.bytes) {
      why = shard + " holds " + std::to_string(size) + " bytes but its state " + state_file + " says " +
            std::to_string(state.bytes) + ": not touching it (move the shard or its state away)";
      return false;
    }
    // Bytes past the committed size are the start of a game whose append
    // was interrupted; the game is played again.
    if (size > state.bytes) fs::resize_file(shard, static_cast<uintmax_t>(state.bytes), ec);
    if (ec) {
      why = "cannot cut " + shard + " back to its committed size: " + ec.message();
      return false;
    }
    return true;
  }
  state = ShardState();
  // Neither shard nor state, or an empty shard: a fresh start from game 0.
  if (size == 0) return true;
  // A shard without its state (copied from another machine, say): adopted
  // whole when it holds whole games only, so nothing in it is ever cut.
  GameFileReader reader;
  if (!reader.open(shard.c_str())) {
    why = "cannot read " + shard;
    return false;
  }
  GameRecord game;
  auto scratch = std::make_unique<BoardThread>();
  scratch->position.owner = scratch.get();
  std::vector<TrainingRecord> recs;
  while (reader.next(game)) {
    recs.clear();
    game_training_records(game, RecordFilter(), scratch->position, recs);
    state.positions += static_cast<int64_t>(recs.size());
    // The number of games found becomes the next game number, so new games go on after the adopted
    // ones.
    state.next_game++;
    if (game.white_result > 0) state.white_wins++;
    else if (game.white_result < 0) state.black_wins++;
    else state.draws++;
  }
  // The reader must also have ended exactly at the file size; stopping short without an error is
  // refused too.
  if (!reader.error().empty() || static_cast<int64_t>(reader.offset()) != size) {
    why = shard + " has no state file and is not whole games only (" +
          (reader.error().empty() ? std::string("unreadable") : reader.error()) + " at byte " +
          std::to_string(reader.offset()) + "): not touching it";
    state = ShardState();
    return false;
  }
  state.bytes = size;
  if (!write_shard_state(state_file, state)) {
    why = "cannot write " + state_file;
    return false;
  }
  return true;
}

// Worker exit statuses besides 0 (quota reached): 2 a write failed, 3
// stopped (signal or parent gone).
static constexpr int WORKER_WRITE_FAILED = 2;
static constexpr int WORKER_STOPPED = 3;

// The steps before the loop depend on their order: the lock must be held before the shard is cut
// or adopted, and the shard must be settled before it is opened for appending. Each game is then
// played, encoded, appended, flushed and counted in the state, and only after that does the next
// one begin.
int run_datagen_worker(const DatagenConfig& cfg, int worker, int64_t quota, int64_t parent_pid) {
  platform::catch_stop_signals();
  std::string shard = shard_path(cfg.out_dir, cfg.seed, worker);
  std::string state_file = state_path(cfg.out_dir, cfg.seed, worker);

  // One writer per shard: a worker of a run that was killed may still be
  // finishing its game; wait for it to go.
  std::string lock_name = shard + ".lock";
  int lock = -1;
  for (;;) {
    bool busy = false;
    lock = platform::lock_file(lock_name.c_str(), &busy);
    if (lock >= 0) break;
    if (!busy) {
      fprintf(stderr, "worker %d: cannot open %s\n", worker, lock_name.c_str());
      return WORKER_SETUP_FAILED;
    }
    // The wait also ends when the parent has gone, or a worker without a parent could go on
    // waiting here.
    if (platform::stop_signal_received() || (parent_pid > 0 && platform::parent_process_id() != parent_pid))
      return WORKER_STOPPED;
    platform::sleep_ms(100);
  }

  if (!start_engine_session(cfg.hash_mb, cfg.net.empty() ? nullptr : cfg.net.c_str())) return WORKER_SETUP_FAILED;

  ShardState state;
  std::string why;
  if (!prepare_shard(shard, state_file, state, why)) {
    fprintf(stderr, "worker %d: %s\n", worker, why.c_str());
    return WORKER_SETUP_FAILED;
  }
  // Only the game number is taken over; the older shard's positions and results stay out of the
  // counts.
  if (state.next_game == 0 && state.bytes == 0) {
    // Continue the game numbers of an older record shard of this seed.
    ShardState old;
    if (read_shard_state(record_state_path(cfg.out_dir, cfg.seed, worker), old)) state.next_game = old.next_game;
  }
  // Append mode adds each game at the end, which prepare_shard has just made equal to state.bytes.
  FILE* out = fopen(shard.c_str(), "ab");
  if (!out) {
    fprintf(stderr, "worker %d: cannot open %s\n", worker, shard.c_str());
    return WORKER_SETUP_FAILED;
  }

  auto scratch = std::make_unique<BoardThread>();
  scratch->position.owner = scratch.get();
  GameRecord game;
  std::vector<uint8_t> bytes;
  std::vector<TrainingRecord> recs;
  int status = 0;
  // The quota is a total for the shard, earlier runs included: with a quota of 100 and next_game
  // at 40, sixty more games are played. A negative quota sets no limit.
  while (quota < 0 || state.next_game < quota) {
    // Tested between games only, so a game in progress is finished before the worker stops.
    if (platform::stop_signal_received() || (parent_pid > 0 && platform::parent_process_id() != parent_pid)) {
      status = WORKER_STOPPED;
      break;
    }
    GameSummary g = play_training_game(game_seed(cfg.seed, worker, state.next_game), cfg.nodes, cfg.static_scores, game,
                                       cfg.opening_score, cfg.random_plies);
    bytes.clear();
    recs.clear();
    // Encoding goes to memory first, so a game that fails here leaves no bytes in the shard.
    if (!encode_game(game, scratch->position, bytes)) {
      fprintf(stderr, "worker %d: game %lld does not encode\n", worker, static_cast<long long>(state.next_game));
      status = WORKER_WRITE_FAILED;
      break;
    }
    // These records are built only to count the training positions; the shard receives the encoded
    // game.
    game_training_records(game, RecordFilter(), scratch->position, recs);
    bool written = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // Flushed before the state is written, so the state does not count bytes still sitting in this
    // process's buffer.
    written = fflush(out) == 0 && written;
    if (!written) {
      // A full disk: take back what reached the file, so the shard stays
      // whole games; the state still describes it.
      fprintf(stderr, "worker %d: writing %s failed: %s\n", worker, shard.c_str(), strerror(errno));
      std::error_code ec;
      fclose(out);
      out = nullptr;
      fs::resize_file(shard, static_cast<uintmax_t>(state.bytes), ec);
      status = WORKER_WRITE_FAILED;
      break;
    }
    state.next_game++;
    state.bytes += static_cast<int64_t>(bytes.size());
    state.positions += static_cast<int64_t>(recs.size());
    if (g.white_result > 0) state.white_wins++;
    else if (g.white_result < 0) state.black_wins++;
    else state.draws++;
    if (!write_shard_state(state_file, state)) {
      // The shard has a game its state does not count; the next run cuts
      // it and plays it again.
      fprintf(stderr, "worker %d: writing %s failed\n", worker, state_file.c_str());
      status = WORKER_WRITE_FAILED;
      break;
    }
  }
  // out is null after a failed write, where it was closed before the shard was cut back.
  if (out) fclose(out);
  platform::unlock_file(lock);
  return status;
}

// ---- parent ----

struct WorkerSlot {
  int64_t pid = 0;
  // Total games for this worker's shard, -1 for no limit. It survives a restart, so the new
  // process works towards the same total.
  int64_t quota = -1;
  double started = 0;
  // Failures in a row that each came within ten seconds of the start; a longer run sets it back to
  // 0.
  int quick_failures = 0;
  bool done = false;
};

// The log is opened and closed for each line, so what has been said is in the file even if the run
// is killed. A log that cannot be opened is passed over.
static void log_line(const DatagenConfig& cfg, const char* text) {
  if (!cfg.quiet) {
    printf("%s\n", text);
    fflush(stdout);
  }
  std::string path = cfg.out_dir + "/progress.log";
  if (FILE* f = fopen(path.c_str(), "a")) {
    fprintf(f, "%s\n", text);
    fclose(f);
  }
}

static void timestamp(char* out, size_t n) {
  std::time_t now = std::time(nullptr);
  std::strftime(out, n, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
}

// Adds one shard's counts to a folder's total.
static void add_shard_state(ShardState& total, const ShardState& s) {
  total.next_game += s.next_game;
  total.bytes += s.bytes;
  total.positions += s.positions;
  total.white_wins += s.white_wins;
  total.draws += s.draws;
  total.black_wins += s.black_wins;
}

// Probes worker numbers 0 to 255 rather than the current worker count, so shards left by an
// earlier run with more workers are still included.
ShardState sum_shard_states(const std::string& dir, uint64_t seed) {
  ShardState total;
  for (int w = 0; w < 256; ++w) {
    ShardState s;
    if (!read_shard_state(state_path(dir, seed, w), s)) continue;
    add_shard_state(total, s);
  }
  return total;
}

// Covers all seeds in the folder. The suffix test leaves out the older record shards' states and
// unfinished ".tmp" files, and a folder that cannot be listed gives zeros.
ShardState sum_folder_states(const std::string& dir) {
  ShardState total;
  std::error_code ec;
  const std::string suffix = std::string(GAME_FILE_EXTENSION) + ".state";
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().string();
    if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    ShardState s;
    if (!read_shard_state(name, s)) continue;
    add_shard_state(total, s);
  }
  return total;
}

// Used for the first start and for restarts alike; the slot gets the new process id and start
// time, and its quota is read, not changed.
static bool start_worker(const DatagenConfig& cfg, const char* exe, int w, WorkerSlot& slot) {
  std::string seed = std::to_string(cfg.seed), worker = std::to_string(w), workers = std::to_string(cfg.workers);
  std::string nodes = std::to_string(cfg.nodes), quota = std::to_string(slot.quota);
  std::string hash = std::to_string(cfg.hash_mb), parent = std::to_string(platform::current_process_id());
  // The list holds pointers into the strings above, so those must stay alive and unchanged until
  // spawn_process returns. The parent's process id goes along so that the worker can notice when
  // the parent is gone.
  std::vector<const char*> argv = {exe, "datagen-worker", "--out", cfg.out_dir.c_str(), "--seed", seed.c_str(),
                                   "--worker", worker.c_str(), "--workers", workers.c_str(), "--nodes", nodes.c_str(),
                                   "--quota", quota.c_str(), "--hash", hash.c_str(), "--parent", parent.c_str()};
  if (!cfg.net.empty()) {
    argv.push_back("--net");
    argv.push_back(cfg.net.c_str());
  } else {
    argv.push_back("--hce");
  }
  if (cfg.static_scores) argv.push_back("--static");
  std::string opening = std::to_string(cfg.opening_score), plies = std::to_string(cfg.random_plies);
  argv.push_back("--opening-score");
  argv.push_back(opening.c_str());
  argv.push_back("--random-plies");
  argv.push_back(plies.c_str());
  argv.push_back(nullptr);
  slot.pid = platform::spawn_process(exe, argv.data(), true);
  slot.started = platform::now_seconds();
  return slot.pid > 0;
}

// Checks the folder, program path and network, takes the run's lock, starts the workers and then
// polls until none is left. Returns 0 when the work is done, 1 on a failure and 3 when a signal or
// the deadline ended it short of the target.
int run_datagen(const DatagenConfig& cfg) {
  std::error_code ec;
  fs::create_directories(cfg.out_dir, ec);
  if (ec || !fs::is_directory(cfg.out_dir)) {
    fprintf(stderr, "cannot create %s\n", cfg.out_dir.c_str());
    return 1;
  }
  char exe[4096];
  if (!platform::executable_path(exe, sizeof(exe))) {
    fprintf(stderr, "cannot find this program's own path\n");
    return 1;
  }
  // The name "embedded" is let through without looking for a file.
  if (!cfg.net.empty() && cfg.net != "embedded" && !fs::is_regular_file(cfg.net, ec)) {
    fprintf(stderr, "no network file %s\n", cfg.net.c_str());
    return 1;
  }
  // One run per folder and seed: a second one would write the same shards.
  // The lock ends with the process that holds it, however it ends.
  std::string pid_file = cfg.out_dir + "/datagen-" + std::to_string(cfg.seed) + ".pid";
  bool busy = false;
  int lock = platform::lock_file(pid_file.c_str(), &busy);
  if (lock < 0) {
    long long other = 0;
    if (FILE* f = fopen(pid_file.c_str(), "r")) {
      if (fscanf(f, "%lld", &other) != 1) other = 0;
      fclose(f);
    }
    if (busy)
      fprintf(stderr, "datagen for seed %llu already runs in %s (process %lld)\n",
              static_cast<unsigned long long>(cfg.seed), cfg.out_dir.c_str(), other);
    else
      fprintf(stderr, "cannot create %s\n", pid_file.c_str());
    return 1;
  }
  // Written only once the lock is held, so that a second run can name the process it collides
  // with.
  platform::write_locked_file(lock, (std::to_string(platform::current_process_id()) + "\n").c_str());
  platform::catch_stop_signals();

  char line[512], when[32];
  // The baseline for the rate since the start, taken before any worker can add to it.
  ShardState first = sum_shard_states(cfg.out_dir, cfg.seed);
  auto target_reached = [&](const ShardState& s) { return cfg.positions >= 0 && s.positions >= cfg.positions; };
  if (target_reached(first)) {
    platform::unlock_file(lock);
    return 0;
  }

  std::vector<WorkerSlot> slots(static_cast<size_t>(cfg.workers));
  for (int w = 0; w < cfg.workers; ++w) {
    WorkerSlot& slot = slots[static_cast<size_t>(w)];
    // The remainder goes to the first workers: 10 games over 4 workers give 3, 3, 2 and 2.
    if (cfg.games >= 0) slot.quota = cfg.games / cfg.workers + (w < cfg.games % cfg.workers ? 1 : 0);
    if (!start_worker(cfg, exe, w, slot)) {
      fprintf(stderr, "cannot start worker %d\n", w);
      // Slots not yet started still have pid 0 and are skipped.
      for (WorkerSlot& other : slots)
        if (other.pid > 0) platform::terminate_process(other.pid);
      platform::unlock_file(lock);
      return 1;
    }
  }

  timestamp(when, sizeof(when));
  snprintf(line, sizeof(line),
           "%s datagen seed %" PRIu64 ": %d workers, %" PRIu64 " nodes per move, %s, resuming at %lld games, %lld positions",
           when, cfg.seed, cfg.workers, cfg.nodes, cfg.net.empty() ? "hand-crafted evaluation" : cfg.net.c_str(),
           static_cast<long long>(first.next_game), static_cast<long long>(first.positions));
  log_line(cfg, line);

  double start = platform::now_seconds(), last_report = start;
  int64_t last_positions = first.positions;
  int running = cfg.workers, given_up = 0, write_failures = 0;
  bool stopping = false, interrupted = false;
  // Each call moves last_report and last_positions on, so the rate covers just the time since the
  // previous report: 3000 new positions in 60 seconds are 50 per second, or 12.5 for each of 4
  // workers.
  auto report = [&](double now) {
    ShardState s = sum_shard_states(cfg.out_dir, cfg.seed);
    double rate = (now - last_report) > 0 ? (s.positions - last_positions) / (now - last_report) : 0;
    double overall = (now - start) > 0 ? (s.positions - first.positions) / (now - start) : 0;
    timestamp(when, sizeof(when));
    snprintf(line, sizeof(line),
             "%s games %lld positions %lld rate %.0f pos/s (%.1f per worker, %.0f since start) W %lld D %lld L %lld",
             when, static_cast<long long>(s.next_game), static_cast<long long>(s.positions), rate,
             rate / cfg.workers, overall, static_cast<long long>(s.white_wins), static_cast<long long>(s.draws),
             static_cast<long long>(s.black_wins));
    log_line(cfg, line);
    last_report = now;
    last_positions = s.positions;
    return s;
  };
  // Only asks the workers to end; the main loop still collects them. stopping is set first so that
  // their exits, whatever the status, are not answered with a restart.
  auto stop_all = [&]() {
    stopping = true;
    for (WorkerSlot& slot : slots)
      if (!slot.done) platform::terminate_process(slot.pid);
  };

  double last_target_check = start;
  while (running > 0) {
    platform::sleep_ms(200);
    double now = platform::now_seconds();
    if (!stopping && (platform::stop_signal_received() || (cfg.deadline > 0 && now >= cfg.deadline))) {
      interrupted = true;
      stop_all();
    }
    // At most one check a second, because each one tries up to 256 state files.
    if (!stopping && cfg.positions >= 0 && now - last_target_check >= 1) {
      last_target_check = now;
      if (target_reached(sum_shard_states(cfg.out_dir, cfg.seed))) stop_all();
    }
    int code = 0;
    int64_t pid;
    // Several workers may have ended during one sleep, so children are collected until none is
    // waiting.
    while ((pid = platform::reap_child(&code)) > 0) {
      for (int w = 0; w < cfg.workers; ++w) {
        WorkerSlot& slot = slots[static_cast<size_t>(w)];
        if (slot.pid != pid || slot.done) continue;
        // Status 0 means the quota was reached.
        if (code == 0 || stopping) {
          slot.done = true;
          --running;
          break;
        }
        if (code == WORKER_SETUP_FAILED || code == WORKER_WRITE_FAILED) {
          // A refused shard, a network that does not load or a full disk:
          // starting the worker again would not help.
          snprintf(line, sizeof(line), "worker %d %s; stopping", w,
                   code == WORKER_SETUP_FAILED ? "could not set up its engine or shard" : "could not write");
          log_line(cfg, line);
          slot.done = true;
          --running;
          ++given_up;
          if (code == WORKER_WRITE_FAILED) ++write_failures;
          stop_all();
          break;
        }
        // A worker that died is started again; one that fails right away
        // five times in a row is given up.
        slot.quick_failures = now - slot.started < 10 ? slot.quick_failures + 1 : 0;
        snprintf(line, sizeof(line), "worker %d ended with status %d%s", w, code,
                 slot.quick_failures >= 5 ? ", giving up on it" : ", restarting it");
        log_line(cfg, line);
        // The slot is also given up when the new process cannot be started, or running would never
        // reach 0.
        if (slot.quick_failures >= 5 || !start_worker(cfg, exe, w, slot)) {
          slot.done = true;
          --running;
          ++given_up;
        }
        break;
      }
    }
    if (now - last_report >= cfg.progress_seconds) report(now);
  }
  // Taken after the last worker has ended, so these totals include every game the workers counted.
  ShardState end = report(platform::now_seconds());
  platform::unlock_file(lock);
  if (given_up > 0) {
    snprintf(line, sizeof(line), "%d of %d workers failed%s", given_up, cfg.workers,
             write_failures ? " (writing failed: is the disk full?)" : "");
    log_line(cfg, line);
    fprintf(stderr, "%s\n", line);
    return 1;
  }
  // Without a position target target_reached is false, so an interrupted run then returns 3.
  if (interrupted && !target_reached(end)) return 3;
  return 0;
}
