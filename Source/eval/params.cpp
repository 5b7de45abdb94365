#include "eval/params.h"

#include <cstdio>
#include <cstring>

#include "eval/hce.h"

EvalParams eval_params;
EvalHandles eval_handles;

// The parameter text the engine starts with. One line per scalar ("name,mg,eg"),
// one line per piece-square table (name and the mg,eg pairs of squares 0..63 of
// the owner's frame, written here one rank per source line, rank 1 first), and
// the spare slots. A tuner rewrites the numbers in place.
const char* const builtin_param_text =
    "start\n"
    "mtl_pawn,100,100\n"
    "mtl_knight,328,404\n"
    "mtl_bishop,328,405\n"
    "mtl_rook,461,722\n"
    "mtl_queen,1052,1286\n"
    "bishop_pair,24,64\n"
    "knight_mobility,50,39\n"
    "bishop_mobility,26,64\n"
    "rook_mobility,21,84\n"
    "queen_mobility,10,190\n"
    "ppawn_base,80,191\n"
    "ppawn_mobile,132,255\n"
    "ppawn_free,114,353\n"
    "ppawn_connected,-11,23\n"
    "ppawn_fkprox,-24,-88\n"
    "ppawn_ekprox,11,149\n"
    "ppawn_candidate,8,100\n"
    "pawn_isolated,-8,-8\n"
    "pawn_weak,-6,8\n"
    "pawn_blocked,-6,-7\n"
    "pawn_doubled,0,-3\n"
    "knight_outpost,33,25\n"
    "bishop_infiltration,6,6\n"
    "bishop_outpost,27,30\n"
    "bishop_rampawns,-7,-17\n"
    "rook_infiltration,6,5\n"
    "rook_openfile,16,-2\n"
    "rook_7th,5,22\n"
    "pawn_shield,34,-7\n"
    "enemy_checks,-32,-16\n"
    "king_danger1,-210,46\n"
    "king_danger2,-124,46\n"
    "king_trapped,-1,-32\n"
    "king_pawn_dist,26,-99\n"
    "hung_pawn,-13,-49\n"
    "attacked_pawn,0,-19\n"
    "hung_minor,-55,-53\n"
    "attacked_minor,-9,-28\n"
    "hung_major,-61,-28\n"
    "ppush_threat,-15,-20\n"
    "pinned_piece,-39,-77\n"
    "mtl_imbalance,0,-20\n"
    "stm_bonus,35,17\n"
    // Pawns while both kings share a wing.
    "PST_P1,"
    "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,"  // rank 1
    "-45,-1,-43,-6,-46,-5,-44,-4,-43,21,-16,20,7,4,-29,-7,"  // rank 2
    "-47,-6,-42,-13,-51,-9,-49,-1,-44,10,-34,10,-15,1,-38,-1,"  // rank 3
    "-35,2,-31,-4,-28,-15,-25,-16,-23,1,-25,6,-19,8,-27,1,"  // rank 4
    "-27,20,-16,5,-24,-1,-18,-10,-9,4,5,0,0,9,-10,8,"  // rank 5
    "-21,35,-9,27,8,10,13,-5,26,-4,57,-4,59,5,4,3,"  // rank 6
    "63,42,55,53,56,41,58,20,54,10,29,1,-4,15,-16,7,"  // rank 7
    "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n"  // rank 8
    // The seven tables from here to the king's were fitted to the results of
    // our own games by the tuner (orvex-train tune), starting from values set
    // by hand; the pawn tables keep ranks 1 and 8 at 0, and PST_CP and PST_DP
    // stay symmetric between the a- and h-sides.
    // Pawns while the kings stand on opposite wings.
    "PST_P2,"
    "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,"  // rank 1
    "-43,14,-40,19,-32,19,-49,25,-20,11,-19,21,-5,20,-38,10,"  // rank 2
    "-40,8,-38,6,-42,8,-43,15,-27,10,-34,24,-9,9,-32,14,"  // rank 3
    "-34,16,-32,17,-24,7,-21,-2,-10,1,-30,21,-29,35,-20,21,"  // rank 4
    "-9,12,-8,3,9,-6,-23,5,-12,16,-8,26,13,41,-12,41,"  // rank 5
    "20,-2,42,-19,43,-17,39,-4,31,19,21,56,30,79,15,47,"  // rank 6
    "47,-8,62,-28,55,-74,100,-30,65,64,44,90,62,90,63,44,"  // rank 7
    "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n"  // rank 8
    // A pawn with a friendly pawn beside it.
    "PST_CP,"
    "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,"  // rank 1
    "-3,1,4,9,1,-4,2,34,2,34,1,-4,4,9,-3,1,"  // rank 2
    "10,29,3,-18,8,35,10,9,10,9,8,35,3,-18,10,29,"  // rank 3
    "0,-7,3,20,9,6,16,33,16,33,9,6,3,20,0,-7,"  // rank 4
    "14,13,9,16,31,36,33,36,33,36,31,36,9,16,14,13,"  // rank 5
    "73,-35,99,-13,99,-8,49,100,49,100,99,-8,99,-13,73,-35,"  // rank 6
    "100,100,100,100,100,100,100,100,100,100,100,100,100,100,100,100,"  // rank 7
    "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n"  // rank 8
    // A pawn defended by a pawn (never on rank 2).
    "PST_DP,"
    "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,"  // rank 1
    "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,"  // rank 2
    "18,5,21,9,21,8,20,24,20,24,21,8,21,9,18,5,"  // rank 3
    "4,2,16,2,19,7,19,20,19,20,19,7,16,2,4,2,"  // rank 4
    "17,4,14,3,25,16,31,24,31,24,25,16,14,3,17,4,"  // rank 5
    "27,23,25,-5,50,13,82,18,82,18,50,13,25,-5,27,23,"  // rank 6
    "100,53,100,-11,100,-38,100,56,100,56,100,-38,100,-11,100,53,"  // rank 7
    "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n"  // rank 8
    // Knights.
    "PST_N,"
    "-13,-83,-1,-29,24,-24,25,-10,12,-4,28,-30,4,-33,12,-62,"  // rank 1
    "-5,4,23,-40,21,-9,35,-12,36,-1,41,-16,46,-20,21,-28,"  // rank 2
    "6,-7,31,-13,29,-1,41,-2,52,-3,42,-5,49,-12,15,-32,"  // rank 3
    "27,-3,37,-19,45,0,45,1,49,2,58,-8,46,-1,32,-9,"  // rank 4
    "25,-17,35,-15,44,-11,53,-4,50,4,53,-11,34,-3,53,-32,"  // rank 5
    "-30,-28,17,-18,19,-12,49,-13,55,-18,16,-24,9,-32,-20,-5,"  // rank 6
    "-1,-26,-48,-8,24,-11,23,-23,20,-10,18,-12,-12,12,8,-61,"  // rank 7
    "-82,-83,-29,-47,-80,-7,-44,-4,7,-40,-83,-2,-12,-23,-83,-83\n"  // rank 8
    // Bishops.
    "PST_B,"
    "24,-40,37,-36,32,-11,37,-4,38,-8,25,-5,79,-47,25,-42,"  // rank 1
    "23,-16,44,-33,42,-28,41,-19,50,-24,50,-27,62,-34,12,-24,"  // rank 2
    "43,-34,55,-30,62,-26,44,-10,49,-8,62,-12,47,3,49,-25,"  // rank 3
    "57,-32,39,-40,43,-13,48,-24,63,-28,49,-11,39,-16,30,-18,"  // rank 4
    "41,-20,37,-12,38,-24,57,-28,48,-20,75,-31,37,-10,21,2,"  // rank 5
    "43,-11,12,-13,25,-5,56,-33,33,-18,32,-13,26,-2,43,-5,"  // rank 6
    "14,-2,15,-9,0,12,-7,30,14,12,56,-11,0,6,-18,27,"  // rank 7
    "-5,-5,45,19,23,-1,12,20,-1,17,-43,10,7,-1,-4,-13\n"  // rank 8
    // Rooks.
    "PST_R,"
    "36,-38,46,-56,44,-52,50,-57,64,-59,42,-43,-1,-23,4,-43,"  // rank 1
    "17,-48,21,-50,43,-51,52,-49,51,-49,43,-48,14,-47,-45,-26,"  // rank 2
    "20,-38,22,-27,19,-35,20,-21,44,-34,39,-45,27,-37,4,-45,"  // rank 3
    "23,-26,43,-25,43,-24,36,-22,48,-28,49,-29,29,-18,11,-22,"  // rank 4
    "56,-28,64,-24,63,-24,69,-25,68,-30,57,-31,54,-20,31,-18,"  // rank 5
    "70,-34,80,-48,97,-53,100,-53,100,-44,81,-45,71,-48,20,-26,"  // rank 6
    "57,-42,55,-37,68,-47,67,-44,58,-32,71,-31,33,-24,37,-36,"  // rank 7
    "58,-27,58,-26,73,-37,100,-32,34,-5,35,-14,53,-26,12,-20\n"  // rank 8
    // Queens.
    "PST_Q,"
    "19,-83,23,-81,7,-39,25,-83,17,-60,-28,-42,-12,-63,8,-83,"  // rank 1
    "26,-83,23,-57,35,-83,26,-60,26,-56,24,-57,26,-82,-9,-38,"  // rank 2
    "28,-67,33,-64,20,-20,25,-41,12,3,28,-16,19,-26,23,-50,"  // rank 3
    "16,-56,16,-34,25,-16,24,-2,24,-9,27,-5,19,13,14,-33,"  // rank 4
    "6,14,11,5,22,-11,28,-22,12,24,30,-5,4,43,22,-7,"  // rank 5
    "10,-28,5,27,31,-19,37,-28,9,9,14,13,25,-23,27,-38,"  // rank 6
    "-11,22,6,10,37,-28,59,-51,-1,17,18,-31,20,25,29,-12,"  // rank 7
    "-36,25,12,-57,-2,-24,-49,24,34,-41,-19,8,-32,-3,-53,9\n"  // rank 8
    // The king (files a-d never occur in the frame).
    "PST_K,"
    "0,0,0,0,0,0,0,0,-21,-57,-32,-42,1,-59,-3,-87,"  // rank 1
    "0,0,0,0,0,0,0,0,-44,-12,-33,-15,-1,-35,-2,-53,"  // rank 2
    "0,0,0,0,0,0,0,0,-37,5,-41,1,-25,-15,-42,-34,"  // rank 3
    "0,0,0,0,0,0,0,0,-16,14,-15,10,-16,-2,-34,-25,"  // rank 4
    "0,0,0,0,0,0,0,0,2,18,9,19,14,10,-10,-12,"  // rank 5
    "0,0,0,0,0,0,0,0,2,22,11,30,17,21,-1,-10,"  // rank 6
    "0,0,0,0,0,0,0,0,-8,27,-1,34,4,38,-5,-34,"  // rank 7
    "0,0,0,0,0,0,0,0,-11,11,-5,9,0,18,-15,-69\n"  // rank 8
    // Spare slots for tuning experiments.
    "ttune,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n";


