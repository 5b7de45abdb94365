/*
 * Turns the engine options into the numbers the search prunes and reduces by, held in one global
 * struct. A refresh recomputes limits and margins on each call, but rebuilds the two reduction
 * tables only when Selectivity differs from the value they were built for. The text display
 * refreshes first, so showing the parameters also writes the shared struct.
 */
#include "search/params.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "core/search_control.h"
#include "core/settings.h"

static SearchParams initial_search_params() {
  SearchParams p{};
  p.lmr_built_for = -1;
  return p;
}

SearchParams search_params = initial_search_params();

void reset_search_parameters() {
  search_params = SearchParams{};
  // Zeroing leaves 0 here, which is a valid Selectivity; -1 makes the next refresh at 0 or above
  // rebuild the cleared tables.
  search_params.lmr_built_for = -1;
}

// Round a non-negative single-precision value to the nearest integer, halves
// away from zero.
static int round_half_away(float x) { return static_cast<int>(std::roundf(x)); }

void build_reduction_tables(int c, int8_t pv[LMR_SIZE][LMR_SIZE], int8_t nonpv[LMR_SIZE][LMR_SIZE]) {
  for (int d = 0; d < LMR_SIZE; ++d) {
    for (int m = 0; m < LMR_SIZE; ++m) {
      if (m == 0 || d <= 2) {
        pv[d][m] = nonpv[d][m] = 0;
        continue;
      }
      // Reductions grow with the square root of depth times move number, and c acts as a
      // percentage. For d = m = 10, f is 9.5: at c = 100 the PV value 1.595 rounds to 2 and the
      // non-PV value 2.975 to 3; at c = 200 they hit the caps 3 and 5.
      float q = static_cast<float>((m - 0.5) * (d - 0.5));
      double f = std::sqrt(static_cast<double>(q));
      float a = static_cast<float>(f * 0.21 - 0.4);
      float h = a * static_cast<float>(c);
      // Small products go negative (d = 3, m = 1 gives a = -0.17), and a reduction must not extend
      // the search.
      if (h * 0.01 < 0) pv[d][m] = 0;
      else if (h > 300) pv[d][m] = 3;
      else pv[d][m] = static_cast<int8_t>(round_half_away(h * 0.01f));
      float b = static_cast<float>(f * 0.25 + 0.6);
      float k = b * static_cast<float>(c);
      if (k * 0.01 < 0) nonpv[d][m] = 0;
      else if (k > 500) nonpv[d][m] = 5;
      else nonpv[d][m] = static_cast<int8_t>(round_half_away(k * 0.01f));
    }
  }
}

void refresh_search_parameters() {
  SearchParams& p = search_params;
  p.bp_margin = 15;
  for (int d = 0; d < MARGIN_ENTRIES; ++d) {
    p.fp_margin[d] = 25 + 100 * d;
    p.sep_margin[d] = 75 * d;
    p.lmp_count[d] = 3 * d;
  }
  // The margin tables cover depths 0..11; deeper razoring or static-eval
  // pruning limits are clamped so they never index past them.
  auto clamp_margin_depth = [](int v) { return v > MARGIN_ENTRIES - 1 ? MARGIN_ENTRIES - 1 : v; };
  p.fp_depth = clamp_margin_depth(options.FP_depth);
  p.sep_depth = clamp_margin_depth(options.SEP_depth);
  p.nmp_depth = options.NMP_depth;
  p.lmp_depth = options.LMP_depth;
  p.lmr_depth = options.LMR_depth;

  // A target of 0 (no speed known) never throttles: the thread would wait
  // for ever.
  control.throttle.store(control.target_nps > 0 && static_cast<int>(0.95 * options.calib_nps) > control.target_nps ? 1 : 0,
                         std::memory_order_relaxed);

  // Selectivity comes after the options because it overrides them: at 0 or below, the limits set
  // here replace those just read, and c = 0 makes both tables all zero.
  int s = options.Selectivity;
  int c;
  if (s <= 0) {
    p.bp_margin = 5000;
    p.fp_depth = 0;
    p.sep_depth = 0;
    p.nmp_depth = 100;
    p.lmp_depth = 0;
    p.lmr_depth = 100;
    c = 0;
  } else {
    c = s < 200 ? s : 200;
    // Below 100 the margin widens as Selectivity falls: 50 gives 40, 99 gives 15.
    if (s < 100) p.bp_margin = (100 - c) / 2 + 15;
  }
  if (s == p.lmr_built_for) return;
  p.lmr_built_for = s;
  build_reduction_tables(c, p.lmr_pv, p.lmr_nonpv);
}

namespace {
struct TextBuffer {
  char* out;
  size_t size;
  size_t len;
  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (len + 1 >= size) return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(out + len, size - len, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the untruncated length, so len can pass the end; pulling it back to size -
    // 1 makes later calls return at once.
    len += static_cast<size_t>(n);
    if (len >= size) len = size - 1;
  }
};
}  // namespace

size_t format_search_parameters(char* out, size_t size) {
  if (size == 0) return 0;
  out[0] = 0;
  TextBuffer t{out, size, 0};
  const SearchParams& p = search_params;
  t.add("BP_margin= %d\n", p.bp_margin);
  t.add("FP_depth= %d, margins=", p.fp_depth);
  for (int d = 1; d <= p.fp_depth && d < MARGIN_ENTRIES; ++d) t.add(" %d", p.fp_margin[d]);
  t.add("\n");
  t.add("SEP_depth= %d, margins=", p.sep_depth);
  for (int d = 1; d <= p.sep_depth && d < MARGIN_ENTRIES; ++d) t.add(" %d", p.sep_margin[d]);
  t.add("\n");
  t.add("NMP_depth= %d\n", p.nmp_depth);
  t.add("LMP_depth= %d, count=", p.lmp_depth);
  // lmp_depth is not clamped in the refresh, so the array bound is needed here.
  for (int d = 1; d <= p.lmp_depth && d < MARGIN_ENTRIES; ++d) t.add(" %d", p.lmp_count[d]);
  t.add("\n");
  t.add("LMR_depth= %d\n", p.lmr_depth);
  t.add("LMR table:\n");
  // Rows 0 to 2 are skipped because they are always zero.
  for (int r = 3; r < LMR_SIZE; ++r) {
    t.add("%2d  ", r);
    for (int m = 0; m < LMR_SIZE; ++m) t.add("%d ", p.lmr_pv[r][m]);
    t.add("\n");
  }
  t.add("\n\n");
  for (int r = 3; r < LMR_SIZE; ++r) {
    t.add("%2d  ", r);
    for (int m = 0; m < LMR_SIZE; ++m) t.add("%d ", p.lmr_nonpv[r][m]);
    t.add("\n");
  }
  return t.len;
}

void show_search_parameters() {
  refresh_search_parameters();
  char text[16384];
  format_search_parameters(text, sizeof(text));
  fputs(text, stdout);
  fflush(stdout);
}
