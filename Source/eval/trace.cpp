/*
 * Runs both evaluators on the thread's position with tracing switched on, then prints from the
 * thread's scratch record the per-group terms, the phase and two square sets. A term is a
 * middlegame and endgame pair for each colour, blended by the phase into one number before
 * printing. The evaluators have to run first, because the tables and the summary line show their
 * results; mode 2 then adds the parameters and piece-square tables.
 */
#include "eval/trace.h"

#include <cstdio>
#include <cstring>

#include "board/tables.h"
#include "core/search_control.h"
#include "eval/hce.h"
#include "eval/nn.h"

namespace {

int taper_pair(ScorePair s, float phase) { return taper(score_mg(s), score_eg(s), phase); }

void print_squares(const char* label, Bitboard squares) {
  if (!squares) return;
  fputs(label, stdout);
  // Each round clears the lowest set bit, so the squares come out in ascending order; index 28
  // gives file 4 and rank 3, printed as e4.
  for (; squares; squares &= squares - 1) {
    int sq = lsb(squares);
    printf(" %c%c", 'a' + (sq & 7), '1' + (sq >> 3));
  }
  fputs("\n", stdout);
}

}  // namespace

void print_pst(const char* title, const PstHandles& table) {
  printf("%s\n", title);
  for (int rank = 7; rank >= 0; rank--) {
    for (int file = 0; file < 8; file++) printf(" %3d", score_mg(table[8 * rank + file]->value));
    fputs("     ", stdout);
    for (int file = 0; file < 8; file++) printf(" %3d", score_eg(table[8 * rank + file]->value));
    fputs("\n", stdout);
  }
  fputs("\n", stdout);
}

void eval_trace(EvalThread& thread, int mode) {
  EvalScratch& sc = thread.scratch;
  const Position& pos = thread.position;
  const EvalHandles& h = eval_handles;

  // The flag stays up only around the two evaluator calls, so later evaluations with this scratch
  // record start with it down.
  sc.trace = 1;
  int nne = evaluate_nn(thread);
  int hce = evaluate_hce(thread);
  sc.trace = 0;
  const float phase = sc.phase;

  printf("           white  black      md\n");

  struct MaterialRow {
    const char* label;
    int group;
    int type;
    ParamHandle material;
  };
  const MaterialRow rows[5] = {
      {"pawns:", TRACE_PAWNS, PAWN, h.mtl_pawn},       {"knights:", TRACE_KNIGHTS, KNIGHT, h.mtl_knight},
      {"bishops:", TRACE_BISHOPS, BISHOP, h.mtl_bishop}, {"rooks:", TRACE_ROOKS, ROOK, h.mtl_rook},
      {"queens:", TRACE_QUEENS, QUEEN, h.mtl_queen},
  };
  int mtl = 0;
  for (const MaterialRow& row : rows) {
    // Piece counts are packed four bits to a type: type 3 sits in bits 8 to 11, and a count can
    // reach 15.
    int shift = 4 * (row.type - 1);
    int white_count = (pos.piece_counts[WHITE] >> shift) & 15;
    int black_count = (pos.piece_counts[BLACK] >> shift) & 15;
    int mw = taper_pair(score_mul(row.material->value, white_count), phase);
    int mb = taper_pair(score_mul(row.material->value, black_count), phase);
    // Material is taken out of the two colour columns and shown as white minus black in the third:
    // a term of 350 with material of 300 prints 50.
    printf("%-10s  %4d   %4d    %4d\n", row.label, taper_pair(sc.trace_terms[row.group][WHITE], phase) - mw,
           taper_pair(sc.trace_terms[row.group][BLACK], phase) - mb, mw - mb);
    mtl += mw - mb;
  }

  struct PlainRow {
    const char* label;
    int group;
  };
  const PlainRow plain[4] = {
      {"king:", TRACE_KING}, {"ppawns:", TRACE_PASSED}, {"threats:", TRACE_THREATS}, {"special:", TRACE_SPECIAL}};
  for (const PlainRow& row : plain)
    printf("%-10s  %4d   %4d    %4d\n", row.label, taper_pair(sc.trace_terms[row.group][WHITE], phase),
           taper_pair(sc.trace_terms[row.group][BLACK], phase), 0);

  print_squares("hung pieces on: ", sc.hung);
  print_squares("free pawns on: ", sc.free_passers);

  // Up to here the sum is white minus black; a lead of 100 for White prints as -100 when Black is
  // to move.
  if (pos.side == BLACK) mtl = -mtl;
  printf("nne= %d, hce= %d, qscore= %d, mtl= %d, phase= %0.2f, sf= %0.2f, rule50= %d\n\n", nne, hce,
         static_cast<int>(control.root_qscore), mtl, static_cast<double>(phase), 1.00, pos.rule50);

  if (mode == 2) {
    for (int i = 0; i < eval_params.count; i++) {
      const EvalParam& p = eval_params.records[i];
      if (strstr(p.name, "PST_") || strstr(p.name, "ttune")) continue;
      printf("%-22s  %4d , %4d\n", p.name, score_mg(p.value), score_eg(p.value));
    }
    print_pst("Pawn1", h.pst_p1);
    print_pst("Pawn2", h.pst_p2);
    print_pst("Connected Pawn", h.pst_cp);
    print_pst("Defended Pawn", h.pst_dp);
    print_pst("Knight", h.pst_n);
    print_pst("Bishop", h.pst_b);
    print_pst("Rook", h.pst_r);
    print_pst("Queen", h.pst_q);
    print_pst("King ", h.pst_k);
  }
  fflush(stdout);
}
