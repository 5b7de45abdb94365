#pragma once
// The console's evaluation breakdown ("ev", "sp"): both evaluators on the
// thread's position, the hand-crafted one with its per-group trace. Writes
// straight to standard output, not through the logged output path.

#include "eval/eval_thread.h"
#include "eval/params.h"

// mode 1: group table and summary line; mode 2: also every scalar
// parameter and the nine piece-square tables.
void eval_trace(EvalThread& thread, int mode);

// One piece-square table: the title, then owner's-frame ranks 8 to 1 with
// the eight mg values, five blanks and the eight eg values.
void print_pst(const char* title, const PstHandles& table);
