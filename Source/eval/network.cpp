/*
 * Turns a name into the weights the evaluation reads. Whatever the source, a complete record is
 * first built on the side, and only then does it replace the global network, so a failed load
 * leaves the old one in use. File and built-in images go through the same parser, which checks the
 * header against the size before it allocates. Both the parser and the empty network take their
 * block layout from allocate_values. Each swap gets a new generation number, which evaluate_nn
 * compares with its thread's own to drop stale snapshots.
 */
#include "eval/network.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/output.h"
#include "eval/eval_thread.h"
#include "eval/simd.h"
#include "platform/memory.h"

// Static storage starts zeroed, so values is null and network_loaded() is false until the first
// successful load.
Network network;

// The generation of the last network loaded (see Network::generation).
static uint32_t last_generation = 0;

namespace {

// The empty network of "new".
constexpr int16_t NEW_ID = 661, NEW_FORMAT = 1, NEW_EXTRA = 36, NEW_HIDDEN1 = 1024, NEW_HIDDEN2 = 0,
                  NEW_BUCKETS = 7;
constexpr int BUILT_IN_LIMIT = 30010;
// Also serves as a marker: load_network_from compares the error text with it to tell a lack of
// memory from a bad image.
constexpr const char* ALLOCATION_FAILED = "allocating memory for net failed!";

int16_t read16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }
// The bytes are widened to unsigned before shifting, because a top byte of 128 or more shifted by
// 24 would overflow a signed int.
int32_t read32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// Filled field by field, never copied from the bytes: the count sits at byte 14 of the file, where
// a compiler would normally pad it to 16.
struct Header {
  int16_t id, format, inputs_board, inputs_extra, hidden1, hidden2, buckets;
  int32_t count;
};

Header read_header(const uint8_t* p) {
  return {read16(p), read16(p + 2), read16(p + 4), read16(p + 6), read16(p + 8), read16(p + 10), read16(p + 12),
          read32(p + 14)};
}

// Why a header cannot make a network this engine can evaluate, or null.
// The input indices assume 1536 board inputs; the per-thread state has room
// for NN_MAX_HIDDEN1 first-layer and NN_MAX_HIDDEN2 second-layer units.
const char* header_problem(const Header& h, int64_t n) {
  if (h.inputs_board != NETWORK_INPUTS_BOARD) return "inputs_board must be 1536";
  if (h.inputs_extra < 0) return "inputs_extra is negative";
  if (h.hidden1 < 1 || h.hidden1 > NN_MAX_HIDDEN1) return "hidden1 must lie between 1 and 4096";
  if (h.hidden2 < 0 || h.hidden2 > NN_MAX_HIDDEN2) return "hidden2 must lie between 0 and 512";
  if (h.buckets < 1) return "buckets must be at least 1";
  // Compared in 64 bits, so large layer sizes cannot wrap round to a matching count.
  if (n < 0 || n != h.count) return "the value count does not match the layer sizes";
  return nullptr;
}

// Sizes and block pointers of a record whose header fields are set, and
// its (zeroed) allocation.
bool allocate_values(Network& net) {
  net.inputs = net.inputs_board + net.inputs_extra;
  const int64_t h1 = net.hidden1, h2 = net.hidden2;
  // W2 and W3 have at least 8 rows. Without a second layer evaluate_nn uses W2 rows as output
  // weights picked by bucket 0 to 6, so those rows must exist even when hidden2 is 0.
  const int64_t w2_rows = h2 > 8 ? h2 : 8;
  const int64_t w3_rows = net.buckets > 8 ? net.buckets : 8;
  net.w1_size = net.inputs * h1;
  net.w2_size = w2_rows * h1;
  net.w3_size = w3_rows * h2;
  net.count = net.w1_size + net.w2_size + net.w3_size + NETWORK_TAIL;
  // Rounds up to a whole number of tiles: with a ROW_ALIGN of 32, 100 units would give a stride of
  // 128.
  net.stride = static_cast<int32_t>((h1 + simd::ROW_ALIGN - 1) / simd::ROW_ALIGN * simd::ROW_ALIGN);
  // The stored blocks can be larger than w1_size and w2_size, which count file values without
  // padding.
  const int64_t w1_stored = net.inputs * net.stride, w2_stored = w2_rows * net.stride;
  const int64_t total = w1_stored + w2_stored + net.w3_size + NETWORK_TAIL;
  net.values_bytes = static_cast<size_t>(total) * sizeof(int16_t);
  net.values = static_cast<int16_t*>(platform::allocate_large(net.values_bytes));
  if (!net.values) return false;
  // Supplies the zero padding at the row ends, and all the weights of the empty network.
  memset(net.values, 0, net.values_bytes);
  // These pointers all lie within the one allocation, so only values is ever freed. With hidden2
  // at 0, W3 is empty and w3 equals tail.
  net.w1 = net.values;
  net.w2 = net.w1 + w1_stored;
  net.w3 = net.w2 + w2_stored;
  net.tail = net.w3 + net.w3_size;
  return true;
}

