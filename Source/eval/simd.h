#pragma once
// The network's integer kernels: saturating 16-bit row additions and
// subtractions, the leaky activation, and the output dot product, plus the
// fused first-layer pass that evaluate_nn runs. One version per instruction
// set (AVX-512BW, AVX2, SSE2 on x86-64, NEON on AArch64) and a plain C++ one;
// the build's -march picks the one `simd::` forwards to. Every version
// computes exactly the same integers (the saturating operations are applied
// per element in the same order, and sums are exact), so every build gives
// the same evaluations.
//
// This is the only file that includes <immintrin.h> or <arm_neon.h>.

#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace simd {

// Rows handed to the kernels are padded to a multiple of this many values
// and aligned to 64 bytes; the padding of weight rows holds zeros.
inline constexpr int ROW_ALIGN = 256;

// One first-layer pass over n values (a multiple of ROW_ALIGN):
//   v = base (or `bias` in every element when base is null),
//   then subtract each row of subs in order, then add each row of adds in
//   order, every step saturating at -32768..32767;
//   pre = v; a = v with negative values divided by 32 (toward zero),
//   stored into act unless act is null;
//   result = sum of a[j] * out_row[j] in 64 bits (0 when out_row is null).
// base may be the same array as pre.
struct LayerPass {
  const int16_t* base;
  int16_t bias;
  const int16_t* const* subs;
  int nsub;
  const int16_t* const* adds;
  int nadd;
  int16_t* pre;
  int16_t* act;
  const int16_t* out_row;
  int n;
};

// ---------------------------------------------------------------------------
// Plain C++: the reference every other version must match.
namespace scalar {

inline constexpr const char* NAME = "scalar";

inline int16_t saturate(int v) { return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)); }
inline int16_t activate_one(int16_t x) { return x < 0 ? static_cast<int16_t>(x / 32) : x; }

inline void add_row(int16_t* v, const int16_t* row, int n) {
  for (int j = 0; j < n; ++j) v[j] = saturate(v[j] + row[j]);
}
inline void sub_row(int16_t* v, const int16_t* row, int n) {
  for (int j = 0; j < n; ++j) v[j] = saturate(v[j] - row[j]);
}
inline void activate(int16_t* v, int n) {
  for (int j = 0; j < n; ++j) v[j] = activate_one(v[j]);
}
inline int64_t dot(const int16_t* a, const int16_t* w, int n) {
  int64_t sum = 0;
  for (int j = 0; j < n; ++j) sum += static_cast<int32_t>(a[j]) * w[j];
  return sum;
}
// Row by row over the whole width (each element still sees the same
// operations in the same order), which the compiler can vectorise.
inline int64_t layer(const LayerPass& p) {
  int16_t* v = p.pre;
  for (int j = 0; j < p.n; ++j) v[j] = p.base ? p.base[j] : p.bias;
  for (int i = 0; i < p.nsub; ++i) sub_row(v, p.subs[i], p.n);
  for (int i = 0; i < p.nadd; ++i) add_row(v, p.adds[i], p.n);
  int64_t sum = 0;
  for (int j = 0; j < p.n; ++j) {
    const int16_t a = activate_one(v[j]);
    if (p.act) p.act[j] = a;
    if (p.out_row) sum += static_cast<int32_t>(a) * p.out_row[j];
  }
  return sum;
}

}  // namespace scalar

// ---------------------------------------------------------------------------
// The vector versions share one tiled loop: a tile of TILE_REGS registers
// stays in registers while every row is applied to it, so each row is read
// once per tile and the result is written once.
//
// Output sums: activated values lie in -1024..32767 and loaded weights in
// -5898..5898, so one madd lane (a pair of products) stays below 3.9e8 in
// magnitude and four of them fit a 32-bit lane; every four madds the lanes
// are widened into 64-bit sums. (out_row must respect that weight range.)
inline constexpr int TILE_REGS = 8;

// The rows are 3 KB apart in a table far larger than the caches, so most of
// them come from memory; the hardware sees too little of each row to fetch
// ahead by itself. Each tile asks for the same part of every row
// PREFETCH_TILES tiles further on, and the first tiles are asked for before
// the loop starts.
inline constexpr int PREFETCH_TILES = 2;

inline void prefetch_span(const int16_t* p, int values) {
  for (int b = 0; b < values * 2; b += 64) __builtin_prefetch(reinterpret_cast<const char*>(p) + b);
}

