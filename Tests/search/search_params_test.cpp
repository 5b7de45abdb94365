/*
 * Checks how Selectivity and the depth options turn into the margins, depth limits and reduction
 * tables of search_params. The tests start from default settings, change options or control, call
 * refresh_search_parameters() and read what it derived. Reduction rows are compared as text, so a
 * mismatch shows the whole row. The later tests cover the throttle flag and the printed form of
 * the parameters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/search_control.h"
#include "core/settings.h"
#include "search/params.h"
#include "search_fixture.h"

namespace {

// to_string() takes the int8_t as an int, so entries come out as digits and not as characters. No
// blank follows the last entry, which keeps the text comparable with runs().
std::string row_text(const int8_t* row) {
  std::string s;
  for (int m = 0; m < LMR_SIZE; ++m) s += std::to_string(row[m]) + (m + 1 < LMR_SIZE ? " " : "");
  return s;
}

// Expands runs: {value, count} pairs.
std::string runs(std::initializer_list<std::pair<int, int>> r) {
  // {{0, 2}, {1, 1}} gives "0 0 1".
  std::string s;
  for (auto [v, n] : r)
    for (int i = 0; i < n; ++i) {
      if (!s.empty()) s.push_back(' ');
      s.append(std::to_string(v));
    }
  return s;
}

// SetUp() does not refresh, so a test must call refresh_search_parameters() itself once its
// options are set.
class SearchParamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    search_test::reset_settings();
    reset_search_parameters();
  }
};

TEST_F(SearchParamsTest, ReductionTablesAtFullSelectivity) {
  refresh_search_parameters();
  const SearchParams& p = search_params;
  // In row 3, columns 0 to 7 hold 0 and columns 8 to 31 hold 1. The counts of a row must add up to
  // LMR_SIZE, here 32, or the texts cannot match.
  EXPECT_EQ(row_text(p.lmr_pv[3]), runs({{0, 8}, {1, 24}}));
  EXPECT_EQ(row_text(p.lmr_pv[4]), runs({{0, 6}, {1, 18}, {2, 8}}));
  EXPECT_EQ(row_text(p.lmr_pv[8]), runs({{0, 3}, {1, 9}, {2, 14}, {3, 6}}));
  EXPECT_EQ(row_text(p.lmr_pv[16]), runs({{0, 2}, {1, 4}, {2, 7}, {3, 19}}));
  EXPECT_EQ(row_text(p.lmr_pv[30]), runs({{0, 2}, {1, 2}, {2, 3}, {3, 25}}));
  EXPECT_EQ(row_text(p.lmr_nonpv[3]), runs({{0, 1}, {1, 5}, {2, 18}, {3, 8}}));
  EXPECT_EQ(row_text(p.lmr_nonpv[8]), runs({{0, 1}, {1, 2}, {2, 6}, {3, 10}, {4, 13}}));
  EXPECT_EQ(row_text(p.lmr_nonpv[16]), runs({{0, 1}, {1, 1}, {2, 3}, {3, 5}, {4, 7}, {5, 15}}));
  // The value goes straight from 0 in column 0 to 2 in column 1, so this row has no run of 1.
  EXPECT_EQ(row_text(p.lmr_nonpv[30]), runs({{0, 1}, {2, 2}, {3, 3}, {4, 3}, {5, 23}}));
  // Rows 0..2 and column 0 are never reduced.
  for (int d = 0; d < LMR_SIZE; ++d) {
    EXPECT_EQ(p.lmr_pv[d][0], 0);
    EXPECT_EQ(p.lmr_nonpv[d][0], 0);
  }
  for (int m = 0; m < LMR_SIZE; ++m) EXPECT_EQ(p.lmr_nonpv[2][m], 0);
}

TEST_F(SearchParamsTest, SelectivityScalesMarginAndTables) {
  // The expected margins fit 65 - Selectivity / 2, cut to an integer and never below 15: 50 gives
  // 40, 1 gives 64.5 and so 64, 99 gives 15.5 and so 15. The scale follows Selectivity up to a cap
  // of 200.
  struct Case {
    int selectivity, bp_margin, scale;
  } cases[] = {{100, 15, 100}, {50, 40, 50}, {1, 64, 1}, {300, 15, 200}, {200, 15, 200}, {99, 15, 99}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selectivity);
    options.Selectivity = static_cast<int16_t>(c.selectivity);
    refresh_search_parameters();
    EXPECT_EQ(search_params.bp_margin, c.bp_margin);
    // Built separately from the expected scale, so equal bytes in the 300 case show that the
    // refresh really used 200.
    int8_t pv[LMR_SIZE][LMR_SIZE], nonpv[LMR_SIZE][LMR_SIZE];
    build_reduction_tables(c.scale, pv, nonpv);
    EXPECT_EQ(memcmp(pv, search_params.lmr_pv, sizeof(pv)), 0);
    EXPECT_EQ(memcmp(nonpv, search_params.lmr_nonpv, sizeof(nonpv)), 0);
    EXPECT_EQ(search_params.fp_depth, 3);
    EXPECT_EQ(search_params.lmr_depth, 3);
  }
  // Wider tables reduce more: the 200 scale caps at 3 and 5.
  options.Selectivity = 300;
  refresh_search_parameters();
  EXPECT_EQ(search_params.lmr_pv[31][31], 3);
  EXPECT_EQ(search_params.lmr_nonpv[31][31], 5);
}

TEST_F(SearchParamsTest, SelectivityOffDisablesEverySelectiveStep) {
  // A negative value counts as off, just like 0. Some steps are switched off by a depth of 0, null
  // move and reductions by a depth of 100.
  for (int s : {0, -5}) {
    SCOPED_TRACE(s);
    options.Selectivity = static_cast<int16_t>(s);
    refresh_search_parameters();
    const SearchParams& p = search_params;
    EXPECT_EQ(p.bp_margin, 5000);
    EXPECT_EQ(p.fp_depth, 0);
    EXPECT_EQ(p.sep_depth, 0);
    EXPECT_EQ(p.lmp_depth, 0);
    EXPECT_EQ(p.nmp_depth, 100);
    EXPECT_EQ(p.lmr_depth, 100);
    for (int d = 0; d < LMR_SIZE; ++d)
      for (int m = 0; m < LMR_SIZE; ++m) {
        EXPECT_EQ(p.lmr_pv[d][m], 0);
        EXPECT_EQ(p.lmr_nonpv[d][m], 0);
      }
  }
}

TEST_F(SearchParamsTest, TablesRebuiltOnlyWhenSelectivityChanges) {
  options.Selectivity = 100;
  refresh_search_parameters();
  EXPECT_EQ(search_params.lmr_built_for, 100);
  // A table entry altered behind the routine's back survives a refresh with
  // the same Selectivity, so no rebuild happened.
  search_params.lmr_pv[10][10] = 7;
  refresh_search_parameters();
  EXPECT_EQ(search_params.lmr_pv[10][10], 7);
  options.Selectivity = 90;
  refresh_search_parameters();
  // 7 is above 3, the highest value the tests expect in a PV table, so a rebuild cannot produce it
  // by chance.
  EXPECT_NE(search_params.lmr_pv[10][10], 7);
  EXPECT_EQ(search_params.lmr_built_for, 90);
}

TEST_F(SearchParamsTest, MarginsDepthSettingsAndThrottle) {
  options.FP_depth = 5;
  options.SEP_depth = 40;  // beyond the 12 margin entries: clamped
  options.NMP_depth = 2;
  refresh_search_parameters();
  const SearchParams& p = search_params;
  // Margins grow linearly with the index: 25 + 100 * 11 = 1125, 75 * 11 = 825 and 3 * 11 = 33.
  // Index 11 is the last of the 12 entries, which is also where SEP_depth ends up.
  EXPECT_EQ(p.fp_margin[0], 25);
  EXPECT_EQ(p.fp_margin[11], 1125);
  EXPECT_EQ(p.sep_margin[11], 825);
  EXPECT_EQ(p.lmp_count[11], 33);
  EXPECT_EQ(p.fp_depth, 5);
  EXPECT_EQ(p.sep_depth, 11);
  EXPECT_EQ(p.nmp_depth, 2);

  // The throttle goes on while the target lies below 95% of the calibrated speed: 900000 is under
  // 950000.
  options.calib_nps = 1000000;
  control.target_nps = 900000;
  refresh_search_parameters();
  EXPECT_EQ(control.throttle.load(), 1);
  control.target_nps = 950000;  // (int)(0.95 * 1e6) is not above it
  refresh_search_parameters();
  EXPECT_EQ(control.throttle.load(), 0);
  // Put back by hand, as reset_settings() names neither of these fields.
  options.calib_nps = 0;
  control.target_nps = 0;
}

TEST_F(SearchParamsTest, DisplayText) {
  refresh_search_parameters();
  char text[16384];
  format_search_parameters(text, sizeof(text));
  std::string s = text;
  std::string head =
      "BP_margin= 15\n"
      "FP_depth= 3, margins= 125 225 325\n"
      "SEP_depth= 3, margins= 75 150 225\n"
      "NMP_depth= 3\n"
      "LMP_depth= 6, count= 3 6 9 12 15 18\n"
      "LMR_depth= 3\n"
      "LMR table:\n"
      " 3  0 0 0 0 0 0 0 0 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 \n";
  EXPECT_EQ(s.substr(0, head.size()), head);
  // 29 rows per table, separated by two empty lines.
  size_t gap = s.find("\n\n\n");
  // The first of the three newlines ends row 31 of the first table, the other two are the empty
  // lines, so gap + 3 is the start of the second table.
  ASSERT_NE(gap, std::string::npos);
  std::string second = s.substr(gap + 3);
  // A row is 69 characters long: 4 for the row number and its blanks, 32 entries of a digit and a
  // blank, and the newline.
  EXPECT_EQ(second.substr(0, 69), " 3  0 1 1 1 1 1 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 3 3 3 3 3 3 3 3 \n");
  int lines = 0;
  for (char c : s) lines += c == '\n';
  // Seven heading lines, then rows 3 to 31 twice with the two empty lines between them.
  EXPECT_EQ(lines, 7 + 29 + 2 + 29);
  EXPECT_NE(s.find("\n31  "), s.rfind("\n31  "));  // row 31 of both tables

  // A small buffer truncates and stays terminated.
  char small[40];
  // The return value is the length actually written, not the length the full text would need as
  // with snprintf().
  size_t n = format_search_parameters(small, sizeof(small));
  EXPECT_LT(n, sizeof(small));
  EXPECT_EQ(strlen(small), n);
}

}  // namespace
