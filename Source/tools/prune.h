#pragma once
// Network pruning (-prune_nn): scores every first-layer neuron of the loaded
// network by how much it adds to the output over a file of training records,
// keeps the 1536 that add most and writes them as a network file that loads
// to the same weights.

inline constexpr const char* PRUNE_DEFAULT_INPUT = "recent.bin";
inline constexpr const char* PRUNE_OUTPUT = "pruned.bin";
inline constexpr int PRUNE_WIDTH = 1536;
inline constexpr long long PRUNE_MAX_RECORDS = 239999999;

// Reads records_path (40-byte training records) one chunk at a time and
// writes the pruned network to output_path (whole or not at all: an older
// file of that name survives any failure). Refuses when output_path is the
// records file or the network file in use. Messages are plain console
// lines. Returns true when the file was written.
bool PruneNetwork(const char* records_path, const char* output_path);
