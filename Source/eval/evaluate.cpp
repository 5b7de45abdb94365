#include "eval/evaluate.h"

#include <atomic>
#include <cstring>

#include "board/tables.h"
#include "core/output.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "eval/hce.h"
#include "eval/network.h"
#include "eval/nn.h"

uint8_t kpk_table[KPK_SIZE];
const BoardThread* eval_game_record = nullptr;

// Bishop-and-knight mate: high in the corners a1 and h8 (the dark ones).
const int16_t corner_table[64] = {
    9, 8, 7, 6, 5, 4, 3, 2,  // rank 1
    8, 7, 6, 5, 4, 3, 2, 3,  //
    7, 6, 4, 3, 2, 1, 3, 4,  //
    6, 5, 3, 1, 0, 2, 4, 5,  //
    5, 4, 2, 0, 1, 3, 5, 6,  //
    4, 3, 1, 2, 3, 4, 6, 7,  //
    3, 2, 3, 4, 5, 6, 7, 8,  //
    2, 3, 4, 5, 6, 7, 8, 9,  // rank 8
};

// 0 on the edge, 1 on the next ring, 2 on c3-f6.
const int16_t centre_table[64] = {
    0, 0, 0, 0, 0, 0, 0, 0,  // rank 1
    0, 1, 1, 1, 1, 1, 1, 0,  //
    0, 1, 2, 2, 2, 2, 1, 0,  //
    0, 1, 2, 2, 2, 2, 1, 0,  //
    0, 1, 2, 2, 2, 2, 1, 0,  //
    0, 1, 2, 2, 2, 2, 1, 0,  //
    0, 1, 1, 1, 1, 1, 1, 0,  //
    0, 0, 0, 0, 0, 0, 0, 0,  // rank 8
};

// 10 x the king's distance from the centre, |file - 3.5| + |rank - 3.5| - 1.
const int16_t edge_table[64] = {
    60, 50, 40, 30, 30, 40, 50, 60,  // rank 1
    50, 40, 30, 20, 20, 30, 40, 50,  //
    40, 30, 20, 10, 10, 20, 30, 40,  //
    30, 20, 10, 0,  0,  10, 20, 30,  //
    30, 20, 10, 0,  0,  10, 20, 30,  //
    40, 30, 20, 10, 10, 20, 30, 40,  //
    50, 40, 30, 20, 20, 30, 40, 50,  //
    60, 50, 40, 30, 30, 40, 50, 60,  // rank 8
};

namespace {

constexpr Bitboard DARK_SQUARES = 0xAA55AA55AA55AA55ULL;

// King and pawn against the bare king: rank progress and king distances to
// the promotion square, plus a clear bonus when the bitbase says win.
int king_pawn_rule(const Position& pos, int strong, int side) {
  int weak = strong ^ 1;
  int p = lsb(pos.pieces[strong][PAWN]);
  int ks = pos.king_square[strong], kw = pos.king_square[weak];
  int promotion = (p & 7) + (strong == WHITE ? 56 : 0);
  int r = strong == WHITE ? p >> 3 : 7 - (p >> 3);
  int v = 4 * r + square_distance(kw, promotion) - square_distance(ks, promotion);

  if (strong == BLACK) {
    p = 63 - p;
    ks = 63 - ks;
    kw = 63 - kw;
  }
  if ((p & 7) >= 4) {
    p ^= 7;
    ks ^= 7;
    kw ^= 7;
  }
  if (kpk_table[kpk_index(side == strong ? 0 : 1, p, ks, kw)] == 2) v += 800;
  return side == strong ? v : -v;
}

// Bishop and knight against the bare king: drive it to a corner of the
// bishop's colour and bring the own king close and central.
int bishop_knight_rule(const Position& pos, int strong, int side) {
  int ks = pos.king_square[strong], kw = pos.king_square[strong ^ 1];
  int w = (pos.pieces[strong][BISHOP] & DARK_SQUARES) ? kw : kw ^ 7;
  int v = 880 + 16 * corner_table[w] + 8 * centre_table[ks] - 8 * square_distance(ks, kw);
  return side == strong ? v : -v;
}

// Rook or queen against the bare king: material, the lone king pushed to
// the edge and the kings brought together.
int mop_up_rule(const Position& pos, int side) {
  int value[2] = {125 * pos.phase_material[WHITE], 125 * pos.phase_material[BLACK]};
  int stronger = pos.phase_material[WHITE] > pos.phase_material[BLACK] ? WHITE : BLACK;
  int kings = square_distance(pos.king_square[WHITE], pos.king_square[BLACK]);
  value[stronger] += 500 + 4 * (edge_table[pos.king_square[stronger ^ 1]] - 4 * kings);
  return clamp_static_score(side == WHITE ? value[WHITE] - value[BLACK] : value[BLACK] - value[WHITE]);
}

// Without a network the hand-crafted evaluation answers, after one message
// (the network cannot be evaluated until one is loaded).
std::atomic<bool> network_failure_reported{false};

int network_fallback(EvalThread& thread) {
  if (!network_failure_reported.exchange(true, std::memory_order_relaxed)) OutputLine("error initializing NN!");
  return evaluate_hce(thread);
}

}  // namespace

