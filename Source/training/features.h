#pragma once
// The network's inputs, exactly as the engine's network evaluation forms
// them: one perspective (the side to move), every square seen from that
// side, each colour mirrored so that its own king stands on files e-h, the
// two colours in separate blocks that move up by half the board inputs when
// the kings stand on different halves, and one material-balance input.

#include <cstdint>

#include "board/position.h"
#include "tools/training_data.h"

inline constexpr int NN_INPUTS_BOARD = 1536;
inline constexpr int NN_INPUTS_EXTRA = 36;
inline constexpr int NN_INPUTS = NN_INPUTS_BOARD + NN_INPUTS_EXTRA;
inline constexpr int NN_OUTPUT_ROWS = 8;   // output weight rows in the file
inline constexpr int NN_BUCKETS = 7;       // rows the bucket rule selects
inline constexpr int NN_MAX_INPUTS = 65;   // 64 pieces and the material input
inline constexpr int NN_UNIT = 1800;       // loaded weights are in 1/1800

struct NetInputs {
  int16_t index[NN_MAX_INPUTS];  // in the engine's list order
  int count;
  int bucket;
};

// Output bucket from the larger of the two colours' phase material.
int network_bucket(int white_phase, int black_phase);

// Inputs of a position given as 64 piece codes (0 empty) and the side to
// move. The board must hold exactly one king of each colour.
void network_inputs(const uint8_t* board, int side, NetInputs& out);

inline void network_inputs(const Position& pos, NetInputs& out) { network_inputs(pos.board, pos.side, out); }

// Inputs straight from a training record, without building a Position.
// False for a record that holds an unknown piece code or not exactly one
// king per colour.
bool record_inputs(const TrainingRecord& rec, NetInputs& out);
