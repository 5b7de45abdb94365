#pragma once
// The network: layer sizes and 16-bit weights, read from a network file, from
// the network built into the program, or created empty ("new").
//
// Written by: load_network (start-up, and the NN_File option between
// searches). Read by: evaluate_nn on every search thread, without locks
// (it never changes while a search runs), and the network-pruning tool.
//
// Network file, little-endian, no padding: seven signed 16-bit header words
// (id, format, inputs_board, inputs_extra, hidden1, hidden2, buckets), a
// signed 32-bit value count N, then N signed 16-bit values in block order:
// W1 (inputs x hidden1), W2 (max(hidden2, 8) x hidden1), W3
// (max(buckets, 8) x hidden2), and a tail of 8 values (value 1 is the bias of
// every first-layer unit, value 2 that of every second-layer unit). A file
// value v loads as trunc(v x 0.18), in units of 1/1800.

#include <cstddef>
#include <cstdint>

#include "core/settings.h"

inline constexpr int NETWORK_HEADER_BYTES = 18;
inline constexpr int NETWORK_INPUTS_BOARD = 1536;
inline constexpr int NETWORK_TAIL = 8;

struct Network {
  int16_t format, id;
  int32_t inputs_board, inputs_extra, inputs, buckets, hidden1, hidden2;
  int64_t count;                       // N, the values in the file
  int64_t w1_size, w2_size, w3_size;   // values in each block, as in the file
  // Rows of W1 and W2 are stored `stride` values apart (hidden1 rounded up to
  // the kernels' tile, zero padded), so the kernels never need a tail loop.
  int32_t stride;
  int16_t* values;                     // one allocation; nullptr: no network
  size_t values_bytes;
  int16_t* w1;                         // row f at w1 + f * stride
  int16_t* w2;                         // row r at w2 + r * stride
  int16_t* w3;                         // row b at w3 + b * hidden2
  int16_t* tail;                       // the 8 tail values
  // Bumped by every successful load, so per-thread state and caches made
  // with an earlier network can be recognised. Never 0 once loaded.
  uint32_t generation;
  char source[NN_FILE_FIELD + 1];      // "embedded", "new" or the path
};

extern Network network;

// Loads the network that the NN_File option names ("embedded", "new" or a
// path) into a new record and swaps it in only when it is complete. On
// failure it prints why; the previous network (if any) stays in use, which
// is said in one more line, and options.NN_File is set back to its name.
// Returns true when the new network was loaded. Must not run while a search
// runs.
bool load_network();

// The same for an explicit name, without touching the options.
bool load_network_from(const char* name);

// True once a network is in use.
inline bool network_loaded() { return network.values != nullptr; }

// Parses a whole network file image into out (allocating its values). On
// failure returns false with a reason in `error` and leaves out empty.
// check_range: report every value beyond +-30010 with "error!" (the check
// made on the built-in network).
bool parse_network(const uint8_t* data, size_t size, Network& out, char* error, size_t error_size,
                   bool check_range);

// Creates the empty network of "new": 1536 + 36 inputs, 1024 first-layer
// units, no second layer, 7 buckets, all weights 0.
bool make_empty_network(Network& out);

// Releases the values of a record and empties it.
void free_network(Network& net);

// The bytes of the network built into the program.
const uint8_t* embedded_network_data();
size_t embedded_network_size();

// A file value as it loads: trunc(v x 0.18).
inline int16_t network_value_from_file(int v) { return static_cast<int16_t>(static_cast<int>(v * 0.18)); }

// A file value that loads as `loaded` (the inverse of the scaling, nearest to
// loaded / 0.18), so that a network can be written back to a file that loads
// to the same weights.
int16_t network_value_to_file(int16_t loaded);

// Value count of a header, in 64 bits; -1 for sizes that make no network.
int64_t network_value_count(int inputs_board, int inputs_extra, int hidden1, int hidden2, int buckets);
