#pragma once
// The named parameter set of the hand-crafted evaluation.
// Written once at start-up (init_eval_params: registration, then the built-in
// text); read without locks by every evaluating thread and by the trace.

#include <cstdint>

// A middle-game and an end-game value packed as mg + 65536 * eg (32-bit
// two's complement). Pairs are added and multiplied by counts while packed.
using ScorePair = int32_t;

inline constexpr ScorePair make_score(int mg, int eg) {
  return static_cast<ScorePair>(static_cast<uint32_t>(mg) + (static_cast<uint32_t>(eg) << 16));
}
// The only read-back rules: mg is the low 16 bits as a signed number, eg the
// arithmetic shift by 16. A negative mg therefore reads eg back one lower.
inline constexpr int score_mg(ScorePair s) { return static_cast<int16_t>(static_cast<uint32_t>(s) & 0xFFFF); }
inline constexpr int score_eg(ScorePair s) { return s >> 16; }
// Packed arithmetic that wraps like the 32-bit registers it models.
inline constexpr ScorePair score_add(ScorePair a, ScorePair b) {
  return static_cast<ScorePair>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline constexpr ScorePair score_sub(ScorePair a, ScorePair b) {
  return static_cast<ScorePair>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline constexpr ScorePair score_mul(ScorePair a, int n) {
  return static_cast<ScorePair>(static_cast<uint32_t>(a) * static_cast<uint32_t>(n));
}

inline constexpr int PARAM_NAME_SIZE = 24;
inline constexpr int PARAM_CAPACITY = 1150;
inline constexpr int SCALAR_PARAM_COUNT = 43;
inline constexpr int PST_COUNT = 9;
inline constexpr int SPARE_PARAM_COUNT = 32;
inline constexpr int REGISTERED_PARAM_COUNT = SCALAR_PARAM_COUNT + PST_COUNT * 64 + SPARE_PARAM_COUNT;  // 651

struct EvalParam {
  ScorePair value;  // used by the terms that add the parameter whole
  float mg;         // used by the terms that scale it by a fraction
  float eg;
  char name[PARAM_NAME_SIZE];
};

struct EvalParams {
  EvalParam records[PARAM_CAPACITY];
  int count;
};

extern EvalParams eval_params;

// Handles into eval_params, taken at registration. Records never move, so
// the pointers stay valid for the whole run.
using ParamHandle = const EvalParam*;
using PstHandles = ParamHandle[64];

struct EvalHandles {
  ParamHandle mtl_pawn, mtl_knight, mtl_bishop, mtl_rook, mtl_queen;
  ParamHandle bishop_pair;
  ParamHandle knight_mobility, bishop_mobility, rook_mobility, queen_mobility;
  ParamHandle ppawn_base, ppawn_mobile, ppawn_free, ppawn_connected;
  ParamHandle ppawn_fkprox, ppawn_ekprox, ppawn_candidate;
  ParamHandle pawn_isolated, pawn_weak, pawn_blocked, pawn_doubled;
  ParamHandle knight_outpost, bishop_infiltration, bishop_outpost, bishop_rampawns;
  ParamHandle rook_infiltration, rook_openfile, rook_7th;
  ParamHandle pawn_shield, enemy_checks, king_danger1, king_danger2, king_trapped;
  ParamHandle king_pawn_dist;
  ParamHandle hung_pawn, attacked_pawn, hung_minor, attacked_minor, hung_major;
  ParamHandle ppush_threat, pinned_piece, mtl_imbalance, stm_bonus;
  // Piece-square tables, indexed by square in the owner's frame (own king on
  // files e-h, own first rank at the bottom).
  PstHandles pst_p1, pst_p2, pst_cp, pst_dp, pst_n, pst_b, pst_r, pst_q, pst_k;
};

extern EvalHandles eval_handles;

// Appends one record (packed value and both floats) and returns its handle.
// Returns the last record's handle when the set is full, so callers never
// hold a null handle.
ParamHandle register_param(const char* name, int mg, int eg);
// Appends 64 records named `name`. mg/eg are board diagrams, rank 8 first:
// record i (square i of the owner's frame) takes element i ^ 56.
void register_pst(PstHandles& handles, const char* name, const int mg[64], const int eg[64]);

// Parses the built-in parameter text into the registered records.
void load_eval_params();
// Parses `text` the same way (used by load_eval_params and by tests).
void load_eval_params_text(const char* text);
// The built-in parameter text.
extern const char* const builtin_param_text;

// Start-up: registers the 43 scalars, the nine tables and the 32 spare slots
// in their fixed order, then loads the built-in text. Starts from an empty
// set, so a second call rebuilds the same 651 records.
void init_eval_params();
