#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "eval/params.h"
#include "eval_test_util.h"

namespace {

using eval_test::init_once;

int index_of(ParamHandle p) { return static_cast<int>(p - eval_params.records); }

// Re-registers and reloads the built-in values after a test fed its own text.
struct RestoreParams {
  ~RestoreParams() {
    testing::internal::CaptureStdout();
    init_eval_params();
    testing::internal::GetCapturedStdout();
  }
};

TEST(EvalParams, RegistrationLayout) {
  init_once();
  EXPECT_EQ(eval_params.count, 651);
  EXPECT_STREQ(eval_params.records[0].name, "mtl_pawn");
  EXPECT_STREQ(eval_params.records[42].name, "stm_bonus");
  EXPECT_EQ(index_of(eval_handles.pst_p1[0]), 43);
  const char* tables[9] = {"PST_P1", "PST_P2", "PST_CP", "PST_DP", "PST_N", "PST_B", "PST_R", "PST_Q", "PST_K"};
  for (int t = 0; t < 9; t++)
    for (int i = 0; i < 64; i++) ASSERT_STREQ(eval_params.records[43 + 64 * t + i].name, tables[t]) << i;
  for (int i = 619; i < 651; i++) {
    EXPECT_STREQ(eval_params.records[i].name, "ttune");
    EXPECT_EQ(eval_params.records[i].value, 0);
  }
  // Handles point at consecutive records in square order.
  EXPECT_EQ(index_of(eval_handles.pst_k[63]), 43 + 64 * 8 + 63);
  EXPECT_EQ(index_of(eval_handles.stm_bonus), 42);
  EXPECT_EQ(index_of(eval_handles.mtl_imbalance), 41);
}

TEST(EvalParams, BuiltInTextLoadsWithoutErrors) {
  init_once();
  RestoreParams restore;
  testing::internal::CaptureStdout();
  init_eval_params();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(eval_params.count, 651);
}

TEST(EvalParams, PackedValuesAndReadBack) {
  init_once();
  struct Case {
    ParamHandle p;
    int mg, eg;       // as written in the text
    int eg_read;      // eg read back from the packed value
  } cases[] = {
      {eval_handles.mtl_pawn, 100, 100, 100},
      {eval_handles.mtl_queen, 1052, 1286, 1286},
      {eval_handles.pawn_isolated, -8, -8, -9},
      {eval_handles.king_danger1, -210, 46, 45},
      {eval_handles.ppawn_fkprox, -24, -88, -89},
      {eval_handles.stm_bonus, 35, 17, 17},
      {eval_handles.pst_p1[eval_test::square("e2")], -43, 21, 20},
      {eval_handles.pst_k[eval_test::square("h8")], -15, -69, -70},
      {eval_handles.pst_k[eval_test::square("g1")], 1, -59, -59},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p->name);
    EXPECT_EQ(c.p->value, c.mg + 65536 * c.eg);
    EXPECT_EQ(c.p->mg, static_cast<float>(c.mg));
    EXPECT_EQ(c.p->eg, static_cast<float>(c.eg));
    EXPECT_EQ(score_mg(c.p->value), c.mg);
    EXPECT_EQ(score_eg(c.p->value), c.eg_read);
  }
}

TEST(EvalParams, TablesHaveTheirFixedZerosAndRange) {
  init_once();
  const EvalHandles& h = eval_handles;
  for (int sq = 0; sq < 64; sq++) {
    int file = sq & 7, rank = sq >> 3;
    if (file < 4) {
      EXPECT_EQ(h.pst_k[sq]->value, 0) << sq;
    }
    if (rank == 0 || rank == 7) {
      for (const PstHandles* t : {&h.pst_p1, &h.pst_p2, &h.pst_cp, &h.pst_dp}) EXPECT_EQ((*t)[sq]->value, 0) << sq;
    }
    for (const PstHandles* t : {&h.pst_p2, &h.pst_cp, &h.pst_dp, &h.pst_n, &h.pst_b, &h.pst_r, &h.pst_q}) {
      const EvalParam& p = *(*t)[sq];
      EXPECT_TRUE(p.mg >= -83 && p.mg <= 100 && p.eg >= -83 && p.eg <= 100) << p.name << " " << sq;
    }
  }
}

