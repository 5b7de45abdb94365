/*
 * Hands out a node's pseudo-legal moves one at a time, generating them in batches so that a search
 * that stops early skips the later generators. The state sits in the owner's PlyState: the low
 * four bits of pick_stage name the step, the bits above them hold the options, and list_cursor
 * marks the entry returned last. A node starting at step 0 goes through hash move and noisy moves,
 * then quiet moves under PICK_FULL or quiet checks under PICK_QCHECKS. A node starting at step 8
 * only sorts a list that already stands at list_start.
 */
#include "board/picker.h"

#include <cstdint>

#include "board/attacks.h"
#include "board/movegen.h"
#include "board/tables.h"

namespace {

constexpr Bitboard RANK_2 = 0xFF00ULL;
constexpr Bitboard RANK_7 = 0xFF000000000000ULL;

// Stage value after a node without quiet checks ran out of noisy moves.
constexpr int STAGE_DONE = 10;

// Ordering value of a noisy move by the type of the piece it takes.
constexpr int16_t capture_order[8] = {210, 220, 230, 230, 240, 250, 0, 0};

// Must run again after each batch, because the terminator has moved and a child's list would
// otherwise overwrite entries still to be picked. The bounds tests keep the last plies from
// writing past ply_stack.
inline void set_next_starts(BoardThread* t, MoveEntry* terminator) {
  int ply = t->ply;
  if (ply + 1 < PLY_STACK_SIZE) t->ply_stack[ply + 1].list_start = terminator + 1;
  if (ply + 2 < PLY_STACK_SIZE) t->ply_stack[ply + 2].list_start = terminator + 2;
}

// First entry with the highest score from the cursor on, swapped to the cursor.
inline MoveEntry* pick_best(MoveEntry* cursor) {
  // The cursor must stand on a real entry, not the terminator. The strict comparison below keeps
  // the earlier of two equal entries.
  MoveEntry* best = cursor;
  int best_score = cursor->score;
  for (MoveEntry* e = cursor + 1; e->move != MOVE_END; e++) {
    if (e->score > best_score) {
      best = e;
      best_score = e->score;
    }
  }
  if (best != cursor) {
    MoveEntry tmp = *cursor;
    *cursor = *best;
    *best = tmp;
  }
  return cursor;
}

// Produces two bands that step 4 separates at 150. A queen taking a pawn scores 220 - 5 = 215, but
// only 4 * 1 = 4 when full is set and the exchange test fails. Within the upper band the victim
// counts most, and a cheaper mover breaks ties.
void score_noisy(const Position& pos, MoveEntry* begin, MoveEntry* end, bool full) {
  for (MoveEntry* e = begin; e != end; e++) {
    int captured = piece_type(e->captured);
    int mover = piece_type(e->piece);
    // The exchange can only lose more than 49 when the mover is worth more
    // than 49 above the piece it takes (or is the king).
    if (full && (mover == KING || see_value[mover] - see_value[captured] > 49) &&
        !see_at_least(pos, pos.side, move_from(e->move), move_to(e->move), -49))
      e->score = static_cast<int16_t>(4 * captured);
    else
      e->score = static_cast<int16_t>(capture_order[captured] - mover);
  }
}

// One slot per piece code and target square: a white knight to f3 (square 21) gives 2 * 64 + 21 =
// 149.
inline int history_index(const MoveEntry* e) { return (e->piece & 15) * 64 + move_to(e->move); }

// Scores the quiet entries and returns the first one with the highest score
// (nullptr for an empty range), so that the first pick needs no scan.
MoveEntry* score_quiets(const BoardThread* t, const PlyState& ps, MoveEntry* begin, MoveEntry* end) {
  int ply = t->ply;
  // Ply 1 has no record two plies back, so the follow-up lookup below would read before the stack.
  // With every quiet at 0, the picker soon falls through to plain list order.
  if (ply <= 1) {
    for (MoveEntry* e = begin; e != end; e++) e->score = 0;
    return begin != end ? begin : nullptr;
  }
  Move counter0 = MOVE_NONE, counter1 = MOVE_NONE, follow = MOVE_NONE;
  // The parent's cursor still names the move that led to this node, which is why the cursor must
  // stay put while a child is searched.
  const MoveEntry* previous = t->ply_stack[ply - 1].list_cursor;
  if (previous && previous->move != MOVE_NONE) {
    int index = history_index(previous);
    counter0 = t->countermove[0][index];
    counter1 = t->countermove[1][index];
    const MoveEntry* before = t->ply_stack[ply - 2].list_cursor;
    if (before && before->move != MOVE_NONE) follow = t->followup[history_index(before)];
  }
  MoveEntry* best = nullptr;
  int best_score = INT32_MIN;
  auto track = [&](MoveEntry* e, int score) {
    // History divided by 256 lies within -128..127, so even with a bonus of 60 the sum fits 16
    // bits.
    e->score = static_cast<int16_t>(score);
    if (score > best_score) {
      best_score = score;
      best = e;
    }
  };
  if (!ps.in_check) {
    Move k0 = ps.killer[0], k1 = ps.killer[1];
    // MOVE_NONE is 0, so the OR is zero only when no special move is known, and the comparisons
    // per entry can be skipped.
    if (!(k0 | k1 | counter0 | counter1 | follow)) {
      for (MoveEntry* e = begin; e != end; e++) track(e, t->history_table[history_index(e)] / 256);
      return best;
    }
    for (MoveEntry* e = begin; e != end; e++) {
      Move m = e->move;
      int score = t->history_table[history_index(e)] / 256;
      // Only the first match counts: a move that is both killer and countermove gets 60, not 110.
      if (m == k0) score += 60;
      else if (m == k1) score += 55;
      else if (m == counter0) score += 50;
      else if (m == counter1) score += 45;
      else if (m == follow) score += 40;
      track(e, score);
    }
  } else {
    // In check, a single separate killer replaces the usual pair, and the follow-up move earns no
    // bonus.
    Move ck = ps.check_killer;
    for (MoveEntry* e = begin; e != end; e++) {
      Move m = e->move;
      int score = t->history_table[history_index(e)] / 256;
      if (m == ck) score += 60;
      else if (m == counter0) score += 55;
      else if (m == counter1) score += 50;
      track(e, score);
    }
  }
  return best;
}

inline MoveEntry* add_quiet(MoveEntry* out, const Position& pos, int from, int to) {
  out->move = make_move_code(from, to);
  // A placeholder: quiet checks are handed out in stage 7, which goes by list order and reads no
  // score.
  out->score = 100;
  out->piece = pos.board[from];
  out->captured = 0;
  return out + 1;
}

inline MoveEntry* add_targets(MoveEntry* out, const Position& pos, int from, Bitboard targets) {
  for (; targets; targets &= targets - 1) out = add_quiet(out, pos, from, lsb(targets));
  return out;
}

// Quiet moves that check the enemy king directly: pawn pushes, knight and
// slider moves onto the squares from which the piece attacks the king.
MoveEntry* gen_quiet_checks(const Position& pos, MoveEntry* out) {
  int c = pos.side;
  const Bitboard* own = pos.pieces[c];
  const Bitboard occ = own[0] | pos.pieces[c ^ 1][0];
  const Bitboard empty = ~occ;
  int king = pos.king_square[c ^ 1];
  int push = c == WHITE ? 8 : -8;

  // Attacks are looked up backwards, from the king with the opposite colour's pattern. For a black
  // king on e8 this gives d7 and f7, the squares where a white pawn would check.
  Bitboard pawn_checks = pawn_attacks[c ^ 1][king] & empty;
  Bitboard pawns = own[PAWN];
  Bitboard single = (c == WHITE ? pawns << 8 : pawns >> 8) & empty;
  for (Bitboard b = single & pawn_checks; b; b &= b - 1) {
    int to = lsb(b);
    out = add_quiet(out, pos, to - push, to);
  }
  Bitboard from_second = pawns & (c == WHITE ? RANK_2 : RANK_7);
  // Computed afresh without the check filter: the square passed over must be empty but need not
  // give check itself.
  Bitboard one = (c == WHITE ? from_second << 8 : from_second >> 8) & empty;
  Bitboard two = (c == WHITE ? one << 8 : one >> 8) & empty & pawn_checks;
  for (Bitboard b = two; b; b &= b - 1) {
    int to = lsb(b);
    out = add_quiet(out, pos, to - 2 * push, to);
  }

  Bitboard knight_checks = knight_attacks[king] & empty;
  for (Bitboard b = own[KNIGHT]; b; b &= b - 1) {
    int from = lsb(b);
    out = add_targets(out, pos, from, knight_attacks[from] & knight_checks);
  }
  int counts = pos.piece_counts[c];
  // The counts are packed four bits per type, as in count_unit: two bishops and a queen add up to
  // 2 * 256 + 65536, which reads back as 2, 0 and 1.
  int bishops = (counts >> 8) & 15, rooks = (counts >> 12) & 15, queens = (counts >> 16) & 15;
  Bitboard diag_checks = 0, line_checks = 0;
  if (bishops || queens) diag_checks = bishop_attacks(king, occ) & empty;
  if (rooks || queens) line_checks = rook_attacks(king, occ) & empty;
  for (Bitboard b = own[BISHOP]; b; b &= b - 1) {
    int from = lsb(b);
    out = add_targets(out, pos, from, bishop_attacks(from, occ) & diag_checks);
  }
  for (Bitboard b = own[ROOK]; b; b &= b - 1) {
    int from = lsb(b);
    out = add_targets(out, pos, from, rook_attacks(from, occ) & line_checks);
  }
  for (Bitboard b = own[QUEEN]; b; b &= b - 1) {
    int from = lsb(b);
    out = add_targets(out, pos, from,
                      (bishop_attacks(from, occ) & diag_checks) | (rook_attacks(from, occ) & line_checks));
  }
  return out;
}

}  // namespace

