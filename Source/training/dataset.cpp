/*
 * Turns files of training records and compact games into a training set and a validation set.
 * load_dataset expands the paths, reads each file into its own FileRecords on a pool of threads,
 * joins these, has a second pool test every record on a board, then scales the scores and splits
 * the result. Whether a game is held out is settled while its file is read; that mark travels
 * beside each record, index for index, until the split. record_target stands apart from loading
 * and computes the value a record is trained towards.
 */
#include "training/dataset.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "board/makemove.h"

namespace fs = std::filesystem;

// Appends to files without clearing it, so after a failure it may still hold entries from earlier
// paths. Folders are not searched recursively, a file named directly is taken whatever its
// extension, and a path given twice is loaded twice.
bool expand_data_paths(const std::vector<std::string>& paths, std::vector<std::string>& files, std::string& error) {
  std::error_code ec;
  for (const std::string& p : paths) {
    if (fs::is_directory(p, ec)) {
      std::vector<std::string> found;
      for (const auto& entry : fs::directory_iterator(p, ec)) {
        if (!entry.is_regular_file(ec)) continue;
        std::string name = entry.path().string();
        if (entry.path().extension() == ".bin" || is_game_file(name)) found.push_back(name);
      }
      // Directory iteration has no specified order; sorting fixes the order of the records and so
      // which of them a limit cuts off.
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else if (fs::is_regular_file(p, ec)) {
      files.push_back(p);
    } else {
      error = "no such file or folder: " + p;
      return false;
    }
  }
  if (files.empty()) {
    error = "no training data found";
    return false;
  }
  return true;
}

bool is_validation_game(const uint8_t* bytes, size_t n, int permille) {
  // FNV-1a over the bytes.
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  // Folds the high bits into the low ones before the remainder is taken. That remainder is 0..999,
  // so a permille of 0 holds out nothing and 1000 everything.
  h ^= h >> 29;
  return static_cast<int>(h % 1000) < permille;
}

// A board byte holds two squares, one per nibble, and a zero nibble is an empty square.
static int record_pieces(const TrainingRecord& r) {
  int n = 0;
  for (uint8_t b : r.board) n += ((b & 15) != 0) + ((b >> 4) != 0);
  return n;
}

// Piece counts 32, 31, 31, 30, 32 give starts 0 and 4. A game whose first record has no more
// pieces than the record before it is merged into the previous game.
std::vector<size_t> record_game_starts(const std::vector<TrainingRecord>& recs) {
  std::vector<size_t> starts;
  int previous = 99;
  for (size_t i = 0; i < recs.size(); ++i) {
    int pieces = record_pieces(recs[i]);
    if (pieces > previous || i == 0) starts.push_back(i);
    previous = pieces;
  }
  return starts;
}

float result_probability(int result) {
  if (result >= TRAINING_RESULT_WIN) return 1.0f;
  if (result <= -TRAINING_RESULT_WIN) return 0.0f;
  return 1.0f / (1.0f + std::exp(-static_cast<float>(result) / 166.66667f));
}

// With lambda 0.5, a won game and ce 0, the target is 0.5 * 1 + 0.5 * 0.5 = 0.75.
float record_target(const TrainingRecord& rec, float lambda) {
  float search = 1.0f / (1.0f + std::exp(-static_cast<float>(rec.ce) / 166.66667f));
  return lambda * result_probability(rec.result) + (1 - lambda) * search;
}

namespace {

// The records of one file with a held-out mark per record.
struct FileRecords {
  // recs and held_out must stay the same length, since load_dataset copies equal ranges from both.
  std::vector<TrainingRecord> recs;
  std::vector<uint8_t> held_out;
  int64_t games = 0, bad_games = 0;
  std::string warning;
};

void read_record_file(const std::string& name, int permille, FileRecords& out) {
  FILE* f = fopen(name.c_str(), "rb");
  if (!f) {
    out.warning = "cannot read " + name;
    return;
  }
  std::error_code ec;
  out.recs.reserve(static_cast<size_t>(fs::file_size(name, ec) / sizeof(TrainingRecord)));
  TrainingRecord chunk[4096];
  size_t n;
  while ((n = read_training_records(f, chunk, 4096)) > 0) out.recs.insert(out.recs.end(), chunk, chunk + n);
  fclose(f);
  out.held_out.assign(out.recs.size(), 0);
  std::vector<size_t> starts = record_game_starts(out.recs);
  for (size_t g = 0; g < starts.size(); ++g) {
    size_t begin = starts[g], end = g + 1 < starts.size() ? starts[g + 1] : out.recs.size();
    // Only the first 34 bytes of the game's first record are hashed, so a difference in its later
    // bytes does not change the split.
    bool held = is_validation_game(reinterpret_cast<const uint8_t*>(&out.recs[begin]), 34, permille);
    if (held) std::fill(out.held_out.begin() + begin, out.held_out.begin() + end, 1);
  }
  out.games = static_cast<int64_t>(starts.size());
}

void read_game_file(const std::string& name, const DataOptions& opt, FileRecords& out) {
  GameFileReader reader;
  if (!reader.open(name.c_str())) {
    out.warning = "cannot read " + name;
    return;
  }
  auto scratch = std::make_unique<BoardThread>();
  scratch->position.owner = scratch.get();
  GameRecord game;
  while (reader.next(game)) {
    ++out.games;
    bool held = is_validation_game(reader.last_bytes(), reader.last_size(), opt.validation_permille);
    size_t before = out.recs.size();
    // Held-out games are kept as self-play recorded them: the sampling
    // weights are for training only.
    RecordFilter filter = opt.filter;
    // filter is a fresh copy for each game, so this override does not reach the next one.
    if (held) filter.hard_copies = 1;
    if (!game_training_records(game, filter, scratch->position, out.recs)) {
      // Drops whatever the failed game had already appended. Only this game is lost; the loop goes
      // on with the next, unlike a reader error, which ends the file.
      out.recs.resize(before);
      ++out.bad_games;
      continue;
    }
    // Only the newly added entries receive this game's mark; earlier ones keep theirs.
    out.held_out.resize(out.recs.size(), held ? 1 : 0);
  }
  if (!reader.error().empty()) {
    ++out.bad_games;
    out.warning = name + ": " + reader.error() + " at byte " + std::to_string(reader.offset()) +
                  "; the games before it are used";
  }
}

// Checks records [begin, end): keep[i] = 1 usable, 0 malformed, 2 filtered.
void check_records(const TrainingRecord* recs, uint8_t* keep, size_t begin, size_t end, int max_score) {
  auto thread = std::make_unique<BoardThread>();
  Position pos;
  memset(static_cast<void*>(&pos), 0, sizeof(pos));
  pos.owner = thread.get();
  for (size_t i = begin; i < end; ++i) {
    if (!unpack_training_record(recs[i], pos)) keep[i] = 0;
    else keep[i] = std::abs(static_cast<int>(recs[i].ce)) > max_score ? 2 : 1;
  }
}

}  // namespace

bool load_dataset(const std::vector<std::string>& paths, const DataOptions& opt, Dataset& out, std::string& error) {
  std::vector<std::string> files;
  if (!expand_data_paths(paths, files, error)) return false;

  // Files in parallel, each into its own part; joined in file order so the
  // result does not depend on the thread count.
  std::vector<FileRecords> parts(files.size());
  // Hands out each file index once, so no two threads write the same part.
  std::atomic<size_t> next{0};
  int threads = std::max(1, std::min<int>(opt.threads, static_cast<int>(files.size())));
  {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&]() {
        for (size_t i; (i = next.fetch_add(1)) < files.size();) {
          if (is_game_file(files[i])) read_game_file(files[i], opt, parts[i]);
          else read_record_file(files[i], opt.validation_permille, parts[i]);
        }
      });
    for (auto& th : pool) th.join();
  }

  size_t total = 0;
  for (FileRecords& p : parts) {
    if (!p.warning.empty()) out.warnings.push_back(p.warning);
    out.games += p.games;
    out.bad_games += p.bad_games;
    total += p.recs.size();
  }
  // An unreadable record file fails the whole load, while an unreadable game file only leaves a
  // warning.
  for (size_t i = 0; i < parts.size(); ++i)
    if (parts[i].recs.empty() && !parts[i].warning.empty() && !is_game_file(files[i])) {
      error = parts[i].warning;
      return false;
    }
  // The limit counts records before the soundness and score checks, so fewer may be kept, and it
  // can cut through the middle of a game.
  if (opt.limit >= 0 && total > static_cast<size_t>(opt.limit)) total = static_cast<size_t>(opt.limit);
  std::vector<TrainingRecord> all;
  std::vector<uint8_t> held;
  all.reserve(total);
  held.reserve(total);
  for (FileRecords& p : parts) {
    size_t n = std::min(p.recs.size(), total - all.size());
    all.insert(all.end(), p.recs.begin(), p.recs.begin() + static_cast<long>(n));
    held.insert(held.end(), p.held_out.begin(), p.held_out.begin() + static_cast<long>(n));
    // Swapping with an empty vector releases the memory at once, where clear() would keep the
    // capacity and hold the data twice.
    std::vector<TrainingRecord>().swap(p.recs);
    std::vector<uint8_t>().swap(p.held_out);
    if (all.size() >= total) break;
  }
  out.read = static_cast<int64_t>(all.size());

  // One byte per record lets the threads write neighbouring entries without a data race.
  std::vector<uint8_t> keep(all.size());
  int check_threads = std::max(1, opt.threads);
  std::vector<std::thread> pool;
  // Rounded up so that no record is left over: 5 records on 4 threads give per = 2 and the ranges
  // 0-2, 2-4, 4-5 and an empty 5-5.
  size_t per = (all.size() + check_threads - 1) / check_threads;
  for (int t = 0; t < check_threads; ++t) {
    size_t b = std::min(all.size(), per * t), e = std::min(all.size(), per * (t + 1));
    pool.emplace_back(check_records, all.data(), keep.data(), b, e, opt.max_score);
  }
  for (auto& th : pool) th.join();

  // Counted first so that both output vectors are reserved at their exact size.
  size_t val = 0, train = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (keep[i] == 0) ++out.malformed;
    else if (keep[i] == 2) ++out.filtered;
    else if (held[i]) ++val;
    else ++train;
  }
  out.train.reserve(train);
  out.validation.reserve(val);
  for (size_t i = 0; i < all.size(); ++i) {
    if (keep[i] != 1) continue;
    if (opt.score_factor != 1.0) {
      // Clamped: a large --max-score could let the product leave int16.
      long scaled = std::lround(all[i].ce * opt.score_factor);
      all[i].ce = static_cast<int16_t>(std::clamp(scaled, -32000L, 32000L));
    }
    if (held[i]) out.validation.push_back(all[i]);
    else out.train.push_back(all[i]);
  }
  // An empty validation part is accepted; only an empty training part is an error.
  if (out.train.empty()) {
    error = "no usable training positions";
    return false;
  }
  return true;
}
