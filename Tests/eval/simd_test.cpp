/*
 * Checks the vectorised network kernels against the scalar ones, which serve as the reference.
 * compiled_versions collects a table of function pointers for the instruction sets enabled in this
 * build, and the tests walk that table, feeding the scalar kernel and the listed kernel the same
 * pseudo-random data. Array results are compared byte by byte with memcmp and sums as 64-bit
 * integers, so no rounding or saturation difference is tolerated. The random state starts from a
 * fixed seed and runs on from one version to the next, so a failure repeats on every run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "eval/nn.h"
#include "eval/simd.h"
#include "nn_test_util.h"

namespace {

// Every kernel version this build compiled, with the one the network uses.
struct Kernels {
  const char* name;
  int64_t (*layer)(const simd::LayerPass&);
  // The row kernels and activate change their first array in place; the last argument is the
  // number of elements, not bytes.
  void (*add_row)(int16_t*, const int16_t*, int);
  void (*sub_row)(int16_t*, const int16_t*, int);
  void (*activate)(int16_t*, int);
  int64_t (*dot)(const int16_t*, const int16_t*, int);
};

std::vector<Kernels> compiled_versions() {
  std::vector<Kernels> v;
#if defined(__SSE2__)
  v.push_back({simd::sse2::NAME, simd::sse2::layer, simd::sse2::add_row, simd::sse2::sub_row, simd::sse2::activate,
               simd::sse2::dot});
#endif
#if defined(__AVX2__)
  v.push_back({simd::avx2::NAME, simd::avx2::layer, simd::avx2::add_row, simd::avx2::sub_row, simd::avx2::activate,
               simd::avx2::dot});
#endif
#if defined(__AVX512BW__)
  v.push_back({simd::avx512::NAME, simd::avx512::layer, simd::avx512::add_row, simd::avx512::sub_row,
               simd::avx512::activate, simd::avx512::dot});
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
  v.push_back({simd::neon::NAME, simd::neon::layer, simd::neon::add_row, simd::neon::sub_row, simd::neon::activate,
               simd::neon::dot});
#endif
  // Added outside the conditionals, so the list is never empty, even in a build without vector
  // support.
  v.push_back({simd::active::NAME, simd::active::layer, simd::active::add_row, simd::active::sub_row,
               simd::active::activate, simd::active::dot});
  return v;
}

// Memory from aligned_alloc must go back through free; the default delete[] of unique_ptr would be
// undefined behaviour.
struct AlignedFree {
  void operator()(int16_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<int16_t[], AlignedFree>;

// The size should be a multiple of the 64-byte alignment, so n should be a multiple of 32: 1536
// values give 3072 bytes, or 48 blocks.
Buffer buffer(int n) { return Buffer(static_cast<int16_t*>(std::aligned_alloc(64, sizeof(int16_t) * n))); }

// Values biased toward the ends of the range, so saturation happens often.
void fill(int16_t* p, int n, uint64_t& rng, int limit) {
  for (int i = 0; i < n; ++i) {
    uint64_t r = nn_test::next_random(rng);
    int v = nn_test::random_in(rng, limit);
    // One value in eight becomes an extreme: r % 16 is then either 0, giving limit, or 8, giving
    // -limit.
    if (r % 8 == 0) v = r % 16 < 8 ? limit : -limit;
    p[i] = static_cast<int16_t>(v);
  }
}

TEST(NnKernels, TheBuildUsesTheWidestCompiledVersion) {
#if defined(__aarch64__) && defined(__ARM_NEON)
  // The branches run from widest to narrowest because an AVX-512 build defines the AVX2 and SSE2
  // macros as well; the first match must be the widest.
  EXPECT_STREQ(nn_kernel_name(), "neon");
#elif defined(__AVX512BW__)
  EXPECT_STREQ(nn_kernel_name(), "avx512bw");
#elif defined(__AVX2__)
  EXPECT_STREQ(nn_kernel_name(), "avx2");
#elif defined(__SSE2__)
  EXPECT_STREQ(nn_kernel_name(), "sse2");
#else
  EXPECT_STREQ(nn_kernel_name(), "scalar");
#endif
}

TEST(NnKernels, RowKernelsMatchPlainCode) {
  constexpr int N = 1536;
  uint64_t rng = 42;
  Buffer a = buffer(N), row = buffer(N), want = buffer(N), got = buffer(N), w = buffer(N);
  for (const Kernels& k : compiled_versions()) {
    SCOPED_TRACE(k.name);
    for (int round = 0; round < 50; ++round) {
      fill(a.get(), N, rng, 32767);
      // fill stops at -32767, so the lowest 16-bit value has to be planted by hand.
      a[0] = -32768;
      fill(row.get(), N, rng, round % 2 ? 32767 : 6000);
      for (auto op : {0, 1, 2}) {
        // Both copies restart from a, which the kernels never touch, so each operation sees the
        // same input.
        memcpy(want.get(), a.get(), sizeof(int16_t) * N);
        memcpy(got.get(), a.get(), sizeof(int16_t) * N);
        if (op == 0) {
          simd::scalar::add_row(want.get(), row.get(), N);
          k.add_row(got.get(), row.get(), N);
        } else if (op == 1) {
          simd::scalar::sub_row(want.get(), row.get(), N);
          k.sub_row(got.get(), row.get(), N);
        } else {
          simd::scalar::activate(want.get(), N);
          k.activate(got.get(), N);
        }
        ASSERT_EQ(memcmp(want.get(), got.get(), sizeof(int16_t) * N), 0) << "operation " << op << " round " << round;
      }
      fill(w.get(), N, rng, 32767);
      // Takes out the planted -32768, so neither operand of dot contains it.
      a[0] = -32767;
      ASSERT_EQ(k.dot(a.get(), w.get(), N), simd::scalar::dot(a.get(), w.get(), N)) << round;
    }
  }
}

// The fused first-layer pass, from a base or from the bias, with lists of
// rows to take off and put on, with or without the output row, and with or
// without storing the activated values.
TEST(NnKernels, TheLayerPassMatchesPlainCode) {
  constexpr int N = 1536 + 256;
  constexpr int ROWS = 40;
  uint64_t rng = 7;
  Buffer base = buffer(N), out_row = buffer(N);
  std::vector<Buffer> rows;
  for (int i = 0; i < ROWS; ++i) rows.push_back(buffer(N));
  Buffer pre_want = buffer(N), act_want = buffer(N), pre_got = buffer(N), act_got = buffer(N);
  for (const Kernels& k : compiled_versions()) {
    SCOPED_TRACE(k.name);
    for (int round = 0; round < 60; ++round) {
      const int limit = round % 3 == 0 ? 32767 : 2000;
      fill(base.get(), N, rng, 32767);
      for (auto& r : rows) fill(r.get(), N, rng, limit);
      // A file value of 32767 times 0.18 is 5898.06, cut to 5898.
      fill(out_row.get(), N, rng, 5898);  // the loaded weight range
      const int16_t* subs[ROWS];
      const int16_t* adds[ROWS];
      const int nsub = static_cast<int>(nn_test::next_random(rng) % 18);
      const int nadd = static_cast<int>(nn_test::next_random(rng) % 22);
      for (int i = 0; i < nsub; ++i) subs[i] = rows[i].get();
      // Rows to add are taken from the end of the pool. With at most 17 removed and 21 added, 38
      // of the 40 rows are used and none is in both lists.
      for (int i = 0; i < nadd; ++i) adds[i] = rows[ROWS - 1 - i].get();
      const bool from_bias = round % 2 == 0;
      const bool with_output = round % 5 != 4;
      // Rounds divisible by 4 are also even, so the short passes all start from the bias.
      const int n = round % 4 == 0 ? 256 : N;
      simd::LayerPass want{from_bias ? nullptr : base.get(),
                           static_cast<int16_t>(nn_test::random_in(rng, 3000)),
                           subs, nsub, adds, nadd, pre_want.get(), act_want.get(),
                           with_output ? out_row.get() : nullptr, n};
      // Base, bias, lists and output row stay shared; only the arrays written to differ.
      simd::LayerPass got = want;
      got.pre = pre_got.get();
      // Without an act array the activated values are only summed.
      const bool keep_act = round % 7 != 3;
      got.act = keep_act ? act_got.get() : nullptr;
      const int64_t sum_want = simd::scalar::layer(want);
      const int64_t sum_got = k.layer(got);
      ASSERT_EQ(sum_got, sum_want) << round;
      ASSERT_EQ(memcmp(pre_want.get(), pre_got.get(), sizeof(int16_t) * n), 0) << round;
      if (keep_act) {
        ASSERT_EQ(memcmp(act_want.get(), act_got.get(), sizeof(int16_t) * n), 0) << round;
      }
    }
    // In place, as the incremental update runs it: base and pre the same.
    fill(base.get(), N, rng, 32767);
    // Each run overwrites its own base, so the reference needs a separate copy taken before either
    // starts.
    memcpy(pre_want.get(), base.get(), sizeof(int16_t) * N);
    const int16_t* one[1] = {rows[0].get()};
    // The add list is empty through its count of 0, though its pointer is valid.
    simd::LayerPass want{pre_want.get(), 0, one, 1, one + 0, 0, pre_want.get(), act_want.get(), out_row.get(), N};
    simd::LayerPass got{base.get(), 0, one, 1, one + 0, 0, base.get(), act_got.get(), out_row.get(), N};
    EXPECT_EQ(k.layer(got), simd::scalar::layer(want));
    // base now holds the result of the tested kernel, and pre_want that of the scalar one.
    EXPECT_EQ(memcmp(pre_want.get(), base.get(), sizeof(int16_t) * N), 0);
  }
}

}  // namespace