MoveEntry* next_move_staged(Position& pos) {
  BoardThread* t = pos.owner;
  PlyState& ps = t->ply_stack[t->ply];
  uint16_t stage = ps.pick_stage;
  int step = stage & 15;
  MoveEntry* cursor;

  // These two steps start a node, so list_cursor may still be stale and list_start is used
  // instead.
  if (step == 0 || step == 8) {
    cursor = ps.list_start;
  } else {
    // After exhaustion the cursor rests on the terminator; further calls
    // keep reporting exhaustion instead of walking past the list.
    if (ps.list_cursor->move == MOVE_END) return nullptr;
    cursor = ps.list_cursor + 1;
  }

  for (;;) {
    switch (step) {
      case 0:
        // The hash move goes out before any generator has run and is not checked here, so it must
        // already be pseudo-legal in this position. Nothing below filters it from the later
        // batches.
        if (ps.hash_move && (stage & PICK_HASH)) {
          Move m = ps.hash_move;
          cursor->move = m;
          cursor->score = 255;
          cursor->piece = pos.board[move_from(m)];
          // Reads 0 for an en passant capture, whose target square is empty.
          cursor->captured = pos.board[move_to(m)];
          // The list is closed after this one entry; step 1 later overwrites the terminator with
          // the noisy moves.
          cursor[1].move = MOVE_END;
          set_next_starts(t, cursor + 1);
          ps.pick_stage = static_cast<uint16_t>((stage & ~15) | 1);
          ps.list_cursor = cursor;
          return cursor;
        }
        step = 1;
        continue;

      case 1: {
        MoveEntry* end = gen_captures(pos, pos.side, cursor, ps.checker);
        end = gen_promotions(pos, pos.side, end, (stage & PICK_FULL) != 0);
        end = gen_seventh_pushes(pos, pos.side, end);
        end->move = MOVE_END;
        set_next_starts(t, end);
        score_noisy(pos, cursor, end, (stage & PICK_FULL) != 0);
        if (stage & PICK_FULL) {
          step = 4;
          continue;
        }
        ps.pick_stage = static_cast<uint16_t>((stage & ~15) | 2);
        if (end == cursor) {
          step = 3;
          continue;
        }
        ps.list_cursor = pick_best(cursor);
        return cursor;
      }

      case 2:
        if (cursor->move == MOVE_END) {
          step = 3;
          continue;
        }
        ps.list_cursor = pick_best(cursor);
        return cursor;

      case 3: {
        // The quiet checks, or exhaustion without that option.
        if (!(stage & PICK_QCHECKS)) {
          ps.pick_stage = static_cast<uint16_t>((stage & ~15) | STAGE_DONE);
          // Leaves the cursor on the terminator, which makes the test at the top answer nullptr
          // from now on.
          ps.list_cursor = cursor;
          return nullptr;
        }
        // The cursor is on the noisy list's terminator, so the checks replace it and extend the
        // same list.
        MoveEntry* end = gen_quiet_checks(pos, cursor);
        end->move = MOVE_END;
        set_next_starts(t, end);
        ps.pick_stage = static_cast<uint16_t>((stage & ~15) | 7);
        ps.list_cursor = cursor;
        return end == cursor ? nullptr : cursor;
      }

      case 4:
        ps.pick_stage = static_cast<uint16_t>((stage & ~15) | 4);
        if (cursor->move == MOVE_END) {
          step = 5;
          continue;
        }
        pick_best(cursor);
        // Once the best remaining score is 150 or less, only losing noisy moves are left. They
        // stay in the list and compete with the quiet moves.
        if (cursor->score > 150) {
          ps.list_cursor = cursor;
          return cursor;
        }
        step = 5;
        continue;

      case 5: {
        MoveEntry* begin = cursor;
        while (begin->move != MOVE_END) begin++;
        MoveEntry* end = gen_quiets(pos, pos.side, begin, ps.checker);
        end->move = MOVE_END;
        set_next_starts(t, end);
        MoveEntry* best = score_quiets(t, ps, begin, end);
        ps.pick_stage = static_cast<uint16_t>((stage & ~15) | 6);
        // The first pick of stage 6, with the quiet part of the scan already
        // done by the scoring: the remaining noisy entries come first in the
        // list, so they win ties.
        for (MoveEntry* e = begin; e-- != cursor;)
          if (!best || e->score >= best->score) best = e;
        ps.list_cursor = cursor;
        if (!best) return nullptr;
        if (best != cursor) {
          MoveEntry tmp = *cursor;
          *cursor = *best;
          *best = tmp;
        }
        // No remaining entry can score higher, so sorting stops here and stage 7 serves the rest
        // in list order. A quiet move without a bonus falls under this limit when its history is
        // below 768.
        if (cursor->score <= 2) ps.pick_stage = static_cast<uint16_t>((stage & ~15) | 7);
        return cursor;
      }

      case 6:
        // Stored before the end test so that an exhausted list leaves the cursor on its
        // terminator.
        ps.list_cursor = cursor;
        if (cursor->move == MOVE_END) return nullptr;
        pick_best(cursor);
        if (cursor->score <= 2) ps.pick_stage = static_cast<uint16_t>((stage & ~15) | 7);
        return cursor;

      case 7:
        ps.list_cursor = cursor;
        return cursor->move == MOVE_END ? nullptr : cursor;

      case 8:
        // The list and its scores must have been filled in beforehand; nothing is generated on
        // this path.
        step = 9;
        ps.pick_stage = static_cast<uint16_t>((stage & ~15) | 9);
        continue;

      case 9:
        ps.list_cursor = cursor;
        if (cursor->move == MOVE_END) return nullptr;
        return pick_best(cursor);

      default:
        return nullptr;
    }
  }
}
