#include "training/datagen.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "search/thread.h"
#include "training/engine_session.h"

namespace fs = std::filesystem;

// Adjudication and recording rules of the self-play games.
static constexpr int MAX_OPENING_SCORE = 300;  // |first search score| for a usable opening
static constexpr int WIN_SCORE = 1000;         // both sides agree for WIN_PLIES plies
static constexpr int WIN_PLIES = 4;
static constexpr int DRAW_SCORE = 10;          // |score| for DRAW_PLIES plies after DRAW_AFTER
static constexpr int DRAW_PLIES = 10;
static constexpr int DRAW_AFTER = 60;
static constexpr int MAX_PLIES = 400;
static constexpr int MATE_BOUND = 9000;        // beyond: a mate (or tablebase) score

// Worker exit status when the engine cannot be set up (a network that does
// not load, no memory): starting it again would not help.
static constexpr int WORKER_SETUP_FAILED = 4;

static uint64_t splitmix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t game_seed(uint64_t seed, int worker, int64_t game) {
  uint64_t s = seed;
  uint64_t a = splitmix(s);
  s = a ^ (static_cast<uint64_t>(worker) * 0xD1B54A32D192ED03ull);
  uint64_t b = splitmix(s);
  s = b ^ (static_cast<uint64_t>(game) * 0x8CB92BA72F3D8DD7ull);
  return splitmix(s);
}

static int legal_moves(Position& pos, Move* out) {
  int n = 0;
  for (MoveEntry* e = gen_all(pos); e->move != MOVE_END; ++e)
    if (e->move != MOVE_NONE && is_legal(pos, pos.side, e->move)) out[n++] = e->move;
  return n;
}