namespace {

struct ScalarSpec {
  const char* name;
  ParamHandle EvalHandles::*handle;
  int mg, eg;
};

// Registration order, which is also the order of the text.
const ScalarSpec scalar_specs[SCALAR_PARAM_COUNT] = {
    {"mtl_pawn", &EvalHandles::mtl_pawn, 100, 100},
    {"mtl_knight", &EvalHandles::mtl_knight, 328, 404},
    {"mtl_bishop", &EvalHandles::mtl_bishop, 328, 405},
    {"mtl_rook", &EvalHandles::mtl_rook, 461, 722},
    {"mtl_queen", &EvalHandles::mtl_queen, 1052, 1286},
    {"bishop_pair", &EvalHandles::bishop_pair, 24, 64},
    {"knight_mobility", &EvalHandles::knight_mobility, 50, 39},
    {"bishop_mobility", &EvalHandles::bishop_mobility, 26, 64},
    {"rook_mobility", &EvalHandles::rook_mobility, 21, 84},
    {"queen_mobility", &EvalHandles::queen_mobility, 10, 190},
    {"ppawn_base", &EvalHandles::ppawn_base, 80, 191},
    {"ppawn_mobile", &EvalHandles::ppawn_mobile, 132, 255},
    {"ppawn_free", &EvalHandles::ppawn_free, 114, 353},
    {"ppawn_connected", &EvalHandles::ppawn_connected, -11, 23},
    {"ppawn_fkprox", &EvalHandles::ppawn_fkprox, -24, -88},
    {"ppawn_ekprox", &EvalHandles::ppawn_ekprox, 11, 149},
    {"ppawn_candidate", &EvalHandles::ppawn_candidate, 8, 100},
    {"pawn_isolated", &EvalHandles::pawn_isolated, -8, -8},
    {"pawn_weak", &EvalHandles::pawn_weak, -6, 8},
    {"pawn_blocked", &EvalHandles::pawn_blocked, -6, -7},
    {"pawn_doubled", &EvalHandles::pawn_doubled, 0, -3},
    {"knight_outpost", &EvalHandles::knight_outpost, 33, 25},
    {"bishop_infiltration", &EvalHandles::bishop_infiltration, 6, 6},
    {"bishop_outpost", &EvalHandles::bishop_outpost, 27, 30},
    {"bishop_rampawns", &EvalHandles::bishop_rampawns, -7, -17},
    {"rook_infiltration", &EvalHandles::rook_infiltration, 6, 5},
    {"rook_openfile", &EvalHandles::rook_openfile, 16, -2},
    {"rook_7th", &EvalHandles::rook_7th, 5, 22},
    {"pawn_shield", &EvalHandles::pawn_shield, 34, -7},
    {"enemy_checks", &EvalHandles::enemy_checks, -32, -16},
    {"king_danger1", &EvalHandles::king_danger1, -210, 46},
    {"king_danger2", &EvalHandles::king_danger2, -124, 46},
    {"king_trapped", &EvalHandles::king_trapped, -1, -32},
    {"king_pawn_dist", &EvalHandles::king_pawn_dist, 26, -99},
    {"hung_pawn", &EvalHandles::hung_pawn, -13, -49},
    {"attacked_pawn", &EvalHandles::attacked_pawn, 0, -19},
    {"hung_minor", &EvalHandles::hung_minor, -55, -53},
    {"attacked_minor", &EvalHandles::attacked_minor, -9, -28},
    {"hung_major", &EvalHandles::hung_major, -61, -28},
    {"ppush_threat", &EvalHandles::ppush_threat, -15, -20},
    {"pinned_piece", &EvalHandles::pinned_piece, -39, -77},
    {"mtl_imbalance", &EvalHandles::mtl_imbalance, 0, -20},
    {"stm_bonus", &EvalHandles::stm_bonus, 35, 17},
};

struct PstSpec {
  const char* name;
  PstHandles EvalHandles::*handles;
};

const PstSpec pst_specs[PST_COUNT] = {
    {"PST_P1", &EvalHandles::pst_p1}, {"PST_P2", &EvalHandles::pst_p2}, {"PST_CP", &EvalHandles::pst_cp},
    {"PST_DP", &EvalHandles::pst_dp}, {"PST_N", &EvalHandles::pst_n},   {"PST_B", &EvalHandles::pst_b},
    {"PST_R", &EvalHandles::pst_r},   {"PST_Q", &EvalHandles::pst_q},   {"PST_K", &EvalHandles::pst_k},
};

void store_pair(EvalParam& p, int mg, int eg) {
  p.value = make_score(mg, eg);
  p.mg = static_cast<float>(mg);
  p.eg = static_cast<float>(eg);
}

// Decimal integer: leading blanks, an optional sign, then digits up to the
// first other character; no digits reads as 0. Clamped so huge numbers
// cannot overflow.
int read_int(const char* s) {
  while (*s == ' ' || *s == '\t') s++;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  long long v = 0;
  while (*s >= '0' && *s <= '9') {
    if (v < 1000000000LL) v = 10 * v + (*s - '0');
    s++;
  }
  if (v > 2147483647LL) v = 2147483647LL;
  return static_cast<int>(negative ? -v : v);
}

// Next token of a line, delimited by ','; returns a pointer past it (or to
// the terminating zero when the line has run out).
const char* next_token(const char* s, char* token, int size) {
  int n = 0;
  while (*s && *s != ',') {
    if (n < size - 1) token[n++] = *s;
    s++;
  }
  token[n] = 0;
  return *s == ',' ? s + 1 : s;
}

int write_position = 0;

void parse_line(const char* line) {
  if (!line[0]) return;
  if (strstr(line, "start") || strchr(line, '(') || strchr(line, ')')) return;

  char name[1024];
  const char* rest = next_token(line, name, sizeof(name));
  bool has_numbers = strchr(line, ',') != nullptr;
  int pairs = strstr(name, "PST") ? 64 : strstr(name, "ttune") ? 32 : 1;
  if (strcmp(name, "mtl_pawn") == 0) write_position = 0;

  char token[1024];
  for (int i = 0; i < pairs; i++) {
    int mg = 0, eg = 0;
    // Missing numbers read as 0, extra numbers are ignored.
    if (has_numbers && *rest) {
      rest = next_token(rest, token, sizeof(token));
      mg = read_int(token);
    }
    if (has_numbers && *rest) {
      rest = next_token(rest, token, sizeof(token));
      eg = read_int(token);
    }
    if (write_position >= eval_params.count) {
      // More values than registered records: report once and drop the rest.
      printf("error %s  %s\n", name, "");
      return;
    }
    EvalParam& p = eval_params.records[write_position];
    if (strcmp(name, p.name) != 0) printf("error %s  %s\n", name, p.name);
    store_pair(p, mg, eg);
    write_position++;
  }
}

}  // namespace

