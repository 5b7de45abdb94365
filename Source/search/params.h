#pragma once
// Derived search parameters: depth limits, margin tables and the two
// late-move-reduction tables.
//
// Written by: refresh_search_parameters (thread 0 at search start, before the
// helpers search; the parameter display). Read by: every search thread.

#include <cstddef>
#include <cstdint>

inline constexpr int MARGIN_ENTRIES = 12;
inline constexpr int LMR_SIZE = 32;

struct SearchParams {
  int bp_margin;
  int fp_depth, sep_depth, nmp_depth, lmp_depth, lmr_depth;
  int fp_margin[MARGIN_ENTRIES];
  int sep_margin[MARGIN_ENTRIES];
  int lmp_count[MARGIN_ENTRIES];
  int8_t lmr_pv[LMR_SIZE][LMR_SIZE];
  int8_t lmr_nonpv[LMR_SIZE][LMR_SIZE];
  int lmr_built_for;  // Selectivity of the last table build, -1 before
};

extern SearchParams search_params;

// Bring the parameters to their state before any build (lmr_built_for -1).
void reset_search_parameters();
void refresh_search_parameters();
// Build one pair of reduction tables for scale c (0..200).
void build_reduction_tables(int c, int8_t pv[LMR_SIZE][LMR_SIZE], int8_t nonpv[LMR_SIZE][LMR_SIZE]);

// The parameter display as text; returns the length written (truncated to
// the buffer, always terminated).
size_t format_search_parameters(char* out, size_t size);
// Refresh, then print the display to standard output (plain write).
void show_search_parameters();
