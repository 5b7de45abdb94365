#pragma once
// Network evaluation of the thread's position (the network of eval/network).
//
// Inputs, from the side to move's point of view: every piece by colour,
// kind and square, each colour's squares mirrored so that its own king
// stands on files e-h and flipped vertically when black is to move, in a
// block of its own (0 for the side to move, 384 for the other side, plus 768
// when the kings stand on different halves of the board); and one
// material-balance input. The first layer is a saturating sum of 16-bit
// rows, kept per thread and updated from a snapshot of an earlier
// evaluation when few squares changed.

#include <cstdint>

#include "eval/eval_thread.h"

// evaluate_nn's answer when it cannot evaluate (no network is loaded).
inline constexpr int NN_FAILED = -10001;
inline constexpr int NN_SCORE_LIMIT = 1919;

// Score for the side to move in -1919..1919, or NN_FAILED. Reads the thread's
// position and scratch.ply (the incremental update needs ply >= 3); writes
// the thread's NnState (after the call, `bucket` describes this evaluation,
// and so does the activated `accumulator` when nn.store_activated is set)
// and scratch.occupied.
int evaluate_nn(EvalThread& thread);

// The input list of a position, in the order the first layer adds it: white's
// king, pawns, knights, bishops, rooks and queens (each kind in rising
// square order), then black's, then the material input when `material` is
// set. Writes at most NN_MAX_FEATURES entries and returns their number;
// halves says whether the kings stand on different halves.
int nn_input_list(const Position& pos, bool material, int16_t* out, bool& halves);

// Output bucket of a position: by the larger phase material of the two
// colours, 0 (most material) to 6 (none).
int nn_bucket(const Position& pos);

// Centipawns for an output sum (units of 1/1800 squared): the logistic of
// sum / 1800^2 through (1 - x/256)^256, turned back into a score on the scale
// of 166.67 centipawns and held within +-1919. nn_score_formula computes it
// in float and double; nn_score_from_sum reads the same values from a table
// of the formula's steps (built on first use), without the divisions and
// the logarithm.
int nn_score_formula(int64_t sum);
int nn_score_from_sum(int64_t sum);

// Name of the kernel version this build uses ("avx512bw", "avx2", "sse2" or
// "scalar").
const char* nn_kernel_name();
