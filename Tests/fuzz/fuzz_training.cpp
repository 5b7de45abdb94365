// libFuzzer target of the training programs' readers. The first byte picks
// the reader, the rest is its input:
//   0  PGN text through the converter (moves parsed and played, positions
//      evaluated and packed)
//   1  bytes as 40-byte training records: unpacking, network inputs, target
//   2  bytes as a network file: the reader and, when it accepts the file,
//      the integer evaluation of a few positions

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "board/fen.h"
#include "board/makemove.h"
#include "search/thread.h"
#include "tools/training_data.h"
#include "training/dataset.h"
#include "training/engine_session.h"
#include "training/export.h"
#include "training/features.h"
#include "training/pgn2bin.h"

static FILE* file_with(const uint8_t* data, size_t size) {
  FILE* f = tmpfile();
  if (!f) return nullptr;
  if (size) fwrite(data, 1, size, f);
  rewind(f);
  return f;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SearchThread* game = start_engine_session(1, nullptr);
  if (!game || size == 0) return 0;
  int mode = data[0] % 3;
  ++data;
  --size;
  if (mode == 0) {
    FILE* in = file_with(data, size);
    FILE* out = tmpfile();
    if (in && out) {
      PgnStats stats;
      convert_pgn(in, out, stats);
    }
    if (in) fclose(in);
    if (out) fclose(out);
  } else if (mode == 1) {
    for (size_t at = 0; at + sizeof(TrainingRecord) <= size; at += sizeof(TrainingRecord)) {
      TrainingRecord rec;
      memcpy(&rec, data + at, sizeof(rec));
      NetInputs in;
      if (record_inputs(rec, in)) {
        for (int i = 0; i < in.count; ++i)
          if (in.index[i] < 0 || in.index[i] >= NN_INPUTS) __builtin_trap();
      }
      if (unpack_training_record(rec, game->position)) record_target(rec, 0.5f);
      set_fen(game->position, START_FEN);
    }
  } else {
    // The reader takes a path: the bytes go to a scratch file in the folder
    // the target runs in (make run-training's, or the replay test's).
    static const std::string path = "orvex_fuzz_training.nn";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    QuantNet net;
    std::string error;
    if (read_network_file(path, net, error)) {
      NetInputs in;
      network_inputs(game->position, in);
      quantised_score(net, in);
    }
  }
  return 0;
}