TEST(EvalParams, RegisterPstReadsABoardDiagram) {
  init_once();
  RestoreParams restore;
  int mg[64], eg[64];
  for (int i = 0; i < 64; i++) {
    mg[i] = i;          // element 0 is a8 in the diagram
    eg[i] = -i;
  }
  int before = eval_params.count;
  PstHandles handles;
  register_pst(handles, "PST_TEST", mg, eg);
  EXPECT_EQ(eval_params.count, before + 64);
  EXPECT_EQ(score_mg(handles[0]->value), 56);   // a1 is diagram element 56
  EXPECT_EQ(score_mg(handles[56]->value), 0);   // a8
  EXPECT_EQ(handles[63]->eg, -7.0f);            // h8 is element 7
  EXPECT_STREQ(handles[5]->name, "PST_TEST");
}

TEST(EvalParams, ParserMatchesByPositionAndReportsNameMismatch) {
  init_once();
  RestoreParams restore;
  testing::internal::CaptureStdout();
  load_eval_params_text(
      "start\n"
      "mtl_pawn,90,110\r\n"
      "(a comment line)\n"
      "\n"
      "wrong_name,  +7x,abc\n"   // lenient numbers: 7 and 0
      "mtl_bishop,-5,-6\n");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "error wrong_name  mtl_knight\n");
  EXPECT_EQ(eval_handles.mtl_pawn->value, make_score(90, 110));
  EXPECT_EQ(eval_handles.mtl_knight->value, make_score(7, 0));  // stored all the same
  EXPECT_EQ(eval_handles.mtl_bishop->value, make_score(-5, -6));
  EXPECT_EQ(score_eg(eval_handles.mtl_bishop->value), -7);
  EXPECT_EQ(eval_params.count, 651);
}

TEST(EvalParams, ParserWritePositionCarriesOnAcrossLines) {
  init_once();
  RestoreParams restore;
  // Without a mtl_pawn line the write position starts at record 0 and each
  // line moves on from where the previous one stopped.
  testing::internal::CaptureStdout();
  load_eval_params_text("mtl_pawn,1,2\nmtl_knight,3,4\nmtl_pawn,5,6\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(eval_handles.mtl_pawn->value, make_score(5, 6));
  EXPECT_EQ(eval_handles.mtl_knight->value, make_score(3, 4));
}

TEST(EvalParams, ParserSurvivesMalformedText) {
  init_once();
  RestoreParams restore;
  // A table line with too few numbers fills the rest with 0; a line longer
  // than 1023 characters is cut and its remainder read as a line of its own;
  // values beyond the registered records are refused, not written.
  std::string text = "mtl_pawn,1,1\n";
  std::string long_line = "mtl_knight,2,3," + std::string(1100, '9') + "\n";
  text += long_line;
  std::string tail;
  for (int i = 0; i < 700; i++) tail += "x,1,1\n";
  testing::internal::CaptureStdout();
  load_eval_params_text((text + tail).c_str());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(eval_handles.mtl_pawn->value, make_score(1, 1));
  EXPECT_EQ(eval_handles.mtl_knight->value, make_score(2, 3));
  // The remainder of the cut line (digits only, no comma) is a name of its
  // own and lands on the next record with an error.
  EXPECT_NE(out.find("error 99999"), std::string::npos);
  EXPECT_NE(out.find("error x  \n"), std::string::npos);  // past the last record
  EXPECT_EQ(eval_params.count, 651);

  // Short table line.
  testing::internal::CaptureStdout();
  init_eval_params();
  load_eval_params_text("mtl_pawn,1,1\n");
  testing::internal::GetCapturedStdout();
  std::string table = "PST_P1,5,6\n";
  // Position the write pointer on PST_P1 by feeding the 42 other scalars.
  std::string all = "mtl_pawn,100,100\n";
  for (int i = 1; i < 43; i++) all += std::string(eval_params.records[i].name) + ",1,1\n";
  testing::internal::CaptureStdout();
  load_eval_params_text((all + table).c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(eval_handles.pst_p1[0]->value, make_score(5, 6));
  EXPECT_EQ(eval_handles.pst_p1[1]->value, 0);
  EXPECT_EQ(eval_handles.pst_p1[63]->value, 0);
}

}  // namespace