int evaluate(EvalThread& thread, int side, int ply, int in_check) {
  EvalScratch& sc = thread.scratch;
  const Position& pos = thread.position;
  sc.thread = &thread;
  sc.position = &pos;
  sc.ply = static_cast<uint8_t>(ply);
  thread.eval_probes++;

  if (in_check) return ply - 10000;
  // Only a malformed set-up lacks a king; nothing below can judge it.
  if (pos.king_square[WHITE] >= 64 || pos.king_square[BLACK] >= 64) return 0;

  const int32_t white_counts = pos.piece_counts[WHITE], black_counts = pos.piece_counts[BLACK];

  // Dead draws: no pawns, rooks or queens, and too little to mate.
  if (!(white_counts & 0xFF00F) && !(black_counts & 0xFF00F)) {
    if (pos.phase_material[WHITE] <= 3 && pos.phase_material[BLACK] <= 3) return 0;
    if ((white_counts == 0x20 && black_counts == 0) || (black_counts == 0x20 && white_counts == 0)) return 0;
  }

  // Special endgames against a bare king; they bypass the cache and the
  // final adjustments.
  if (white_counts == 0 || black_counts == 0) {
    int strong = white_counts == 0 ? BLACK : WHITE;
    int32_t n = pos.piece_counts[strong];
    if (n == 1) return king_pawn_rule(pos, strong, side);
    if (n == 0x110) return bishop_knight_rule(pos, strong, side);
    if (n & 0xFF000) return mop_up_rule(pos, side);
  }

  // The cache holds scores of one evaluator and one network: when either has
  // changed since this thread filled it, it starts empty again.
  const bool use_nn = options.Use_NN_eval != 0;
  const uint32_t tag = (network.generation << 1) | (use_nn ? 1u : 0u);
  if (thread.eval_cache_tag != tag) {
    memset(thread.eval_cache, 0, sizeof(thread.eval_cache));
    thread.eval_cache_tag = tag;
  }

  EvalCacheEntry& entry = thread.eval_cache[(pos.key & 0x7FFE) + side];
  if (entry.key == pos.key && ply >= 2) {
    thread.eval_hits++;
    return use_nn ? entry.nn : entry.hce;
  }
  entry.key = pos.key;
  int h;
  if (use_nn) {
    h = evaluate_nn(thread);
    if (h == NN_FAILED) h = network_fallback(thread);
    entry.nn = static_cast<int16_t>(h);
  } else {
    h = evaluate_hce(thread);
    entry.hce = static_cast<int16_t>(h);
  }

  // Contempt, for real games only: not before a few moves have been played
  // from the set-up position, never in bench or calibration searches.
  if (eval_game_record && eval_game_record->history_count > 4 && !(load_state() & STATE_BENCH)) {
    int pawns = (white_counts & 15) + (black_counts & 15);
    if (pawns > 12) pawns = 12;
    int mat = pos.phase_material[WHITE] + pos.phase_material[BLACK];
    if (mat < 6) mat = 6;
    int x = mat + 2 * pawns - 6;
    int d = options.trade_weight * (x - 41) / 41 + options.Contempt * x / 82;
    h += side == control.root_side ? d : -d;
  }

  return (256 - pos.rule50) * h / 256;
}

void build_kpk_table() {
  enum : uint8_t { ILLEGAL = 0, DRAW = 1, WIN = 2, UNKNOWN = 4 };
  uint8_t* t = kpk_table;

  for (int p = 0; p < 64; p++) {
    if ((p & 7) >= 4) continue;
    for (int K = 0; K < 64; K++) {
      for (int k = 0; k < 64; k++) {
        uint8_t& strong_moves = t[kpk_index(0, p, K, k)];
        uint8_t& weak_moves = t[kpk_index(1, p, K, k)];
        strong_moves = weak_moves = UNKNOWN;
        if (K == p || k == p || square_distance(K, k) <= 1) {
          strong_moves = weak_moves = ILLEGAL;
        } else if (k == p + 9 || ((p & 7) != 0 && k == p + 7)) {
          strong_moves = ILLEGAL;  // the weak king stands in the pawn's check
        } else if (p >= 56) {
          // Just promoted: a win unless the weak king can take the queen.
          strong_moves = WIN;
          if (square_distance(k, p) >= 2 || square_distance(K, p) == 1) weak_moves = WIN;
        }
      }
    }
  }

  for (bool changed = true; changed;) {
    changed = false;
    for (int p = 8; p < 56; p++) {
      if ((p & 7) >= 4) continue;
      for (int K = 0; K < 64; K++) {
        for (int k = 0; k < 64; k++) {
          uint8_t& e = t[kpk_index(0, p, K, k)];
          if (e != UNKNOWN) continue;
          uint8_t r = t[kpk_index(1, p + 8, K, k)];
          if (p < 16 && r != ILLEGAL) r |= t[kpk_index(1, p + 16, K, k)];
          for (Bitboard m = king_attacks[K]; m; m &= m - 1) r |= t[kpk_index(1, p, lsb(m), k)];
          if (r & WIN) {
            e = WIN;
            changed = true;
          } else if (!(r & UNKNOWN)) {
            e = DRAW;
            changed = true;
          }
        }
      }
    }
    for (int p = 8; p < 56; p++) {
      if ((p & 7) >= 4) continue;
      for (int K = 0; K < 64; K++) {
        bool undefended = square_distance(K, p) >= 2;
        for (int k = 0; k < 64; k++) {
          uint8_t& e = t[kpk_index(1, p, K, k)];
          if (e != UNKNOWN) continue;
          uint8_t r = 0;
          for (Bitboard m = king_attacks[k]; m; m &= m - 1) {
            int to = lsb(m);
            if (to == p && undefended) r |= DRAW;
            r |= t[kpk_index(0, p, K, to)];
          }
          uint8_t v = (r & DRAW) ? DRAW : (r & UNKNOWN) ? UNKNOWN : (r & WIN) ? WIN : DRAW;
          if (v != UNKNOWN) {
            e = v;
            changed = true;
          }
        }
      }
    }
  }

  // Whatever is not a proven win is no win. The pawn rows 1 and 8 are never
  // looked up; they are normalised too, so every entry reads 1 or 2.
  for (int i = 0; i < KPK_SIZE; i++)
    if (t[i] != WIN) t[i] = DRAW;
}