ParamHandle register_param(const char* name, int mg, int eg) {
  if (eval_params.count >= PARAM_CAPACITY) return &eval_params.records[PARAM_CAPACITY - 1];
  EvalParam& p = eval_params.records[eval_params.count++];
  memset(p.name, 0, sizeof(p.name));
  strncpy(p.name, name, PARAM_NAME_SIZE - 1);
  store_pair(p, mg, eg);
  return &p;
}

void register_pst(PstHandles& handles, const char* name, const int mg[64], const int eg[64]) {
  for (int sq = 0; sq < 64; sq++) handles[sq] = register_param(name, mg[sq ^ 56], eg[sq ^ 56]);
}

void load_eval_params_text(const char* text) {
  // Lines split at '\n', '\r' dropped; a line longer than 1023 characters is
  // cut there and its remainder read as the next line.
  char line[1024];
  int n = 0;
  write_position = 0;
  for (const char* s = text;; s++) {
    if (*s == '\r') continue;
    if (*s == '\n' || *s == 0 || n == 1023) {
      line[n] = 0;
      parse_line(line);
      n = 0;
      if (*s == 0) break;
      if (*s != '\n') line[n++] = *s;  // first character of the cut-off remainder
      continue;
    }
    line[n++] = *s;
  }
  fflush(stdout);
  refresh_hce_tables();
}

void load_eval_params() { load_eval_params_text(builtin_param_text); }

void init_eval_params() {
  eval_params.count = 0;
  for (const ScalarSpec& s : scalar_specs) eval_handles.*s.handle = register_param(s.name, s.mg, s.eg);
  static const int zeros[64] = {};
  for (const PstSpec& t : pst_specs) register_pst(eval_handles.*t.handles, t.name, zeros, zeros);
  for (int i = 0; i < SPARE_PARAM_COUNT; i++) register_param("ttune", 0, 0);
  load_eval_params();
}