static bool is_capture_or_promotion(const Position& pos, Move m) {
  int from = move_from(m), to = move_to(m);
  int piece = pos.board[from];
  int target = pos.board[to];
  if (target != 0 && piece_colour(target) != pos.side) return true;
  if (piece_type(piece) == PAWN) {
    if (to == pos.ep_square) return true;
    int rank = to >> 3;
    if (rank == 0 || rank == 7) return true;
  }
  return false;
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

static void play(SearchThread& game, Move m) {
  make_move(game.position, m);
  game.game_history[game.history_count].move = MOVE_NONE;
  game.ply = 1;  // the game record stays at the root
}

GameSummary play_training_game(uint64_t gseed, uint64_t nodes, std::vector<TrainingRecord>& out) {
  SearchThread& game = *game_record();
  Position& pos = game.position;
  uint64_t rng = gseed;
  Move moves[256];
  GameSummary summary{0, 0, 0, "draw"};

  // Opening: 8 or 9 random legal plies, drawn again until the position is
  // playable and the first search calls it roughly balanced.
  SearchOutcome searched{};
  int ply = 0;
  for (;;) {
    ++summary.openings_tried;
    set_fen(pos, START_FEN);
    game.history_count = 0;
    game.ply = 1;
    int plies = 8 + static_cast<int>(splitmix(rng) % 2);
    bool ok = true;
    for (ply = 0; ply < plies && ok; ++ply) {
      int n = legal_moves(pos, moves);
      if (n == 0) ok = false;
      else play(game, moves[splitmix(rng) % static_cast<uint64_t>(n)]);
    }
    if (!ok || legal_moves(pos, moves) == 0) continue;
    clear_search_memory();
    searched = search_fixed_nodes(nodes);
    // After a thousand lopsided openings in a row (a node count or an
    // evaluation that sees every opening as lost) the last one is played.
    if (searched.best != MOVE_NONE && (std::abs(searched.score) <= MAX_OPENING_SCORE || summary.openings_tried >= 1000))
      break;
  }

  struct Pending {
    TrainingRecord rec;
    int side;
  };
  std::vector<Pending> pending;
  int win_run = 0, win_sign = 0, draw_run = 0;
  bool have_search = true;  // the opening check searched the first position

  for (;; ++ply) {
    int n = legal_moves(pos, moves);
    bool checked = in_check(pos, pos.side);
    if (n == 0) {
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

    SearchOutcome s = have_search ? searched : search_fixed_nodes(nodes);
    have_search = false;
    if (s.best == MOVE_NONE) {
      summary.ending = "no move";
      break;
    }

    bool mate_score = std::abs(s.score) >= MATE_BOUND;
    if (!checked && !mate_score && !is_capture_or_promotion(pos, s.best)) {
      Pending p;
      pack_training_record(pos, 0, s.score, static_score(), p.rec);
      p.side = pos.side;
      pending.push_back(p);
    }

    // Adjudication on the scores seen from white's side.
    int white_score = pos.side == WHITE ? s.score : -s.score;
    int sign = white_score >= WIN_SCORE ? 1 : white_score <= -WIN_SCORE ? -1 : 0;
    if (sign != 0 && sign == win_sign) {
      ++win_run;
    } else {
      win_sign = sign;
      win_run = sign != 0 ? 1 : 0;
    }
    if (win_run >= WIN_PLIES) {
      summary.white_result = win_sign;
      summary.ending = "adjudicated win";
      break;
    }
    draw_run = std::abs(s.score) <= DRAW_SCORE ? draw_run + 1 : 0;
    if (ply >= DRAW_AFTER && draw_run >= DRAW_PLIES) {
      summary.ending = "adjudicated draw";
      break;
    }

    play(game, s.best);
  }
  summary.plies = ply;

  for (Pending& p : pending) {
    int result = summary.white_result * (p.side == WHITE ? 1 : -1);
    p.rec.result = static_cast<int16_t>(result * TRAINING_RESULT_WIN);
    out.push_back(p.rec);
  }
  return summary;
}

std::string shard_path(const std::string& dir, uint64_t seed, int worker) {
  return dir + "/shard-" + std::to_string(seed) + "-" + std::to_string(worker) + ".bin";
}

std::string state_path(const std::string& dir, uint64_t seed, int worker) {
  return dir + "/shard-" + std::to_string(seed) + "-" + std::to_string(worker) + ".state";
}

ShardState read_shard_state(const std::string& path) {
  ShardState s;
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return s;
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
  return s;
}

bool write_shard_state(const std::string& path, const ShardState& s) {
  std::string tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "w");
  if (!f) return false;
  fprintf(f, "next_game %lld\nbytes %lld\npositions %lld\nwhite_wins %lld\ndraws %lld\nblack_wins %lld\n",
          static_cast<long long>(s.next_game), static_cast<long long>(s.bytes), static_cast<long long>(s.positions),
          static_cast<long long>(s.white_wins), static_cast<long long>(s.draws), static_cast<long long>(s.black_wins));
  bool ok = fflush(f) == 0;
  ok = fclose(f) == 0 && ok;
  std::error_code ec;
  if (ok) fs::rename(tmp, path, ec);
  return ok && !ec;
}

int run_datagen_worker(const DatagenConfig& cfg, int worker, int64_t quota, int64_t parent_pid) {
  platform::catch_stop_signals();
  if (!start_engine_session(cfg.hash_mb, cfg.net.empty() ? nullptr : cfg.net.c_str())) return WORKER_SETUP_FAILED;

  std::string shard = shard_path(cfg.out_dir, cfg.seed, worker);
  std::string state_file = state_path(cfg.out_dir, cfg.seed, worker);
  ShardState state = read_shard_state(state_file);

  // Drop whatever a stopped run appended after its last committed game; that
  // game is played again (same seed, same moves).
  std::error_code ec;
  int64_t size = fs::exists(shard, ec) ? static_cast<int64_t>(fs::file_size(shard, ec)) : 0;
  if (size > state.bytes) fs::resize_file(shard, static_cast<uintmax_t>(state.bytes), ec);
  else if (size < state.bytes) state.bytes = size - size % static_cast<int64_t>(sizeof(TrainingRecord));
  if (ec) {
    fprintf(stderr, "worker %d: cannot prepare %s: %s\n", worker, shard.c_str(), ec.message().c_str());
    return 2;
  }
  FILE* out = fopen(shard.c_str(), "ab");
  if (!out) {
    fprintf(stderr, "worker %d: cannot open %s\n", worker, shard.c_str());
    return 2;
  }

  std::vector<TrainingRecord> records;
  int status = 0;
  while (quota < 0 || state.next_game < quota) {
    if (platform::stop_signal_received() || (parent_pid > 0 && platform::parent_process_id() != parent_pid)) {
      status = 3;
      break;
    }
    records.clear();
    GameSummary g = play_training_game(game_seed(cfg.seed, worker, state.next_game), cfg.nodes, records);
    if (!write_training_records(out, records.data(), records.size()) || fflush(out) != 0) {
      fprintf(stderr, "worker %d: writing %s failed\n", worker, shard.c_str());
      status = 2;
      break;
    }
    state.next_game++;
    state.bytes += static_cast<int64_t>(records.size() * sizeof(TrainingRecord));
    state.positions += static_cast<int64_t>(records.size());
    if (g.white_result > 0) state.white_wins++;
    else if (g.white_result < 0) state.black_wins++;
    else state.draws++;
    if (!write_shard_state(state_file, state)) {
      fprintf(stderr, "worker %d: writing %s failed\n", worker, state_file.c_str());
      status = 2;
      break;
    }
  }
  fclose(out);
  return status;
}

// ---- parent ----

struct WorkerSlot {
  int64_t pid = 0;
  int64_t quota = -1;
  double started = 0;
  int quick_failures = 0;
  bool done = false;
};

static void log_line(const std::string& dir, const char* text) {
  printf("%s\n", text);
  fflush(stdout);
  std::string path = dir + "/progress.log";
  if (FILE* f = fopen(path.c_str(), "a")) {
    fprintf(f, "%s\n", text);
    fclose(f);
  }
}

static void timestamp(char* out, size_t n) {
  std::time_t now = std::time(nullptr);
  std::strftime(out, n, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
}

static ShardState sum_states(const DatagenConfig& cfg) {
  ShardState total;
  for (int w = 0; w < cfg.workers; ++w) {
    ShardState s = read_shard_state(state_path(cfg.out_dir, cfg.seed, w));
    total.next_game += s.next_game;
    total.bytes += s.bytes;
    total.positions += s.positions;
    total.white_wins += s.white_wins;
    total.draws += s.draws;
    total.black_wins += s.black_wins;
  }
  return total;
}

static bool start_worker(const DatagenConfig& cfg, const char* exe, int w, WorkerSlot& slot) {
  std::string seed = std::to_string(cfg.seed), worker = std::to_string(w), workers = std::to_string(cfg.workers);
  std::string nodes = std::to_string(cfg.nodes), quota = std::to_string(slot.quota);
  std::string hash = std::to_string(cfg.hash_mb), parent = std::to_string(platform::current_process_id());
  std::vector<const char*> argv = {exe, "datagen-worker", "--out", cfg.out_dir.c_str(), "--seed", seed.c_str(),
                                   "--worker", worker.c_str(), "--workers", workers.c_str(), "--nodes", nodes.c_str(),
                                   "--quota", quota.c_str(), "--hash", hash.c_str(), "--parent", parent.c_str()};
  if (!cfg.net.empty()) {
    argv.push_back("--net");
    argv.push_back(cfg.net.c_str());
  }
  argv.push_back(nullptr);
  slot.pid = platform::spawn_process(exe, argv.data(), true);
  slot.started = platform::now_seconds();
  return slot.pid > 0;
}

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
  if (!cfg.net.empty() && !fs::is_regular_file(cfg.net, ec)) {
    fprintf(stderr, "no network file %s\n", cfg.net.c_str());
    return 1;
  }
  // One run per folder and seed: a second one would write the same shards.
  std::string pid_file = cfg.out_dir + "/datagen-" + std::to_string(cfg.seed) + ".pid";
  if (FILE* f = fopen(pid_file.c_str(), "r")) {
    long long other = 0;
    bool read = fscanf(f, "%lld", &other) == 1;
    fclose(f);
    if (read && other != platform::current_process_id() && platform::process_alive(other)) {
      fprintf(stderr, "datagen for seed %llu already runs in %s (process %lld; if it does not, remove %s)\n",
              static_cast<unsigned long long>(cfg.seed), cfg.out_dir.c_str(), other, pid_file.c_str());
      return 1;
    }
  }
  if (FILE* f = fopen(pid_file.c_str(), "w")) {
    fprintf(f, "%lld\n", static_cast<long long>(platform::current_process_id()));
    fclose(f);
  }
  platform::catch_stop_signals();

  std::vector<WorkerSlot> slots(static_cast<size_t>(cfg.workers));
  for (int w = 0; w < cfg.workers; ++w) {
    WorkerSlot& slot = slots[static_cast<size_t>(w)];
    if (cfg.games >= 0) slot.quota = cfg.games / cfg.workers + (w < cfg.games % cfg.workers ? 1 : 0);
    if (!start_worker(cfg, exe, w, slot)) {
      fprintf(stderr, "cannot start worker %d\n", w);
      return 1;
    }
  }

  char line[512], when[32];
  ShardState first = sum_states(cfg);
  timestamp(when, sizeof(when));
  snprintf(line, sizeof(line),
           "%s datagen seed %" PRIu64 ": %d workers, %" PRIu64 " nodes per move, %s, resuming at %lld games, %lld positions",
           when, cfg.seed, cfg.workers, cfg.nodes, cfg.net.empty() ? "hand-crafted evaluation" : cfg.net.c_str(),
           static_cast<long long>(first.next_game), static_cast<long long>(first.positions));
  log_line(cfg.out_dir, line);

  double start = platform::now_seconds(), last_report = start;
  int64_t last_positions = first.positions;
  int running = cfg.workers, given_up = 0;
  bool stopping = false;
  auto report = [&](double now) {
    ShardState s = sum_states(cfg);
    double rate = (now - last_report) > 0 ? (s.positions - last_positions) / (now - last_report) : 0;
    double overall = (now - start) > 0 ? (s.positions - first.positions) / (now - start) : 0;
    timestamp(when, sizeof(when));
    snprintf(line, sizeof(line),
             "%s games %lld positions %lld rate %.0f pos/s (%.1f per worker, %.0f since start) W %lld D %lld L %lld",
             when, static_cast<long long>(s.next_game), static_cast<long long>(s.positions), rate,
             rate / cfg.workers, overall, static_cast<long long>(s.white_wins), static_cast<long long>(s.draws),
             static_cast<long long>(s.black_wins));
    log_line(cfg.out_dir, line);
    last_report = now;
    last_positions = s.positions;
  };

  while (running > 0) {
    platform::sleep_ms(200);
    if (platform::stop_signal_received() && !stopping) {
      stopping = true;
      for (WorkerSlot& slot : slots)
        if (!slot.done) platform::terminate_process(slot.pid);
    }
    int code = 0;
    int64_t pid;
    while ((pid = platform::reap_child(&code)) > 0) {
      for (int w = 0; w < cfg.workers; ++w) {
        WorkerSlot& slot = slots[static_cast<size_t>(w)];
        if (slot.pid != pid || slot.done) continue;
        double now = platform::now_seconds();
        if (code == 0 || stopping) {
          slot.done = true;
          --running;
          break;
        }
        if (code == WORKER_SETUP_FAILED) {
          log_line(cfg.out_dir, "a worker could not set up the engine; stopping");
          slot.done = true;
          --running;
          ++given_up;
          stopping = true;
          for (WorkerSlot& other : slots)
            if (!other.done) platform::terminate_process(other.pid);
          break;
        }
        // A worker that died is started again; one that fails right away
        // five times in a row is given up.
        slot.quick_failures = now - slot.started < 10 ? slot.quick_failures + 1 : 0;
        snprintf(line, sizeof(line), "worker %d ended with status %d%s", w, code,
                 slot.quick_failures >= 5 ? ", giving up on it" : ", restarting it");
        log_line(cfg.out_dir, line);
        if (slot.quick_failures >= 5 || !start_worker(cfg, exe, w, slot)) {
          slot.done = true;
          --running;
          ++given_up;
        }
        break;
      }
    }
    double now = platform::now_seconds();
    if (now - last_report >= cfg.progress_seconds) report(now);
  }
  report(platform::now_seconds());
  fs::remove(pid_file, ec);
  if (given_up > 0) {
    snprintf(line, sizeof(line), "%d of %d workers failed and were given up", given_up, cfg.workers);
    log_line(cfg.out_dir, line);
    return 1;
  }
  return 0;
}
