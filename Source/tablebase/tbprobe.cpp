#include "tablebase/tbprobe.h"

int search_wdl(Position&, int) { return -1; }

int root_probe(Position&, Move* move, int* distance) {
  if (move) *move = 0;
  if (distance) *distance = 0;
  return -1;
}

int probe_position_wdl(Position&) { return -1; }
