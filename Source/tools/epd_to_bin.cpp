/*
 * Turns annotated EPD lines into fixed-size training records, streaming them from input to output.
 * A line passes from the reader through parse_epd and epd_to_record into the next free slot of a
 * buffer, which goes to the file whenever it is full and once more after the loop. The output
 * stays provisional until commit(), so a read error or a run without records discards it.
 * Positions are set up on the shared game record, which therefore loses whatever position it held.
 */
#include "tools/epd_to_bin.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

#include "board/fen.h"
#include "board/makemove.h"
#include "core/settings.h"
#include "search/thread.h"
#include "tablebase/tbprobe.h"
#include "tools/tool_io.h"

// Records gathered before they are written: 2.6 MB.
static constexpr size_t BUFFER_RECORDS = 1 << 16;

// A tablebase value overrides gr; any wdl outside 0 to 4 falls through to gr. The formula inverts
// the logistic curve used in epd_to_record, as 166.67 is 1/0.006: gr 0.5 gives 0 and gr 0.75 gives
// -166.67 x ln(0.3333), cut to 183. The two gr limits are tested first because 1/gr and the
// logarithm have no finite value at 0 and 1.
int training_score(double gr, int wdl) {
  if (wdl == 0) return -TRAINING_RESULT_WIN;
  if (wdl == 4) return TRAINING_RESULT_WIN;
  if (wdl >= 1 && wdl <= 3) return 0;
  if (gr < 0.00001) return -TRAINING_RESULT_WIN;
  if (gr > 0.99999) return TRAINING_RESULT_WIN;
  return static_cast<int>(-166.6666717529297 * std::log(1.0 / gr - 1.0));
}

// Overwrites pos even when it returns false once the scores are read, but fills rec only on
// success.
bool epd_to_record(const EpdLine& e, Position& pos, int (*wdl)(Position&), TrainingRecord& rec) {
  bool has_ce = !e.ce.empty(), has_sc = !e.sc.empty();
  if (!has_ce && !has_sc) return false;
  int ce = has_ce ? static_cast<int>(read_clamped_int(e.ce.c_str(), 1000000)) : 0;
  int sc = has_sc ? static_cast<int>(read_clamped_int(e.sc.c_str(), 1000000)) : 0;
  if (!has_ce) ce = sc;
  if (!has_sc) sc = ce;
  double gr = e.gr.empty() ? NAN : std::atof(e.gr.c_str());
  // A gr that is absent or reads as NaN is rebuilt from ce, so training_score gets back about the
  // same number: ce 300 gives gr 0.858 and a score of about 300.
  if (std::isnan(gr)) gr = 1.0 / (1.0 + std::exp(-0.006 * ce));
  set_fen(pos, e.fen.c_str());
  if (!position_is_sound(pos)) return false;
  // The probe runs only after the soundness test, on the position just set up.
  int value = wdl ? wdl(pos) : -1;
  pack_training_record(pos, training_score(gr, value), ce, sc, rec);
  return true;
}

bool bin_name_for(const char* epd_name, std::string& bin_name) {
  size_t n = std::strlen(epd_name);
  // The length test keeps epd_name + n - 4 inside the string. The comparison is case-sensitive.
  if (n < 4 || std::strcmp(epd_name + n - 4, ".epd") != 0) return false;
  bin_name.assign(epd_name, n - 4);
  bin_name += ".bin";
  return true;
}

EpdToBinSummary epd_to_bin(const char* in_name, const char* out_name, int (*wdl)(Position&)) {
  EpdToBinSummary sum{0, 0, false};
  // Tested before either file is opened, since the conversion would otherwise replace its own
  // input.
  if (same_file(in_name, out_name)) {
    std::printf("%s: the input and the output are the same file, nothing done\n", in_name);
    return sum;
  }
  LineReader in;
  if (!in.open(in_name)) {
    std::printf("can't open %s: %s\n", in_name, std::strerror(errno));
    return sum;
  }
  WholeFile out;
  if (!out.open(out_name)) {
    std::printf("can't create %s: %s\n", out_name, out.error());
    return sum;
  }
  std::unique_ptr<TrainingRecord[]> buffer(new (std::nothrow) TrainingRecord[BUFFER_RECORDS]);
  if (!buffer) {
    std::printf("can't allocate %.0f bytes for training data\n", BUFFER_RECORDS * 40.0);
    return sum;
  }
  std::printf("allocated %.0f Mbytes for training data.\n", BUFFER_RECORDS * sizeof(TrainingRecord) / 1e6);
  std::printf("reading positions from file %s.\n", in_name);

  // The positions are set up on the game record, as the tablebase probe
  // expects of a position it is handed.
  SearchThread* game = game_record();
  if (!game) return sum;
  Position& pos = game->position;
  EpdLine e;
  SkippedLines skipped;
  size_t n = 0;
  bool write_failed = false;
  // The limit is tested before next(), so no further line is read once it is reached. Rejected
  // lines do not count towards it.
  while (sum.records < MAX_TRAINING_RECORDS && in.next()) {
    if (epd_line_skipped(in.line, 20) || in.cut) continue;
    parse_epd(in.line.c_str(), e);
    // epd_to_record also returns false for a line without scores. Passing over such lines here
    // means that a false below can only be an unsound position.
    if (e.ce.empty() && e.sc.empty()) continue;
    // The record is built directly in its slot. After a rejection n is unchanged, so the next line
    // reuses the slot.
    if (!epd_to_record(e, pos, wdl, buffer[n])) {
      skipped.skip(in.number, "not a legal position");
      continue;
    }
    ++sum.records;
    if (++n == BUFFER_RECORDS) {
      if (!write_training_records(out.file(), buffer.get(), n)) {
        write_failed = true;
        break;
      }
      n = 0;
    }
  }
  sum.rejected = skipped.count();
  if (in.stopped) std::printf("%s\n", in.stop_message(in_name).c_str());
  // Writes the partly filled buffer. When the count is an exact multiple of 65536, n is 0 and
  // nothing is left to write.
  if (!write_failed && n > 0) write_training_records(out.file(), buffer.get(), n);
  // The reader's state is copied before close() because the messages below still need it.
  bool read_failed = in.failed();
  long long lines_read = in.number;
  in.close();
  buffer.reset();
  skipped.summary();
  std::printf("read %.0f positions.\n\n", static_cast<double>(sum.records));
  if (read_failed) {
    out.discard();
    std::printf("can't read %s after line %lld: nothing stored\n", in_name, lines_read);
    return sum;
  }
  if (sum.records == 0) {
    // An empty file would replace what the name holds: a run on the wrong
    // file must not cost the training data made before.
    out.discard();
    if (std::filesystem::exists(out_name))
      std::printf("no usable position in %s: %s left as it was\n", in_name, out_name);
    else
      std::printf("no usable position in %s: nothing written\n", in_name);
    return sum;
  }
  if (!out.commit()) {
    std::printf("can't write %s: %s; nothing stored\n", out_name, out.error());
    return sum;
  }
  sum.ok = true;
  std::printf("stored %d positions in %s.\n\n", static_cast<int>(sum.records), out_name);
  return sum;
}

bool EpdToBin() {
  const char* in = options.mode_file;
  std::string out;
  // The input name has to end in .epd only when the output name is derived from it; with -o any
  // input name is accepted.
  if (options.output_file[0]) {
    out = options.output_file;
  } else if (!bin_name_for(in, out)) {
    std::printf("%s: the name does not end in .epd, nothing done\n", in);
    return false;
  }
  return epd_to_bin(in, out.c_str(), probe_position_wdl).ok;
}