inline void prefetch_rows(const LayerPass& p, int from, int values) {
  for (int i = 0; i < p.nsub; ++i) prefetch_span(p.subs[i] + from, values);
  for (int i = 0; i < p.nadd; ++i) prefetch_span(p.adds[i] + from, values);
}

template <class Ops>
inline int64_t tiled_layer(const LayerPass& p) {
  using V = typename Ops::V;
  constexpr int L = Ops::LANES;
  constexpr int TILE = TILE_REGS * L;
  typename Ops::Acc64 total = Ops::zero64();
  const V bias = Ops::set1(p.bias);
  prefetch_rows(p, 0, (PREFETCH_TILES * TILE < p.n ? PREFETCH_TILES * TILE : p.n));
  for (int t = 0; t < p.n; t += TILE) {
    if (t + PREFETCH_TILES * TILE < p.n) prefetch_rows(p, t + PREFETCH_TILES * TILE, TILE);
    V r[TILE_REGS];
    if (p.base) {
      for (int k = 0; k < TILE_REGS; ++k) r[k] = Ops::load(p.base + t + k * L);
    } else {
      for (int k = 0; k < TILE_REGS; ++k) r[k] = bias;
    }
    for (int i = 0; i < p.nsub; ++i) {
      const int16_t* row = p.subs[i] + t;
      for (int k = 0; k < TILE_REGS; ++k) r[k] = Ops::subs(r[k], Ops::load(row + k * L));
    }
    for (int i = 0; i < p.nadd; ++i) {
      const int16_t* row = p.adds[i] + t;
      for (int k = 0; k < TILE_REGS; ++k) r[k] = Ops::adds(r[k], Ops::load(row + k * L));
    }
    for (int k = 0; k < TILE_REGS; ++k) {
      Ops::store(p.pre + t + k * L, r[k]);
      r[k] = Ops::activate(r[k]);
    }
    if (p.act) {
      for (int k = 0; k < TILE_REGS; ++k) Ops::store(p.act + t + k * L, r[k]);
    }
    if (p.out_row) {
      const int16_t* w = p.out_row + t;
      for (int k = 0; k < TILE_REGS; k += 4) {
        auto s = Ops::madd(r[k], Ops::load(w + k * L));
        s = Ops::add32(s, Ops::madd(r[k + 1], Ops::load(w + (k + 1) * L)));
        s = Ops::add32(s, Ops::madd(r[k + 2], Ops::load(w + (k + 2) * L)));
        s = Ops::add32(s, Ops::madd(r[k + 3], Ops::load(w + (k + 3) * L)));
        Ops::widen_add(total, s);
      }
    }
  }
  return Ops::sum64(total);
}

// Row kernels on top of the same operations (n a multiple of LANES).
template <class Ops>
inline void ops_add_row(int16_t* v, const int16_t* row, int n) {
  for (int j = 0; j < n; j += Ops::LANES) Ops::store(v + j, Ops::adds(Ops::load(v + j), Ops::load(row + j)));
}
template <class Ops>
inline void ops_sub_row(int16_t* v, const int16_t* row, int n) {
  for (int j = 0; j < n; j += Ops::LANES) Ops::store(v + j, Ops::subs(Ops::load(v + j), Ops::load(row + j)));
}
template <class Ops>
inline void ops_activate(int16_t* v, int n) {
  for (int j = 0; j < n; j += Ops::LANES) Ops::store(v + j, Ops::activate(Ops::load(v + j)));
}
// Each madd lane is widened at once; exact for any inputs except a pair of
// lanes where both a and w hold -32768 (a is expected above -32768).
template <class Ops>
inline int64_t ops_dot(const int16_t* a, const int16_t* w, int n) {
  typename Ops::Acc64 total = Ops::zero64();
  for (int j = 0; j < n; j += Ops::LANES) Ops::widen_add(total, Ops::madd(Ops::load(a + j), Ops::load(w + j)));
  return Ops::sum64(total);
}

