// The evaluation reads its weights from tables built at parameter load; a
// new parameter text must reach every one of them, the whole values and the
// scaled ones alike.
#include <gtest/gtest.h>

#include <string>

#include "eval/hce.h"
#include "eval/params.h"
#include "eval_test_util.h"

namespace {

using eval_test::load;
using eval_test::make_thread;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

ScorePair white_knight_terms(EvalThread& t) {
  t.scratch.trace = 1;
  evaluate_hce(t);
  t.scratch.trace = 0;
  return t.scratch.trace_terms[TRACE_KNIGHTS][WHITE];
}

TEST(EvalTables, ReloadedParametersReachTheTerms) {
  auto t = make_thread();
  // Kings on the king side: white's frame is the board itself. The knight on
  // d5 is on an outpost and has mobility, so every knight term is non-zero.
  const char* fen = "6k1/pp3ppp/8/3N4/8/8/PP3PPP/6K1 w - -";
  load(*t, fen);
  const ScorePair before = white_knight_terms(*t);
  const ScorePair pst = eval_handles.pst_n[35]->value;

  // No mobility or outpost weight, and a dearer knight: what is left is
  // material and the square.
  std::string text = builtin_param_text;
  text = replaced(text, "\nmtl_knight,328,404\n", "\nmtl_knight,428,504\n");
  text = replaced(text, "\nknight_mobility,50,39\n", "\nknight_mobility,0,0\n");
  text = replaced(text, "\nknight_outpost,33,25\n", "\nknight_outpost,0,0\n");
  testing::internal::CaptureStdout();
  load_eval_params_text(text.c_str());
  const std::string errors = testing::internal::GetCapturedStdout();
  EXPECT_EQ(errors, "");
  load(*t, fen);
  EXPECT_EQ(white_knight_terms(*t), score_add(make_score(428, 504), pst));

  // The built-in text restores the old terms exactly.
  testing::internal::CaptureStdout();
  load_eval_params();
  testing::internal::GetCapturedStdout();
  load(*t, fen);
  EXPECT_EQ(white_knight_terms(*t), before);
  EXPECT_NE(before, score_add(make_score(328, 404), pst));
}

}  // namespace
