#include "eval/nn.h"

#include "eval/hce.h"

// Placeholder until the network lands: the hand-crafted evaluation stands in
// for it, writing the same scratch fields a network call would (occupied).
int evaluate_nn(EvalThread& thread) { return evaluate_hce(thread); }

bool network_available() { return false; }