#if defined(__SSE2__)
namespace sse2 {

inline constexpr const char* NAME = "sse2";

struct Ops {
  using V = __m128i;
  using Acc64 = __m128i;
  static constexpr int LANES = 8;
  static V load(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(int16_t* p, V v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
  static V set1(int16_t x) { return _mm_set1_epi16(x); }
  static V adds(V a, V b) { return _mm_adds_epi16(a, b); }
  static V subs(V a, V b) { return _mm_subs_epi16(a, b); }
  // Negative x: (x + 31) >> 5 is x / 32 truncated toward zero; the larger of
  // x and that value is x for x >= 0 and x / 32 for x < 0.
  static V activate(V x) {
    V round = _mm_srli_epi16(_mm_srai_epi16(x, 15), 11);
    return _mm_max_epi16(x, _mm_srai_epi16(_mm_add_epi16(x, round), 5));
  }
  static V madd(V a, V b) { return _mm_madd_epi16(a, b); }
  static V add32(V a, V b) { return _mm_add_epi32(a, b); }
  static Acc64 zero64() { return _mm_setzero_si128(); }
  static void widen_add(Acc64& acc, V s) {
    V sign = _mm_srai_epi32(s, 31);
    acc = _mm_add_epi64(acc, _mm_unpacklo_epi32(s, sign));
    acc = _mm_add_epi64(acc, _mm_unpackhi_epi32(s, sign));
  }
  static int64_t sum64(Acc64 acc) {
    return _mm_cvtsi128_si64(acc) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc));
  }
};

inline int64_t layer(const LayerPass& p) { return tiled_layer<Ops>(p); }
inline void add_row(int16_t* v, const int16_t* row, int n) { ops_add_row<Ops>(v, row, n); }
inline void sub_row(int16_t* v, const int16_t* row, int n) { ops_sub_row<Ops>(v, row, n); }
inline void activate(int16_t* v, int n) { ops_activate<Ops>(v, n); }
inline int64_t dot(const int16_t* a, const int16_t* w, int n) { return ops_dot<Ops>(a, w, n); }

}  // namespace sse2
#endif

#if defined(__AVX2__)
namespace avx2 {

inline constexpr const char* NAME = "avx2";

struct Ops {
  using V = __m256i;
  using Acc64 = __m256i;
  static constexpr int LANES = 16;
  static V load(const int16_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
  static void store(int16_t* p, V v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
  static V set1(int16_t x) { return _mm256_set1_epi16(x); }
  static V adds(V a, V b) { return _mm256_adds_epi16(a, b); }
  static V subs(V a, V b) { return _mm256_subs_epi16(a, b); }
  static V activate(V x) {
    V round = _mm256_srli_epi16(_mm256_srai_epi16(x, 15), 11);
    return _mm256_max_epi16(x, _mm256_srai_epi16(_mm256_add_epi16(x, round), 5));
  }
  static V madd(V a, V b) { return _mm256_madd_epi16(a, b); }
  static V add32(V a, V b) { return _mm256_add_epi32(a, b); }
  static Acc64 zero64() { return _mm256_setzero_si256(); }
  static void widen_add(Acc64& acc, V s) {
    acc = _mm256_add_epi64(acc, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(s)));
    acc = _mm256_add_epi64(acc, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(s, 1)));
  }
  static int64_t sum64(Acc64 acc) {
    __m128i s = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    return _mm_cvtsi128_si64(s) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s));
  }
};

inline int64_t layer(const LayerPass& p) { return tiled_layer<Ops>(p); }
inline void add_row(int16_t* v, const int16_t* row, int n) { ops_add_row<Ops>(v, row, n); }
inline void sub_row(int16_t* v, const int16_t* row, int n) { ops_sub_row<Ops>(v, row, n); }
inline void activate(int16_t* v, int n) { ops_activate<Ops>(v, n); }
inline int64_t dot(const int16_t* a, const int16_t* w, int n) { return ops_dot<Ops>(a, w, n); }

}  // namespace avx2
#endif

#if defined(__AVX512BW__)
namespace avx512 {

inline constexpr const char* NAME = "avx512bw";

struct Ops {
  using V = __m512i;
  using Acc64 = __m512i;
  static constexpr int LANES = 32;
  static V load(const int16_t* p) { return _mm512_load_si512(p); }
  static void store(int16_t* p, V v) { _mm512_store_si512(p, v); }
  static V set1(int16_t x) { return _mm512_set1_epi16(x); }
  static V adds(V a, V b) { return _mm512_adds_epi16(a, b); }
  static V subs(V a, V b) { return _mm512_subs_epi16(a, b); }
  static V activate(V x) {
    V round = _mm512_srli_epi16(_mm512_srai_epi16(x, 15), 11);
    return _mm512_max_epi16(x, _mm512_srai_epi16(_mm512_add_epi16(x, round), 5));
  }
  static V madd(V a, V b) { return _mm512_madd_epi16(a, b); }
  static V add32(V a, V b) { return _mm512_add_epi32(a, b); }
  static Acc64 zero64() { return _mm512_setzero_si512(); }
  // The zero-masked forms: the plain ones start from an undefined register,
  // which g++ 12 reports as a possibly uninitialised value.
  static void widen_add(Acc64& acc, V s) {
    acc = _mm512_add_epi64(acc, _mm512_maskz_cvtepi32_epi64(0xFF, _mm512_maskz_extracti64x4_epi64(0xF, s, 0)));
    acc = _mm512_add_epi64(acc, _mm512_maskz_cvtepi32_epi64(0xFF, _mm512_maskz_extracti64x4_epi64(0xF, s, 1)));
  }
  static int64_t sum64(Acc64 acc) {
    __m256i s = _mm256_add_epi64(_mm512_maskz_extracti64x4_epi64(0xF, acc, 0), _mm512_maskz_extracti64x4_epi64(0xF, acc, 1));
    __m128i t = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    return _mm_cvtsi128_si64(t) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(t, t));
  }
};

