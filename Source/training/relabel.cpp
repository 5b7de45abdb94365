#include "training/relabel.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "board/makemove.h"
#include "platform/clock.h"
#include "search/thread.h"
#include "training/engine_session.h"

namespace fs = std::filesystem;

static constexpr int MIDDLEGAME_MATERIAL = 24;

bool relabel_wanted(const Position& pos, const GameEntry& e, int ply, const RelabelConfig& cfg) {
  if (!selfplay_trains_on(pos, e, ply, cfg.min_ply)) return false;
  if (!cfg.queens_middlegame) return true;
  return pos.phase_material[WHITE] + pos.phase_material[BLACK] > MIDDLEGAME_MATERIAL && pos.pieces[WHITE][QUEEN] &&
         pos.pieces[BLACK][QUEEN];
}

// Counts the whole games at the start of the output and cuts off whatever
// follows them (the part of a game an interrupted run left behind).
static bool keep_whole_games(const std::string& path, int64_t& games, std::string& why) {
  games = 0;
  std::error_code ec;
  if (!fs::exists(path, ec)) return true;
  GameFileReader reader;
  if (!reader.open(path.c_str())) {
    why = "cannot read " + path;
    return false;
  }
  GameRecord g;
  while (reader.next(g)) ++games;
  uint64_t whole = reader.offset();
  uint64_t size = fs::file_size(path, ec);
  if (ec) {
    why = "cannot read " + path;
    return false;
  }
  if (size != whole) {
    fprintf(stderr, "%s: %" PRIu64 " bytes after its %" PRId64 " whole games dropped\n", path.c_str(), size - whole,
            games);
    fs::resize_file(path, whole, ec);
    if (ec) {
      why = "cannot cut " + path + " back to its whole games";
      return false;
    }
  }
  return true;
}

// Replays the game on the game record and searches the chosen positions
// again. False when a move does not replay.
static bool relabel_game(GameRecord& game, const RelabelConfig& cfg, RelabelStats& st) {
  SearchThread& record = *game_record();
  Position& pos = record.position;
  if (!game_start_position(game, pos)) return false;
  record.history_count = 0;
  record.ply = 1;
  clear_search_memory();
  const int n = static_cast<int>(game.entries.size());
  for (int i = 0; i < n; ++i) {
    GameEntry& e = game.entries[i];
    if (e.scored) ++st.positions;
    if (relabel_wanted(pos, e, game.start_ply + i, cfg)) {
      SearchOutcome s = search_fixed_nodes(cfg.nodes);
      // A search that finds a mate the game did not see would take the
      // position out of training; the shallow score stays then.
      if (s.best != MOVE_NONE && std::abs(s.score) < 9000) {
        e.score = static_cast<int16_t>(s.score);
        ++st.relabelled;
      }
    }
    if (i + 1 < n) {
      if (e.move == MOVE_NONE) return false;
      play_game_move(e.move);
    }
  }
  return true;
}

int run_relabel(const RelabelConfig& cfg, RelabelStats* out_stats) {
  RelabelStats st;
  std::string why;
  // The session builds the board tables that reading games needs.
  if (!start_engine_session(cfg.hash_mb, cfg.net.empty() ? nullptr : cfg.net.c_str())) return 1;
  if (!keep_whole_games(cfg.out, st.games_kept, why)) {
    fprintf(stderr, "relabel: %s\n", why.c_str());
    return 1;
  }
  GameFileReader reader;
  if (!reader.open(cfg.in.c_str())) {
    fprintf(stderr, "relabel: cannot read %s\n", cfg.in.c_str());
    return 1;
  }
  FILE* f = fopen(cfg.out.c_str(), "ab");
  if (!f) {
    fprintf(stderr, "relabel: cannot write %s\n", cfg.out.c_str());
    return 1;
  }
  auto scratch = std::make_unique<BoardThread>();
  scratch->position.owner = scratch.get();
  GameRecord game;
  std::vector<uint8_t> bytes;
  int64_t index = 0;
  double start = platform::now_seconds(), last = start;
  int status = 0;
  while (cfg.games < 0 || st.games_kept + st.games < cfg.games) {
    if (!reader.next(game)) {
      if (!reader.error().empty()) {
        fprintf(stderr, "relabel: %s: %s at byte %" PRIu64 "; the games before it are done\n", cfg.in.c_str(),
                reader.error().c_str(), reader.offset());
        status = 1;
      }
      break;
    }
    if (index++ < st.games_kept) continue;
    bytes.clear();
    if (!relabel_game(game, cfg, st) || !encode_game(game, scratch->position, bytes)) {
      // A game that does not replay is copied as it was: the output keeps
      // one game for every input game, which is what resuming counts on.
      bytes.assign(reader.last_bytes(), reader.last_bytes() + reader.last_size());
    }
    if (fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fflush(f) != 0) {
      fprintf(stderr, "relabel: cannot write %s\n", cfg.out.c_str());
      status = 1;
      break;
    }
    ++st.games;
    double now = platform::now_seconds();
    if (now - last >= cfg.progress_seconds) {
      last = now;
      fprintf(stderr, "relabel %s: %" PRId64 " games, %" PRId64 " positions searched again, %.1f per second\n",
              cfg.out.c_str(), st.games_kept + st.games, st.relabelled, st.relabelled / (now - start));
    }
  }
  if (fclose(f) != 0 && status == 0) {
    fprintf(stderr, "relabel: cannot write %s\n", cfg.out.c_str());
    status = 1;
  }
  fprintf(stderr, "relabel %s: done, %" PRId64 " games (%" PRId64 " kept from before), %" PRId64
                  " of %" PRId64 " positions searched again at %" PRIu64 " nodes\n",
          cfg.out.c_str(), st.games_kept + st.games, st.games_kept, st.relabelled, st.positions, cfg.nodes);
  if (out_stats) *out_stats = st;
  return status;
}
