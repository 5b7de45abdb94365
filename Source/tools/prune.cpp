#include "tools/prune.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "eval/network.h"
#include "eval/nn.h"
#include "search/thread.h"
#include "tools/tool_io.h"
#include "tools/training_data.h"

namespace {

constexpr size_t CHUNK_RECORDS = 25000;  // 1,000,000 bytes read at a time

// Little-endian writer into a buffer allocated up front.
struct ImageWriter {
  uint8_t* at;
  void put16(int v) {
    *at++ = static_cast<uint8_t>(v & 0xFF);
    *at++ = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
  void put32(int32_t v) {
    put16(v & 0xFFFF);
    put16((v >> 16) & 0xFFFF);
  }
};

// The neurons to keep, most useful first: `width` times the one with the
// largest statistic among those not yet taken (the lowest index on ties).
// Taken neurons are excluded outright, so none is chosen twice even when
// many statistics are 0.
void choose_neurons(const float* stats, int n, int width, uint8_t* taken, int* order) {
  for (int m = 0; m < n; ++m) taken[m] = 0;
  for (int k = 0; k < width; ++k) {
    int best = -1;
    for (int m = 0; m < n; ++m)
      if (!taken[m] && (best < 0 || stats[m] > stats[best])) best = m;
    taken[best] = 1;
    order[k] = best;
  }
}

}  // namespace

bool PruneNetwork(const char* records_path, const char* output_path) {
  const Network& net = network;
  if (!network_loaded()) {
    printf("no network loaded: nothing to prune.\n");
    return false;
  }
  if (net.hidden2 > 0) {
    printf("the network has a second hidden layer: pruning works on networks without one.\n");
    return false;
  }
  if (net.hidden1 <= PRUNE_WIDTH) {
    printf("the network has %d first-layer neurons: nothing to prune.\n", net.hidden1);
    return false;
  }
  // The pruned network must replace neither its records nor the network
  // it comes from, under any name.
  if (same_file(records_path, output_path)) {
    printf("%s: the records and the pruned network are the same file, nothing written.\n", records_path);
    return false;
  }
  if (strcmp(net.source, "embedded") != 0 && strcmp(net.source, "new") != 0 && same_file(net.source, output_path)) {
    printf("%s: the network in use (NN_File) and the pruned network are the same file, nothing written.\n",
           net.source);
    return false;
  }

  // Everything the mode needs is allocated before the first record is read.
  const size_t image_bytes =
      NETWORK_HEADER_BYTES + 2 * (static_cast<size_t>(net.inputs) * PRUNE_WIDTH + 8 * PRUNE_WIDTH + NETWORK_TAIL);
  std::unique_ptr<TrainingRecord[]> chunk(new (std::nothrow) TrainingRecord[CHUNK_RECORDS]);
  std::unique_ptr<float[]> stats(new (std::nothrow) float[net.hidden1]());
  std::unique_ptr<uint8_t[]> taken(new (std::nothrow) uint8_t[net.hidden1]);
  std::unique_ptr<int[]> keep(new (std::nothrow) int[PRUNE_WIDTH]);
  std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[image_bytes]);
  SearchThread* game = allocate_game_record();
  if (!chunk || !stats || !taken || !keep || !image || !game) {
    printf("allocating memory for pruning failed.\n");
    return false;
  }
  printf("allocated %.0f Mbytes for training data.\n", CHUNK_RECORDS * sizeof(TrainingRecord) / 1e6);
  srand(static_cast<unsigned>(time(nullptr)));
  game->rng_state = static_cast<uint32_t>(rand()) * 12345u + 76543u;

  FILE* f = fopen(records_path, "rb");
  if (!f) {
    printf("can't open %s: %s; nothing to prune.\n", records_path, strerror(errno));
    return false;
  }
  printf("Collecting stats ...\n");
  long long read_count = 0, usable = 0;
  const int16_t* out_rows = net.w2;
  // The statistics read the activated first layer, which evaluate_nn keeps
  // only when asked to.
  game->nn.store_activated = 1;
  while (read_count < PRUNE_MAX_RECORDS) {
    size_t want = CHUNK_RECORDS;
    if (static_cast<long long>(want) > PRUNE_MAX_RECORDS - read_count)
      want = static_cast<size_t>(PRUNE_MAX_RECORDS - read_count);
    const size_t got = read_training_records(f, chunk.get(), want);
    if (got == 0) break;
    read_count += static_cast<long long>(got);
    for (size_t r = 0; r < got; ++r) {
      if (!unpack_training_record(chunk[r], game->position)) continue;
      game->scratch.ply = 3;
      evaluate_nn(*game);
      ++usable;
      const int16_t* out_row = out_rows + static_cast<int64_t>(game->nn.bucket) * net.stride;
      const int16_t* a = game->nn.accumulator;
      for (int m = 0; m < net.hidden1; ++m)
        stats[m] += static_cast<float>(std::fabs(static_cast<double>(static_cast<int32_t>(out_row[m]) * a[m])) * 1e-7);
    }
  }
  game->nn.store_activated = 0;
  fclose(f);
  printf("read %lld positions from %s.\n\n", read_count, records_path);
  printf("total positions= %lld\n", usable);
  if (usable == 0) {
    printf("no usable position in %s: nothing written.\n", records_path);
    return false;
  }

  choose_neurons(stats.get(), net.hidden1, PRUNE_WIDTH, taken.get(), keep.get());

  // The file values are written back unscaled (the inverse of the loading
  // scale), so the pruned file loads to the same weights.
  ImageWriter w{image.get()};
  w.put16(net.id);
  w.put16(net.format);
  w.put16(net.inputs_board);
  w.put16(net.inputs_extra);
  w.put16(PRUNE_WIDTH);
  w.put16(0);
  w.put16(net.buckets);
  w.put32(net.inputs * PRUNE_WIDTH + 8 * PRUNE_WIDTH + NETWORK_TAIL);
  for (int i = 0; i < net.inputs; ++i) {
    const int16_t* row = net.w1 + static_cast<int64_t>(i) * net.stride;
    for (int k = 0; k < PRUNE_WIDTH; ++k) w.put16(network_value_to_file(row[keep[k]]));
  }
  for (int b = 0; b < 8; ++b) {
    const int16_t* row = net.w2 + static_cast<int64_t>(b) * net.stride;
    for (int k = 0; k < PRUNE_WIDTH; ++k) w.put16(network_value_to_file(row[keep[k]]));
  }
  for (int t = 0; t < NETWORK_TAIL; ++t) w.put16(t == 1 ? network_value_to_file(net.tail[1]) : 0);

  printf("Writing pruned net to %s ...\n", output_path);
  WholeFile out;
  if (!out.open(output_path)) {
    printf("can't create %s: %s\n", output_path, out.error());
    return false;
  }
  fwrite(image.get(), 1, image_bytes, out.file());
  if (!out.commit()) {
    printf("can't write %s: %s; nothing written.\n", output_path, out.error());
    return false;
  }
  return true;
}
