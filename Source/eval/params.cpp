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
    // Pawns while the kings stand on opposite wings: the pawns of files a-c
    // (the enemy king's wing in the owner's frame) gain as they storm forward,
    // the f- and g-pawns lose the storm bonus they have in PST_P1.
    "PST_P2,"
    "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,"  // rank 1
    "-45,-1,-43,-6,-46,-5,-44,-4,-43,21,-16,20,7,4,-29,-7,"  // rank 2
    "-46,-6,-41,-13,-49,-9,-48,-1,-44,10,-34,10,-15,1,-38,-1,"  // rank 3
    "-29,2,-25,-4,-22,-15,-22,-16,-23,1,-25,6,-19,8,-27,1,"  // rank 4
    "-17,20,-6,5,-14,-1,-13,-10,-9,4,5,0,0,9,-10,8,"  // rank 5
    "-9,35,3,27,20,10,19,-5,26,-4,40,-4,40,5,4,3,"  // rank 6
    "63,42,55,53,56,41,58,20,54,10,29,1,-4,15,-16,7,"  // rank 7
    "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n"  // rank 8
    // A pawn with a friendly pawn beside it: worth more the further it has
    // come, and more in the centre; the end-game half grows fastest.
    "PST_CP,"
    "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,"  // rank 1
    "1,0,2,1,2,1,3,1,3,1,2,1,2,1,1,0,"  // rank 2
    "3,2,4,2,5,3,6,3,6,3,5,3,4,2,3,2,"  // rank 3
    "5,4,6,5,8,6,10,7,10,7,8,6,6,5,5,4,"  // rank 4
    "8,10,10,11,12,12,15,14,15,14,12,12,10,11,8,10,"  // rank 5
    "16,22,18,25,21,27,24,29,24,29,21,27,18,25,16,22,"  // rank 6
    "30,45,33,48,35,50,37,52,37,52,35,50,33,48,30,45,"  // rank 7
    "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n"  // rank 8
    // A pawn defended by a pawn (never on rank 2), growing with the rank.
    "PST_DP,"
    "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,"  // rank 1
    "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,"  // rank 2
    "3,2,4,3,5,3,6,4,6,4,5,3,4,3,3,2,"  // rank 3
    "5,4,6,5,8,6,10,7,10,7,8,6,6,5,5,4,"  // rank 4
    "8,8,10,10,12,11,14,12,14,12,12,11,10,10,8,8,"  // rank 5
    "16,20,18,24,20,26,22,28,22,28,20,26,18,24,16,20,"  // rank 6
    "30,40,32,44,34,46,36,48,36,48,34,46,32,44,30,40,"  // rank 7
    "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n"  // rank 8
    // Knights: centralised and advanced is good, the rim and the corners are
    // poor, the enemy back rank worst.
    "PST_N,"
    "-50,-40,-22,-28,-18,-20,-14,-14,-14,-14,-16,-20,-20,-28,-48,-40,"  // rank 1
    "-26,-26,-16,-14,-4,-8,0,-2,0,-2,-2,-8,-14,-14,-24,-26,"  // rank 2
    "-20,-18,-2,-6,6,0,8,6,10,6,10,0,2,-6,-18,-18,"  // rank 3
    "-14,-12,4,0,12,8,14,14,14,14,14,8,6,0,-12,-12,"  // rank 4
    "-10,-12,8,2,16,10,20,16,20,16,18,10,10,2,-8,-12,"  // rank 5
    "-16,-16,6,-4,18,2,22,8,22,8,20,2,8,-4,-14,-16,"  // rank 6
    "-30,-24,-14,-14,4,-8,10,-4,10,-4,6,-8,-12,-14,-28,-24,"  // rank 7
    "-70,-40,-36,-30,-24,-24,-20,-20,-20,-20,-24,-24,-36,-30,-70,-40\n"  // rank 8
    // Bishops: the long diagonals and the centre; the own back rank and the
    // enemy seventh and eighth ranks are poor.
    "PST_B,"
    "-16,-14,-4,-10,-10,-10,-12,-8,-12,-8,-10,-10,-6,-10,-14,-14,"  // rank 1
    "-2,-10,8,-6,4,-4,0,-2,2,-2,4,-4,12,-6,0,-10,"  // rank 2
    "-4,-6,6,-2,8,2,4,4,4,4,8,2,6,-2,-2,-6,"  // rank 3
    "-6,-4,4,0,6,4,12,6,12,6,6,4,4,0,-6,-4,"  // rank 4
    "-8,-4,6,0,8,4,12,6,12,6,10,4,6,0,-6,-4,"  // rank 5
    "-10,-6,2,-2,8,2,6,2,6,2,10,2,4,-2,-8,-6,"  // rank 6
    "-16,-8,-6,-6,-4,-4,-6,-4,-6,-4,-4,-4,-6,-6,-14,-8,"  // rank 7
    "-22,-12,-14,-10,-16,-10,-18,-8,-18,-8,-16,-10,-14,-10,-20,-12\n"  // rank 8
    // Rooks: the seventh rank; on the first rank the central files after
    // castling, the corner next to the king (h1 in the frame) is poor.
    "PST_R,"
    "-4,-2,-2,-2,2,0,6,0,6,0,6,0,-6,-2,-8,-4,"  // rank 1
    "-14,-4,-8,-2,-6,-2,-4,0,-4,0,-6,-2,-8,-2,-16,-4,"  // rank 2
    "-12,-2,-6,0,-6,0,-4,0,-4,0,-6,0,-6,0,-12,-2,"  // rank 3
    "-10,2,-6,2,-4,2,-2,2,-2,2,-4,2,-6,2,-10,2,"  // rank 4
    "-6,4,-2,4,0,4,2,4,2,4,0,4,-2,4,-6,4,"  // rank 5
    "-2,6,4,6,6,6,8,6,8,6,6,6,4,6,-2,6,"  // rank 6
    "10,10,16,12,18,12,20,12,20,12,18,12,16,12,10,10,"  // rank 7
    "4,8,6,8,8,8,10,8,10,8,8,8,6,8,4,8\n"  // rank 8
    // Queens: little in the middle game, central squares in the end game.
    "PST_Q,"
    "-8,-20,-8,-16,-4,-12,2,-10,-2,-10,-8,-14,-10,-18,-16,-22,"  // rank 1
    "-10,-16,-2,-10,4,-6,2,-4,2,-4,2,-8,-4,-12,-12,-18,"  // rank 2
    "-8,-10,0,-4,2,0,0,2,0,2,2,-2,0,-6,-8,-12,"  // rank 3
    "-6,-6,-2,0,0,4,0,8,0,8,0,4,-2,0,-6,-6,"  // rank 4
    "-6,-4,-4,2,-2,8,-2,12,-2,12,-2,8,-4,2,-6,-4,"  // rank 5
    "-8,-6,-4,0,0,6,0,8,0,8,0,6,-4,0,-8,-6,"  // rank 6
    "-10,-10,-10,-4,-4,0,-4,2,-4,2,-4,0,-10,-4,-12,-10,"  // rank 7
    "-16,-18,-12,-14,-10,-10,-8,-8,-8,-8,-10,-10,-12,-14,-16,-18\n"  // rank 8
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