void set_error(char* error, size_t size, const char* text) {
  if (error && size) snprintf(error, size, "%s", text);
}

}  // namespace

int64_t network_value_count(int inputs_board, int inputs_extra, int hidden1, int hidden2, int buckets) {
  if (inputs_board < 0 || inputs_extra < 0 || hidden1 < 0 || hidden2 < 0 || buckets < 0) return -1;
  // Widened before the sum. For "new": 1572 x 1024 + 8 x 1024 + 0 + 8 = 1,617,928 values.
  const int64_t inputs = static_cast<int64_t>(inputs_board) + inputs_extra;
  return inputs * hidden1 + static_cast<int64_t>(hidden2 > 8 ? hidden2 : 8) * hidden1 +
         static_cast<int64_t>(buckets > 8 ? buckets : 8) * hidden2 + NETWORK_TAIL;
}

int16_t network_value_to_file(int16_t loaded) {
  // trunc(v x 0.18) = loaded holds for a run of five or six consecutive v;
  // take the one nearest to loaded / 0.18.
  int guess = static_cast<int>(std::lround(loaded / 0.18));
  int best = 0;
  bool found = false;
  for (int d = 0; d <= 8 && !found; ++d) {
    for (int v : {guess - d, guess + d}) {
      if (v < -32768 || v > 32767) continue;
      if (network_value_from_file(v) == loaded) {
        best = v;
        found = true;
        break;
      }
    }
  }
  return static_cast<int16_t>(best);
}

// The first load calls this on an empty record, so free_large then gets a null pointer and 0
// bytes.
void free_network(Network& net) {
  platform::free_large(net.values, net.values_bytes);
  memset(static_cast<void*>(&net), 0, sizeof(Network));
}

bool parse_network(const uint8_t* data, size_t size, Network& out, char* error, size_t error_size,
                   bool check_range) {
  // Overwrites out without freeing it, so the caller must pass a record that owns no values.
  memset(static_cast<void*>(&out), 0, sizeof(Network));
  if (size < static_cast<size_t>(NETWORK_HEADER_BYTES)) {
    set_error(error, error_size, "the file ends before its header");
    return false;
  }
  const Header h = read_header(data);
  const int64_t n = network_value_count(h.inputs_board, h.inputs_extra, h.hidden1, h.hidden2, h.buckets);
  if (const char* problem = header_problem(h, n)) {
    set_error(error, error_size, problem);
    return false;
  }
  // header_problem has already rejected a negative n, so the unsigned conversion is exact.
  const uint64_t expected = NETWORK_HEADER_BYTES + 2 * static_cast<uint64_t>(n);
  if (size < expected) {
    set_error(error, error_size, "the file ends before its values");
    return false;
  }
  if (size > expected) {
    set_error(error, error_size, "the file is longer than its values");
    return false;
  }
  out.id = h.id;
  out.format = h.format;
  out.inputs_board = h.inputs_board;
  out.inputs_extra = h.inputs_extra;
  out.hidden1 = h.hidden1;
  out.hidden2 = h.hidden2;
  out.buckets = h.buckets;
  if (!allocate_values(out)) {
    // allocate_values has already set sizes by the time it fails, so the record is wiped again.
    memset(static_cast<void*>(&out), 0, sizeof(Network));
    set_error(error, error_size, ALLOCATION_FAILED);
    return false;
  }

  // Values in file order, each row of W1 and W2 into its padded place.
  const uint8_t* p = data + NETWORK_HEADER_BYTES;
  // Advances the shared p, so the calls below must follow the file's block order.
  auto take = [&](int16_t* dst, int64_t count) {
    for (int64_t i = 0; i < count; ++i, p += 2) {
      int v = read16(p);
      // Only reports: the value is still stored and the load goes on.
      if (check_range && (v > BUILT_IN_LIMIT || v < -BUILT_IN_LIMIT)) OutputLine("error!");
      dst[i] = network_value_from_file(v);
    }
  };
  // hidden1 is at least 1 after the header check, so this division is defined.
  const int64_t w2_rows = out.w2_size / out.hidden1;
  for (int64_t r = 0; r < out.inputs; ++r) take(out.w1 + r * out.stride, out.hidden1);
  for (int64_t r = 0; r < w2_rows; ++r) take(out.w2 + r * out.stride, out.hidden1);
  take(out.w3, out.w3_size);
  take(out.tail, NETWORK_TAIL);
  return true;
}

bool make_empty_network(Network& out) {
  memset(static_cast<void*>(&out), 0, sizeof(Network));
  out.id = NEW_ID;
  out.format = NEW_FORMAT;
  out.inputs_board = NETWORK_INPUTS_BOARD;
  out.inputs_extra = NEW_EXTRA;
  out.hidden1 = NEW_HIDDEN1;
  out.hidden2 = NEW_HIDDEN2;
  out.buckets = NEW_BUCKETS;
  if (allocate_values(out)) return true;
  memset(static_cast<void*>(&out), 0, sizeof(Network));
  return false;
}