inline int64_t layer(const LayerPass& p) { return tiled_layer<Ops>(p); }
inline void add_row(int16_t* v, const int16_t* row, int n) { ops_add_row<Ops>(v, row, n); }
inline void sub_row(int16_t* v, const int16_t* row, int n) { ops_sub_row<Ops>(v, row, n); }
inline void activate(int16_t* v, int n) { ops_activate<Ops>(v, n); }
inline int64_t dot(const int16_t* a, const int16_t* w, int n) { return ops_dot<Ops>(a, w, n); }

}  // namespace avx512
#endif

#if defined(__aarch64__) && defined(__ARM_NEON)
namespace neon {

inline constexpr const char* NAME = "neon";

// The sums of products have a type of their own here (four 32-bit lanes);
// the x86 versions keep them in the same integer register type.
struct Ops {
  using V = int16x8_t;
  using Acc64 = int64x2_t;
  static constexpr int LANES = 8;
  static V load(const int16_t* p) { return vld1q_s16(p); }
  static void store(int16_t* p, V v) { vst1q_s16(p, v); }
  static V set1(int16_t x) { return vdupq_n_s16(x); }
  static V adds(V a, V b) { return vqaddq_s16(a, b); }
  static V subs(V a, V b) { return vqsubq_s16(a, b); }
  // As on x86: x + 31 for negative x (the sign mask shifted down to 31 and
  // accumulated), shifted by 5, is x / 32 toward zero; the larger of that
  // and x picks it for negative x only.
  static V activate(V x) {
    const uint16x8_t round = vreinterpretq_u16_s16(vshrq_n_s16(x, 15));
    const V biased = vreinterpretq_s16_u16(vsraq_n_u16(vreinterpretq_u16_s16(x), round, 11));
    return vmaxq_s16(x, vshrq_n_s16(biased, 5));
  }
  // Adjacent products summed in pairs, lane for lane what the x86 madd
  // gives (including its wrap when both pairs are -32768 * -32768).
  static int32x4_t madd(V a, V b) {
    return vpaddq_s32(vmull_s16(vget_low_s16(a), vget_low_s16(b)), vmull_high_s16(a, b));
  }
  static int32x4_t add32(int32x4_t a, int32x4_t b) { return vaddq_s32(a, b); }
  static Acc64 zero64() { return vdupq_n_s64(0); }
  static void widen_add(Acc64& acc, int32x4_t s) { acc = vpadalq_s32(acc, s); }
  static int64_t sum64(Acc64 acc) { return vaddvq_s64(acc); }
};

inline int64_t layer(const LayerPass& p) { return tiled_layer<Ops>(p); }
inline void add_row(int16_t* v, const int16_t* row, int n) { ops_add_row<Ops>(v, row, n); }
inline void sub_row(int16_t* v, const int16_t* row, int n) { ops_sub_row<Ops>(v, row, n); }
inline void activate(int16_t* v, int n) { ops_activate<Ops>(v, n); }
inline int64_t dot(const int16_t* a, const int16_t* w, int n) { return ops_dot<Ops>(a, w, n); }

}  // namespace neon
#endif

// The version this build uses.
#if defined(ORVEX_NO_SIMD)
namespace active = scalar;
#elif defined(__aarch64__) && defined(__ARM_NEON)
namespace active = neon;
#elif defined(__AVX512BW__)
namespace active = avx512;
#elif defined(__AVX2__)
namespace active = avx2;
#elif defined(__SSE2__)
namespace active = sse2;
#else
namespace active = scalar;
#endif

}  // namespace simd
