#include "search/pv.h"

#include "board/makemove.h"
#include "board/movegen.h"
#include "core/search_control.h"
#include "search/tt.h"

void pv_from_tt(Position& pos, int i, Move* line) {
  if (i < 0 || i > 76) return;
  Move m = line[i];
  if (m == 0) {
    if (!control.tt_enabled) return;
    TTEntry entry;
    entry.depth = -10;
    entry.move = 0;
    tt_probe(pos, entry);
    if (entry.depth < 0) return;
    m = entry.move;
    line[i + 1] = 0;
    if (m == 0 || is_draw(pos, 0)) return;
  }
  // A given move that does not fit the position ends the line there (it is
  // checked for pseudo-legality first, since the legality test assumes it).
  if (!is_valid_hash_move(pos, m) || !is_legal(pos, pos.side, m)) {
    line[i] = 0;
    return;
  }
  // The walk makes its moves on the position's own history stack.
  if (pos.owner->history_count >= HISTORY_CAPACITY - 2) {
    line[i] = 0;
    return;
  }
  line[i] = m;
  make_move(pos, m);
  if (i + 1 <= 76) pv_from_tt(pos, i + 1, line);
  unmake_move(pos);
}
