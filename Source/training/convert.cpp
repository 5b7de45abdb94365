/*
 * Converts a data file between whole games and 40-byte records, and counts what data files hold.
 * Both entry points fill the board tables first and then work on a scratch BoardThread, whose
 * position is the board on which games are replayed into records or records are encoded as games.
 * Conversion writes to a WholeFile that gets its name only at the commit, so an early return
 * leaves an existing output as it was.
 */
#include "training/convert.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "board/tables.h"
#include "tools/game_records.h"
#include "tools/tool_io.h"
#include "tools/training_data.h"
#include "training/dataset.h"

namespace fs = std::filesystem;

int run_convert(const std::string& in, const std::string& out, bool selfplay_only) {
  init_tables();
  // Checked before the output is opened, since the commit would otherwise replace the file being
  // read.
  if (same_file(in.c_str(), out.c_str())) {
    fprintf(stderr, "convert: %s is both the input and the output\n", in.c_str());
    return 1;
  }
  bool from_games = is_game_file(in), to_games = is_game_file(out);
  // Equal answers mean games to games or records to records, and there is no conversion for
  // either.
  if (from_games == to_games) {
    fprintf(stderr, "convert: one of the two files must be a %s file and the other a record file\n",
            GAME_FILE_EXTENSION);
    return 1;
  }
  WholeFile output;
  if (!output.open(out.c_str())) {
    fprintf(stderr, "convert: cannot create %s\n", out.c_str());
    return 1;
  }
  auto scratch = std::make_unique<BoardThread>();
  // The position needs its owner set before it is used for replaying or encoding.
  scratch->position.owner = scratch.get();
  ConvertStats stats;
  bool ok = true;
  if (from_games) {
    GameFileReader reader;
    if (!reader.open(in.c_str())) {
      fprintf(stderr, "convert: cannot open %s\n", in.c_str());
      return 1;
    }
    RecordFilter filter;
    filter.selfplay_rules = selfplay_only;
    GameRecord game;
    std::vector<TrainingRecord> recs;
    while (ok && reader.next(game)) {
      // The list is reused from game to game and must be emptied, or earlier records would be
      // written again.
      recs.clear();
      ++stats.games;
      game_training_records(game, filter, scratch->position, recs);
      ok = write_training_records(output.file(), recs.data(), recs.size());
      stats.records += static_cast<int64_t>(recs.size());
    }
    if (!reader.error().empty()) {
      // A shard that is still being written ends in part of a game: the
      // whole games before it are converted. Bytes that are not games at
      // all fail the run.
      fprintf(stderr, "convert: %s: %s at byte %llu; the %lld games before it are converted\n", in.c_str(),
              reader.error().c_str(), static_cast<unsigned long long>(reader.offset()),
              static_cast<long long>(stats.games));
      // The decision rests on the wording of the reader's message: only an error containing
      // "middle of a game" lets the run go on to the commit, so changing that text in the reader
      // changes which inputs are accepted.
      if (reader.error().find("middle of a game") == std::string::npos) {
        output.discard();
        return 1;
      }
    }
  } else {
    FILE* f = fopen(in.c_str(), "rb");
    if (!f) {
      fprintf(stderr, "convert: cannot open %s\n", in.c_str());
      return 1;
    }
    TrainingRecord chunk[4096];
    std::vector<uint8_t> bytes;
    size_t n;
    int64_t unsound = 0;
    while (ok && (n = read_training_records(f, chunk, 4096)) > 0) {
      bytes.clear();
      for (size_t i = 0; i < n; ++i) {
        ++stats.records;
        // Each record becomes a game of its own. One that does not encode is counted and left out,
        // so 100 records with 2 unsound ones give 98 games.
        if (encode_game(game_from_record(chunk[i]), scratch->position, bytes)) ++stats.games;
        else ++unsound;
      }
      ok = fwrite(bytes.data(), 1, bytes.size(), output.file()) == bytes.size();
    }
    fclose(f);
    if (unsound) fprintf(stderr, "convert: %lld records are not sound positions and were left out\n",
                         static_cast<long long>(unsound));
  }
  // The commit is tried only when the writes succeeded; otherwise the output object drops its
  // contents on return.
  if (!ok || !output.commit()) {
    fprintf(stderr, "convert: writing %s failed (is the disk full?); nothing was written\n", out.c_str());
    return 1;
  }
  std::error_code ec;
  stats.bytes_in = static_cast<int64_t>(fs::file_size(in, ec));
  stats.bytes_out = static_cast<int64_t>(fs::file_size(out, ec));
  printf("%s: %lld games, %lld records; %lld bytes -> %s: %lld bytes\n", in.c_str(),
         static_cast<long long>(stats.games), static_cast<long long>(stats.records),
         static_cast<long long>(stats.bytes_in), out.c_str(), static_cast<long long>(stats.bytes_out));
  return 0;
}

// A game file that cannot be opened or read to its end is reported and the remaining files are
// still counted; the exit status is then 1.
int run_data_info(const std::string& path) {
  init_tables();
  std::vector<std::string> files;
  std::string error;
  if (!expand_data_paths({path}, files, error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  auto scratch = std::make_unique<BoardThread>();
  scratch->position.owner = scratch.get();
  int64_t games = 0, entries = 0, positions = 0, bytes = 0, records = 0, record_bytes = 0;
  int64_t results[3] = {0, 0, 0};
  bool failed = false;
  for (const std::string& name : files) {
    std::error_code ec;
    int64_t size = static_cast<int64_t>(fs::file_size(name, ec));
    if (!is_game_file(name)) {
      // Record files are counted by size alone, without being opened: 4000 bytes are 100 records.
      records += size / static_cast<int64_t>(sizeof(TrainingRecord));
      record_bytes += size;
      continue;
    }
    bytes += size;
    GameFileReader reader;
    if (!reader.open(name.c_str())) {
      fprintf(stderr, "cannot open %s\n", name.c_str());
      failed = true;
      continue;
    }
    GameRecord game;
    std::vector<TrainingRecord> recs;
    while (reader.next(game)) {
      ++games;
      entries += static_cast<int64_t>(game.entries.size());
      recs.clear();
      game_training_records(game, RecordFilter(), scratch->position, recs);
      positions += static_cast<int64_t>(recs.size());
      // Results -1, 0 and 1 go to slots 0, 1 and 2: black win, draw, white win. Games that carry a
      // result score are not tallied.
      if (!game.has_result_score) ++results[game.white_result + 1];
    }
    if (!reader.error().empty()) {
      fprintf(stderr, "%s: %s at byte %llu\n", name.c_str(), reader.error().c_str(),
              static_cast<unsigned long long>(reader.offset()));
      failed = true;
    }
  }
  if (bytes > 0)
    printf("games: %lld files, %lld games (white %lld, draws %lld, black %lld), %lld positions, "
           "%lld training positions, %lld bytes, %.2f bytes per training position\n",
           static_cast<long long>(files.size()), static_cast<long long>(games), static_cast<long long>(results[2]),
           static_cast<long long>(results[1]), static_cast<long long>(results[0]), static_cast<long long>(entries),
           static_cast<long long>(positions), static_cast<long long>(bytes),
           positions ? static_cast<double>(bytes) / positions : 0.0);
  if (record_bytes > 0)
    printf("records: %lld 40-byte records, %lld bytes\n", static_cast<long long>(records),
           static_cast<long long>(record_bytes));
  return failed ? 1 : 0;
}
