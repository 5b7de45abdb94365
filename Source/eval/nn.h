#pragma once
// Network evaluation of the thread's position.

#include "eval/eval_thread.h"

// Score for the side to move. The network is not built into the engine yet:
// until it is, this answers with the hand-crafted score of the position, so
// callers (the trace, the training tools) get a sensible number.
int evaluate_nn(EvalThread& thread);

// True once a network is loaded and evaluate_nn runs it.
bool network_available();
