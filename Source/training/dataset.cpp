#include "training/dataset.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "board/makemove.h"

namespace fs = std::filesystem;

bool expand_data_paths(const std::vector<std::string>& paths, std::vector<std::string>& files, std::string& error) {
  std::error_code ec;
  for (const std::string& p : paths) {
    if (fs::is_directory(p, ec)) {
      std::vector<std::string> found;
      for (const auto& entry : fs::directory_iterator(p, ec))
        if (entry.is_regular_file(ec) && entry.path().extension() == ".bin") found.push_back(entry.path().string());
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

bool is_validation_record(const TrainingRecord& rec, int permille) {
  // FNV-1a over the position bytes (board, side, castling, en passant).
  uint64_t h = 1469598103934665603ull;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&rec);
  for (int i = 0; i < 34; ++i) h = (h ^ b[i]) * 1099511628211ull;
  h ^= h >> 29;
  return static_cast<int>(h % 1000) < permille;
}

float result_probability(int result) {
  if (result >= TRAINING_RESULT_WIN) return 1.0f;
  if (result <= -TRAINING_RESULT_WIN) return 0.0f;
  return 1.0f / (1.0f + std::exp(-static_cast<float>(result) / 166.66667f));
}

float record_target(const TrainingRecord& rec, float lambda) {
  float search = 1.0f / (1.0f + std::exp(-static_cast<float>(rec.ce) / 166.66667f));
  return lambda * result_probability(rec.result) + (1 - lambda) * search;
}

// Checks records [begin, end): keep[i] = 1 usable, 0 malformed, 2 filtered.
static void check_records(const TrainingRecord* recs, uint8_t* keep, size_t begin, size_t end, int max_score) {
  auto thread = std::make_unique<BoardThread>();
  Position pos;
  memset(static_cast<void*>(&pos), 0, sizeof(pos));
  pos.owner = thread.get();
  for (size_t i = begin; i < end; ++i) {
    if (!unpack_training_record(recs[i], pos)) keep[i] = 0;
    else keep[i] = std::abs(static_cast<int>(recs[i].ce)) > max_score ? 2 : 1;
  }
}

bool load_dataset(const std::vector<std::string>& paths, const DataOptions& opt, Dataset& out, std::string& error) {
  std::vector<std::string> files;
  if (!expand_data_paths(paths, files, error)) return false;
  std::vector<TrainingRecord> all;
  std::error_code ec;
  uintmax_t total = 0;
  for (const auto& f : files) total += fs::file_size(f, ec) / sizeof(TrainingRecord);
  if (opt.limit >= 0 && total > static_cast<uintmax_t>(opt.limit)) total = static_cast<uintmax_t>(opt.limit);
  all.reserve(total);
  for (const auto& name : files) {
    FILE* f = fopen(name.c_str(), "rb");
    if (!f) {
      error = "cannot read " + name;
      return false;
    }
    TrainingRecord chunk[4096];
    size_t n;
    while ((n = read_training_records(f, chunk, 4096)) > 0) {
      if (opt.limit >= 0 && all.size() + n > static_cast<size_t>(opt.limit)) n = static_cast<size_t>(opt.limit) - all.size();
      all.insert(all.end(), chunk, chunk + n);
      if (opt.limit >= 0 && all.size() >= static_cast<size_t>(opt.limit)) break;
    }
    fclose(f);
    if (opt.limit >= 0 && all.size() >= static_cast<size_t>(opt.limit)) break;
  }
  out.read = static_cast<int64_t>(all.size());

  std::vector<uint8_t> keep(all.size());
  int threads = std::max(1, opt.threads);
  std::vector<std::thread> pool;
  size_t per = (all.size() + threads - 1) / threads;
  for (int t = 0; t < threads; ++t) {
    size_t b = std::min(all.size(), per * t), e = std::min(all.size(), per * (t + 1));
    pool.emplace_back(check_records, all.data(), keep.data(), b, e, opt.max_score);
  }
  for (auto& th : pool) th.join();

  size_t val = 0, train = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (keep[i] == 0) ++out.malformed;
    else if (keep[i] == 2) ++out.filtered;
    else if (is_validation_record(all[i], opt.validation_permille)) ++val;
    else ++train;
  }
  out.train.reserve(train);
  out.validation.reserve(val);
  for (size_t i = 0; i < all.size(); ++i) {
    if (keep[i] != 1) continue;
    if (is_validation_record(all[i], opt.validation_permille)) out.validation.push_back(all[i]);
    else out.train.push_back(all[i]);
  }
  if (out.train.empty()) {
    error = "no usable training positions";
    return false;
  }
  return true;
}