// Reads a network file whole (after checking that its size matches its
// header) and parses it like the built-in image.
static bool read_network_file(const char* path, Network& out, char* error, size_t error_size, bool& opened) {
  // Tells the caller whether to say that the file can't be opened or to give the reason in error.
  opened = false;
  // A FIFO or device would block the open (or a read) for good, and a
  // folder is no network: only a regular file is read.
  std::error_code ec;
  std::filesystem::file_status status = std::filesystem::status(path, ec);
  // A missing path or a failed status query falls through to fopen, whose failure leaves opened
  // false.
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    opened = true;
    set_error(error, error_size, "it is not a regular file");
    return false;
  }
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  opened = true;
  uint8_t head[NETWORK_HEADER_BYTES];
  bool ok = false;
  uint8_t* image = nullptr;
  if (fread(head, 1, sizeof(head), f) != sizeof(head)) {
    set_error(error, error_size, "the file ends before its header");
  } else {
    const Header h = read_header(head);
    const int64_t n = network_value_count(h.inputs_board, h.inputs_extra, h.hidden1, h.hidden2, h.buckets);
    const char* problem = header_problem(h, n);
    // Stays -1 if seeking fails, which then counts as a file that is too short.
    long size = -1;
    if (!problem && fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    const int64_t expected = NETWORK_HEADER_BYTES + 2 * n;
    // Must be tested first: with a header problem n may be -1 and expected means nothing.
    if (problem) {
      set_error(error, error_size, problem);
    } else if (size < expected) {
      set_error(error, error_size, "the file ends before its values");
    } else if (size > expected) {
      set_error(error, error_size, "the file is longer than its values");
    } else if (!(image = static_cast<uint8_t*>(malloc(static_cast<size_t>(expected))))) {
      set_error(error, error_size, ALLOCATION_FAILED);
    } else if (fseek(f, 0, SEEK_SET) != 0 || fread(image, 1, static_cast<size_t>(expected), f) !=
                                                   static_cast<size_t>(expected)) {
      set_error(error, error_size, "the file ends before its values");
    } else {
      // The parser copies the values into its own allocation, so the image is freed below either
      // way.
      ok = parse_network(image, static_cast<size_t>(expected), out, error, error_size, false);
    }
  }
  free(image);
  fclose(f);
  return ok;
}

bool load_network_from(const char* name) {
  Network fresh;
  memset(static_cast<void*>(&fresh), 0, sizeof(Network));
  char error[160] = "";
  bool ok = false;
  if (!strcmp(name, "new")) {
    OutputLine("creating new net...");
    // error stays empty here, so the shared failure branch does not print the allocation message
    // twice.
    ok = make_empty_network(fresh);
    if (!ok) OutputLine(ALLOCATION_FAILED);
  } else if (!strcmp(name, "embedded")) {
    ok = parse_network(embedded_network_data(), embedded_network_size(), fresh, error, sizeof(error), true);
    if (ok) {
      OutputLine("info string loaded embedded network");
    } else if (strcmp(error, ALLOCATION_FAILED)) {
      OutputLinef("info string the embedded network is not usable: %s", error);
    }
  } else {
    bool opened = false;
    ok = read_network_file(name, fresh, error, sizeof(error), opened);
    if (ok) {
      OutputLinef("info string loaded %s", name);
    } else if (!opened) {
      OutputLinef("info string can't open %s", name);
    } else if (strcmp(error, ALLOCATION_FAILED)) {
      OutputLinef("info string %s is not a usable network file: %s", name, error);
    }
  }
  if (!ok) {
    // Out of memory is said as such, whatever was being loaded.
    if (!strcmp(error, ALLOCATION_FAILED)) OutputLine(ALLOCATION_FAILED);
    return false;
  }

  free_network(network);
  // Hands the allocation over to the global record, so fresh must not be freed.
  network = fresh;
  // Comes after the assignment, which would overwrite it. name must not point into network.source,
  // which free_network has just cleared.
  copy_field(network.source, sizeof(network.source), name);
  // Skips 0 on wrap-around. The counter lives outside the record because free_network zeroes the
  // generation with the rest.
  if (++last_generation == 0) ++last_generation;
  network.generation = last_generation;
  return true;
}

bool load_network() {
  char name[NN_FILE_FIELD + 1];
  copy_field(name, sizeof(name), options.NN_File);
  if (load_network_from(name)) return true;
  if (network_loaded()) {
    OutputLinef("info string keeping the network loaded from %s", network.source);
    // Keeps the option in step with the weights in use; with no network loaded, the failed name
    // stays.
    copy_field(options.NN_File, sizeof(options.NN_File), network.source);
  }
  return false;
}
