/*
 * Turns the bytes of a tablebase file into a KindData and looks up the value of a position in it.
 * init_tb_index_tables has to run first, because both table sizes and position indices come from
 * its arrays. parse_table walks the file once through a bounds-checked Reader and keeps pointers
 * into the bytes, so these must outlive the KindData. decode_value then lists the squares in the
 * table's piece order, folds them by symmetry into one index, has decompress find the stored
 * pattern for that index, and translates the pattern into a result. Damaged data ends in nullptr
 * or 0, not in a value.
 */
#include "tablebase/tbdecode.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "board/tables.h"

namespace {

// Geometry and index tables, built once by init_tb_index_tables and
// read-only afterwards.
bool index_tables_ready = false;
// binomial[k][n] is the number of ways to choose k of n squares, and 0 when k > n.
uint64_t binomial[7][64];
// First index is the number of leading pawns minus one. lead_pawn_index gives the offset of a
// front pawn's square within its file's table, and lead_pawns_size the number of leading-pawn
// placements for that file.
uint64_t lead_pawn_index[6][24];
uint64_t lead_pawns_size[6][4];
int16_t kk_index[10][64];
// 0 on the a1-h8 diagonal, 1 above it, -1 below it.
int8_t off_diag[64];
uint8_t triangle[64];
uint8_t lower[64];
uint8_t diag[64];
// Numbers the pawn squares file by file after folding the board's right half onto the left: a2 is
// 0, a7 is 5, b2 is 6, d7 is 23.
uint8_t flap[64];
uint8_t pawn_twist[64];

constexpr uint8_t file_to_file[8] = {0, 1, 2, 3, 3, 2, 1, 0};

// pawn_twist by rank 2..7 (rows) and file a..h.
constexpr uint8_t pawn_twist_rows[6][8] = {
    {47, 35, 23, 11, 10, 22, 34, 46}, {45, 33, 21, 9, 8, 20, 32, 44}, {43, 31, 19, 7, 6, 18, 30, 42},
    {41, 29, 17, 5, 4, 16, 28, 40},   {39, 27, 15, 3, 2, 14, 26, 38}, {37, 25, 13, 1, 0, 12, 24, 36},
};

// The square of each triangle class 0..9: b1 c1 d1 c2 d2 d3 a1 b2 c3 d4.
constexpr int triangle_square[10] = {1, 2, 3, 10, 11, 19, 0, 9, 18, 27};

constexpr uint64_t MAX_TABLE_SIZE = uint64_t(1) << 50;

inline int file_of(int sq) { return sq & 7; }
inline int rank_of(int sq) { return sq >> 3; }
// Swaps rank and file, mirroring in the a1-h8 diagonal: 11 (d2) becomes 25 (b4).
inline int flip_diag(int sq) { return ((sq >> 3) | (sq << 3)) & 63; }

// Reading byte by byte works at odd addresses and on any host byte order. Header fields and tables
// are little-endian; the code stream in the blocks is big-endian, so that its first bit lands at
// the top of the window.
inline unsigned read_u16(const uint8_t* p) { return p[0] | (unsigned(p[1]) << 8); }
inline uint32_t read_u32(const uint8_t* p) {
  return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint32_t read_be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint64_t read_be64(const uint8_t* p) { return (uint64_t(read_be32(p)) << 32) | read_be32(p + 4); }

// A cursor over the mapped file that never moves past its end.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos;
  bool ok;
  bool need(size_t n) {
    // Written without pos + n, which could wrap for a huge n from a damaged header. Once ok is
    // false it stays false and skip no longer moves, so callers may test it after several steps.
    if (!ok || n > size || pos > size - n) ok = false;
    return ok;
  }
  const uint8_t* at() const { return data + pos; }
  void skip(size_t n) {
    if (need(n)) pos += n;
  }
  void align(size_t a) {
    size_t rem = pos % a;
    if (rem) skip(a - rem);
  }
};

// ---- Table layout -------------------------------------------------------

// Piece order, group sizes and factors of one table from its header bytes.
bool init_enc_info(EncInfo& e, const TableShape& shape, const uint8_t* header, int side, int file) {
  const int n = shape.num;
  const int m = shape.has_pawns && shape.pawns[1] > 0 ? 1 : 0;
  const int shift = side ? 4 : 0;
  for (int i = 0; i < n; ++i) {
    // Each header byte serves both sides to move: the low nibble is side 0, the high nibble side
    // 1. In a piece code the low three bits are the type and bit 3 the colour.
    e.pieces[i] = static_cast<uint8_t>((header[i + 1 + m] >> shift) & 15);
    e.norm[i] = 0;
    e.factor[i] = 0;
  }
  const int order = (header[0] >> shift) & 15;
  const int order2 = m ? (header[1] >> shift) & 15 : 15;

  // The header must list exactly the table's pieces.
  uint8_t counts[2][8] = {};
  for (int i = 0; i < n; ++i) {
    int code = e.pieces[i];
    int type = code & 7;
    if (type < PAWN || type > KING) return false;
    counts[code >> 3][type]++;
  }
  if (memcmp(counts, shape.counts, sizeof(counts)) != 0) return false;

  int k;
  if (shape.has_pawns) {
    if (shape.pawns[0] < 1 || shape.pawns[0] > 6) return false;
    const int lead_code = make_piece(shape.leading_white ? 0 : 1, PAWN);
    const int other_code = lead_code ^ 8;
    for (int i = 0; i < shape.pawns[0]; ++i)
      if (e.pieces[i] != lead_code) return false;
    for (int i = 0; i < shape.pawns[1]; ++i)
      if (e.pieces[shape.pawns[0] + i] != other_code) return false;
    // norm holds a group's size at the index of its first piece and 0 at the others. Two leading
    // kings followed by two equal pieces give 2, 0, 2, 0.
    e.norm[0] = shape.pawns[0];
    if (m) e.norm[shape.pawns[0]] = shape.pawns[1];
    k = shape.pawns[0] + shape.pawns[1];
  } else {
    e.norm[0] = shape.kk_enc ? 2 : 3;
    k = e.norm[0];
  }
  for (int i = k; i < n;) {
    int j = i;
    while (j < n && e.pieces[j] == e.pieces[i]) ++j;
    e.norm[i] = static_cast<uint8_t>(j - i);
    i = j;
  }

  // The index is a mixed-radix number, and each factor is the product of the group sizes placed
  // before it. The order nibbles say at which step the leading group and the second pawn group
  // come in. With two kings and an equal pair, order 0 gives factors 1 and 462 and a size of 462 *
  // 1891 = 873642; order 1 gives the kings factor 1891 and the pair factor 1.
  uint64_t f = 1;
  int free_squares = 64 - k;
  bool lead_done = false, second_done = !m;
  for (int i = 0; i < 16 && (k < n || i == order || (m && i == order2)); ++i) {
    if (i == order) {
      e.factor[0] = f;
      f *= shape.has_pawns ? lead_pawns_size[e.norm[0] - 1][file] : (shape.kk_enc ? 462 : 31332);
      lead_done = true;
    } else if (m && i == order2) {
      e.factor[e.norm[0]] = f;
      f *= binomial[e.norm[e.norm[0]]][48 - e.norm[0]];
      second_done = true;
    } else {
      // binomial has rows only up to 6, so a larger group cannot be looked up.
      if (e.norm[k] > 6 || free_squares < 0) return false;
      e.factor[k] = f;
      f *= binomial[e.norm[k]][free_squares];
      free_squares -= e.norm[k];
      k += e.norm[k];
    }
    if (f == 0 || f > MAX_TABLE_SIZE) return false;
  }
  // An order nibble beyond the last step ends the loop with its group unplaced, and the header is
  // refused here.
  if (!lead_done || !second_done || k != n) return false;
  e.size = f;
  return true;
}

// Reads one pairs header and the symbol dictionary; the index, size and
// data parts are assigned later in layout order.
bool setup_pairs(PairsData& d, Reader& r, uint64_t table_size, int kind, uint8_t* flags, uint8_t*& lengths,
                 uint8_t* lengths_end) {
  memset(&d, 0, sizeof(d));
  if (!r.need(1)) return false;
  const uint8_t* p = r.at();
  *flags = p[0];
  // A constant table has just these two bytes, with no symbols, index or blocks. The later passes
  // skip it.
  if (p[0] & 0x80) {
    if (!r.need(2)) return false;
    d.constant = 1;
    d.constant_value = kind == TB_WDL ? p[1] : 0;
    r.skip(2);
    return r.ok;
  }
  if (!r.need(12)) return false;
  d.block_size = p[1];
  d.index_bits = p[2];
  uint32_t extra = p[3];
  d.real_blocks = read_u32(p + 4);
  d.max_length = p[8];
  d.min_length = p[9];
  // A block must hold the first 64-bit word of its bit stream, and code
  // lengths must fit the 64-bit window refilled 32 bits at a time.
  if (d.block_size < 3 || d.block_size > 24) return false;
  if (d.index_bits < 1 || d.index_bits > 40) return false;
  if (d.min_length < 1 || d.max_length > 32 || d.min_length > d.max_length) return false;
  if (d.real_blocks == 0) return false;
  const int h = d.max_length - d.min_length + 1;
  r.skip(10);
  if (!r.need(2 * h + 2)) return false;
  d.offsets = r.at();
  d.symbols = static_cast<uint16_t>(read_u16(r.at() + 2 * h));
  r.skip(2 * h + 2);
  // Symbol numbers are 12 bits wide and 0xFFF marks a leaf, so fewer than 4096 can exist. This
  // also bounds the state and stack arrays below.
  if (d.symbols == 0 || d.symbols >= 4096) return false;
  if (!r.need(3 * size_t(d.symbols))) return false;
  d.symbol_patterns = r.at();
  // An odd number of 3-byte patterns is followed by one padding byte. The need call above did not
  // cover it, hence the second test of ok.
  r.skip(3 * size_t(d.symbols) + (d.symbols & 1));
  if (!r.ok) return false;

  // Rounds up, so a partly filled last span gets an entry too: 1000 values with index_bits 8 need
  // 4 entries.
  d.index_count = (table_size + (uint64_t(1) << d.index_bits) - 1) >> d.index_bits;
  d.size_entries = d.real_blocks + extra;

  // Symbol lengths: a pair symbol stands for its two parts. The parts may
  // be numbered above the pair, so the lengths are worked out depth first
  // with an explicit stack; a part that is already being worked out is a
  // loop, and a length beyond 255 values does not fit the format.
  if (lengths_end - lengths < d.symbols) return false;
  uint8_t* len = lengths;
  lengths += d.symbols;
  uint8_t state[4096] = {};  // 0 new, 1 in progress, 2 done
  uint16_t stack[4096];
  for (int s = 0; s < d.symbols; ++s) {
    if (state[s]) continue;
    int depth = 0;
    stack[depth++] = static_cast<uint16_t>(s);
    state[s] = 1;
    while (depth > 0) {
      int t = stack[depth - 1];
      const uint8_t* w = d.symbol_patterns + 3 * t;
      // Three bytes hold two 12-bit numbers: 34 12 56 in hex gives s1 = 0x234 and s2 = 0x561.
      int s1 = ((w[1] & 15) << 8) | w[0];
      int s2 = (w[2] << 4) | (w[1] >> 4);
      if (s2 == 0xFFF) {
        len[t] = 0;
      } else {
        if (s1 >= d.symbols || s2 >= d.symbols) return false;
        // The pair stays on the stack until both parts are done and is looked at again after each
        // one. A symbol is pushed only when its state is 0, so the stack cannot outgrow the symbol
        // count.
        int part = state[s1] != 2 ? s1 : state[s2] != 2 ? s2 : -1;
        if (part >= 0) {
          if (state[part] == 1) return false;
          state[part] = 1;
          stack[depth++] = static_cast<uint16_t>(part);
          continue;
        }
        // Lengths are stored as the number of values minus one: a leaf has 0, and a pair of two
        // leaves 0 + 0 + 1 = 1, meaning two values.
        int l = len[s1] + len[s2] + 1;
        if (l > 255) return false;
        len[t] = static_cast<uint8_t>(l);
      }
      state[t] = 2;
      --depth;
    }
  }
  d.symbol_length = len;

  // base[i] becomes the lowest code of length min_length + i, moved to the top of a 64-bit word.
  // Longer codes have smaller values, so the work runs from the longest down. With lengths 1 and 2
  // and offsets 2 and 0, base[1] is 0 and base[0] is (0 + 2 - 0) / 2 = 1, shifted to bit 63: a
  // leading 1 is symbol 2, while 00 and 01 are symbols 0 and 1.
  d.base[h - 1] = 0;
  for (int i = h - 2; i >= 0; --i)
    d.base[i] = (d.base[i + 1] + read_u16(d.offsets + 2 * i) - read_u16(d.offsets + 2 * (i + 1))) / 2;
  for (int i = 0; i < h; ++i) d.base[i] <<= 64 - (d.min_length + i);
  return true;
}

// Reads the value map of one DTZ table at the reader's position.
bool read_dtz_map(DtzMap& map, Reader& r, uint8_t flags) {
  map.wide = (flags & 16) ? 1 : 0;
  if (map.wide) r.align(2);
  if (!r.ok) return false;
  map.start = r.at();
  size_t entry = map.wide ? 2 : 1;
  size_t offset = 0;  // in entries from start
  // Each class is a length followed by that many entries, and class_start points past the length.
  // If the first class has 3 entries, it starts at 1 and the second at 5.
  for (int c = 0; c < 4; ++c) {
    if (!r.need(entry)) return false;
    unsigned length = map.wide ? read_u16(r.at()) : *r.at();
    r.skip(entry);
    offset += 1;
    if (offset > 0xFFFF) return false;
    map.class_start[c] = static_cast<uint16_t>(offset);
    map.class_length[c] = static_cast<uint16_t>(length);
    if (!r.need(entry * length)) return false;
    r.skip(entry * length);
    offset += length;
  }
  return r.ok;
}

// ---- Compressed blocks --------------------------------------------------

// The 3-byte pattern of the value at idx, or nullptr on a damaged table.
const uint8_t* decompress(const PairsData& d, uint64_t idx) {
  // An index entry describes the middle of its span, so lit starts relative to that point and may
  // be negative. With index_bits 8, idx 300 uses entry 1 and 44 - 128 = -84, to which the entry's
  // own offset is added.
  uint64_t main_index = idx >> d.index_bits;
  if (main_index >= d.index_count) return nullptr;
  int64_t lit = static_cast<int64_t>(idx & ((uint64_t(1) << d.index_bits) - 1)) -
                (int64_t(1) << (d.index_bits - 1));
  const uint8_t* entry = d.index_table + 6 * main_index;
  uint32_t block = read_u32(entry);
  lit += read_u16(entry + 4);
  if (block >= d.size_entries) return nullptr;

  auto block_length = [&](uint32_t b) { return static_cast<int64_t>(read_u16(d.size_table + 2 * size_t(b))); };
  // Walk to the block that contains the value. The size table stores the number of values minus
  // one, hence the + 1 at each step.
  while (lit < 0) {
    if (block == 0) return nullptr;
    --block;
    lit += block_length(block) + 1;
  }
  while (lit > block_length(block)) {
    lit -= block_length(block) + 1;
    if (++block >= d.size_entries) return nullptr;
  }
  // The size table may have more entries than there are blocks with data; the walk may pass
  // through those but must not end on one.
  if (block >= d.real_blocks) return nullptr;

  const uint8_t* stream = d.data + (size_t(block) << d.block_size);
  const size_t stream_length = size_t(1) << d.block_size;
  const int min_length = d.min_length;
  const int h = d.max_length - min_length + 1;
  uint64_t code = read_be64(stream);
  size_t next_word = 8;
  int consumed = 0;
  int sym;
  for (;;) {
    int i = 0;
    while (i < h - 1 && code < d.base[i]) ++i;
    int l = min_length + i;
    sym = static_cast<int>(read_u16(d.offsets + 2 * i) + ((code - d.base[i]) >> (64 - l)));
    if (sym < 0 || sym >= d.symbols) return nullptr;
    // A symbol stands for its length plus one values. If the wanted one is not among them, they
    // are skipped without being expanded.
    if (lit < d.symbol_length[sym] + 1) break;
    lit -= d.symbol_length[sym] + 1;
    code <<= l;
    consumed += l;
    // A code has at most 32 bits, so consumed stays below 64 here and one 32-bit refill brings it
    // under 32 again.
    if (consumed >= 32) {
      consumed -= 32;
      // Near the end of a block the window may reach past it; those bits
      // never decide the symbol, so zeros stand in for them.
      uint32_t next = next_word + 4 <= stream_length ? read_be32(stream + next_word) : 0;
      code |= uint64_t(next) << consumed;
      next_word += 4;
    }
  }
  // Walk the pair tree down to the leaf that holds the value.
  while (d.symbol_length[sym] != 0) {
    const uint8_t* w = d.symbol_patterns + 3 * sym;
    int s1 = ((w[1] & 15) << 8) | w[0];
    // The first part covers the first length + 1 values. setup_pairs has checked that the parts
    // are valid symbols and free of loops, so the descent ends at a leaf.
    if (lit < d.symbol_length[s1] + 1) {
      sym = s1;
    } else {
      lit -= d.symbol_length[s1] + 1;
      sym = (w[2] << 4) | (w[1] >> 4);
    }
  }
  return d.symbol_patterns + 3 * sym;
}

// ---- Position encoding --------------------------------------------------

// Insertion sort of a few squares; before(a, b) orders them.
template <typename Before>
void sort_squares(int* first, int* last, Before before) {
  for (int* i = first + 1; i < last; ++i) {
    int v = *i;
    int* j = i;
    while (j > first && before(v, j[-1])) {
      *j = j[-1];
      --j;
    }
    *j = v;
  }
}
inline bool ascending(int a, int b) { return a < b; }

// Adds the index of every group after the leading one(s), starting at k.
bool encode_groups(const EncInfo& e, int n, int* p, int k, uint64_t* idx) {
  // Ranks each group of equal pieces as a combination on the squares left free by the earlier
  // groups. With earlier pieces on 0 and 20 and a pair on 10 and 30, the squares shrink to 9 and
  // 28, and s = C(9,1) + C(28,2) = 9 + 378 = 387.
  while (k < n) {
    int t = e.norm[k];
    if (t <= 0 || k + t > n) return false;
    sort_squares(p + k, p + k + t, ascending);
    uint64_t s = 0;
    for (int j = 0; j < t; ++j) {
      int q = p[k + j];
      int below = 0;
      for (int i = 0; i < k; ++i) below += p[i] < q;
      s += binomial[j + 1][q - below];
    }
    *idx += s * e.factor[k];
    k += t;
  }
  return true;
}

bool encode_piece(const EncInfo& e, bool kk_enc, int n, int* p, uint64_t* out) {
  // Mirroring files and ranks brings the first piece into the a1-d4 quarter: 60 becomes 59, then
  // 3. The whole board moves with it.
  if (p[0] & 4) {
    for (int i = 0; i < n; ++i) p[i] ^= 7;
  }
  if (p[0] & 32) {
    for (int i = 0; i < n; ++i) p[i] ^= 56;
  }
  // The diagonal mirror is decided by the first piece off the a1-h8 diagonal, and only if it
  // belongs to the leading group; later pieces do not affect the leading index.
  int i = 0;
  while (i < n && off_diag[p[i]] == 0) ++i;
  if (i < n && off_diag[p[i]] > 0 && i < (kk_enc ? 2 : 3)) {
    for (int j = 0; j < n; ++j) p[j] = flip_diag(p[j]);
  }
  uint64_t idx;
  int k;
  if (kk_enc) {
    int code = kk_index[triangle[p[0]]][p[1]];
    if (code < 0) return false;
    idx = static_cast<uint64_t>(code);
    k = 2;
  } else {
    // a and b close the gaps left by earlier pieces on lower squares. The four cases, by how many
    // pieces lead on the diagonal, occupy adjoining ranges: 6 * 3906 = 23436, then 4 * 1736 more
    // up to 30380, 4 * 196 up to 31164 and 4 * 42 up to 31332, the factor used in init_enc_info.
    int a = p[1] > p[0];
    int b = (p[2] > p[0]) + (p[2] > p[1]);
    if (off_diag[p[0]])
      idx = triangle[p[0]] * 3906 + (p[1] - a) * 62 + (p[2] - b);
    else if (off_diag[p[1]])
      idx = 23436 + diag[p[0]] * 1736 + lower[p[1]] * 62 + (p[2] - b);
    else if (off_diag[p[2]])
      idx = 30380 + diag[p[0]] * 196 + (diag[p[1]] - a) * 28 + lower[p[2]];
    else
      idx = 31164 + diag[p[0]] * 42 + (diag[p[1]] - a) * 6 + (diag[p[2]] - b);
    k = 3;
  }
  idx *= e.factor[0];
  if (!encode_groups(e, n, p, k, &idx)) return false;
  *out = idx;
  return true;
}

bool encode_pawn(const EncInfo& e, int n, int* p, uint64_t* out) {
  const int lead = e.norm[0];
  // Pawns move in one direction, so only the files may be mirrored. p[0] must already be the front
  // pawn chosen by decode_value.
  if (p[0] & 4) {
    for (int i = 0; i < n; ++i) p[i] ^= 7;
  }
  sort_squares(p + 1, p + lead, [](int a, int b) { return pawn_twist[a] > pawn_twist[b]; });
  uint64_t idx = lead_pawn_index[lead - 1][flap[p[0]]];
  // The remaining leading pawns are ranked by pawn_twist, highest first. Pawns on a2 and b2 give
  // lead_pawn_index[1][0] = 0 plus C(35,1) = 35.
  for (int i = 1; i < lead; ++i) idx += binomial[lead - i][pawn_twist[p[i]]];
  idx *= e.factor[0];

  int k = lead;
  if (k < n && e.norm[k] && (e.pieces[k] & 7) == PAWN) {
    // The other colour's pawns, placed on the 48 pawn squares the leading
    // pawns leave free.
    int t = e.norm[k];
    if (k + t > n) return false;
    sort_squares(p + k, p + k + t, ascending);
    uint64_t s = 0;
    for (int j = 0; j < t; ++j) {
      int q = p[k + j];
      int below = 0;
      for (int i = 0; i < lead; ++i) below += p[i] < q;
      // Drops the first rank and the leading pawns on lower squares: with a leading pawn on 8, a
      // pawn on 20 becomes 20 - 8 - 1 = 11.
      int square = q - 8 - below;
      if (square < 0 || square >= 48) return false;
      s += binomial[j + 1][square];
    }
    idx += s * e.factor[k];
    k += t;
  }
  if (!encode_groups(e, n, p, k, &idx)) return false;
  *out = idx;
  return true;
}

// The squares of the table's pieces from piece index `from` on, in piece
// order, lowest square first within a run of equal pieces.
bool collect_squares(const EncInfo& e, int n, const TBPosition& pos, bool flip, int from, int* p) {
  const Bitboard* by_type[7] = {nullptr, &pos.pawns, &pos.knights, &pos.bishops, &pos.rooks, &pos.queens, &pos.kings};
  const int mirror = flip ? 56 : 0;
  Bitboard b = 0;
  for (int i = from; i < n; ++i) {
    int code = e.pieces[i];
    // A new run of equal pieces loads its bitboard, and the rest of the run takes the next bits
    // from it. With flip the other colour is read and ranks are mirrored, so one table serves both
    // colourings.
    if (i == from || code != e.pieces[i - 1]) {
      int white = ((code >> 3) ^ (flip ? 1 : 0)) == 0;
      b = *by_type[code & 7] & (white ? pos.white : pos.black);
    }
    if (!b) return false;
    p[i] = lsb(b) ^ mirror;
    b &= b - 1;
  }
  return true;
}

}  // namespace

// ---- Index tables -------------------------------------------------------

void init_tb_index_tables() {
  // The flag is a plain bool without a lock, so the first call must finish before other threads
  // parse or probe.
  if (index_tables_ready) return;
  for (int n = 0; n < 64; ++n) {
    for (int k = 0; k < 7; ++k) {
      uint64_t v = 1;
      if (k > n) {
        v = 0;
      } else {
        // The division leaves no remainder, as v is a binomial after each step: C(5,2) goes 1, 5,
        // 10.
        for (int i = 0; i < k; ++i) v = v * uint64_t(n - i) / uint64_t(i + 1);
      }
      binomial[k][n] = v;
    }
  }
  for (int sq = 0; sq < 64; ++sq) {
    int f = file_of(sq), r = rank_of(sq);
    off_diag[sq] = static_cast<int8_t>(r == f ? 0 : (r > f ? 1 : -1));
    // Folds the square into the triangle a1-d1-d4: e8 becomes d1, class 2.
    int cf = f > 3 ? 7 - f : f, cr = r > 3 ? 7 - r : r;
    if (cr > cf) std::swap(cr, cf);
    int canonical = 8 * cr + cf;
    for (int c = 0; c < 10; ++c)
      if (triangle_square[c] == canonical) triangle[sq] = static_cast<uint8_t>(c);
    diag[sq] = 0;
    if (r == f) diag[sq] = static_cast<uint8_t>(f);
    if (r + f == 7) diag[sq] = static_cast<uint8_t>(8 + r);
    flap[sq] = 0;
    pawn_twist[sq] = 0;
    if (r >= 1 && r <= 6) {
      int ff = f > 3 ? 7 - f : f;
      flap[sq] = static_cast<uint8_t>(6 * ff + r - 1);
      pawn_twist[sq] = pawn_twist_rows[r - 1][f];
    }
  }
  // lower: below the diagonal b1..h1, c2..h2, ..., h7 as 0..27, mirrored
  // above it; the diagonal a1..h8 as 28..35.
  int next = 0;
  for (int r = 0; r < 8; ++r)
    for (int f = r + 1; f < 8; ++f) {
      lower[8 * r + f] = static_cast<uint8_t>(next);
      lower[8 * f + r] = static_cast<uint8_t>(next);
      ++next;
    }
  for (int i = 0; i < 8; ++i) lower[9 * i] = static_cast<uint8_t>(28 + i);

  // King pairs: the first king on its triangle square, the second anywhere
  // it may stand (not on or next to the first; below or on the diagonal
  // when the first is on it); pairs with both on the diagonal come last.
  for (auto& row : kk_index)
    for (auto& v : row) v = -1;
  int code = 0;
  // The numbering runs to 462 over both passes, matching the factor in init_enc_info. Pairs left
  // at -1 are refused by encode_piece.
  for (int pass = 0; pass < 2; ++pass) {
    for (int c = 0; c < 10; ++c) {
      int s1 = triangle_square[c];
      for (int s2 = 0; s2 < 64; ++s2) {
        if (s2 == s1 || (king_attacks[s1] & square_bit(s2))) continue;
        if (off_diag[s1] == 0 && off_diag[s2] > 0) continue;
        bool both_diagonal = off_diag[s1] == 0 && off_diag[s2] == 0;
        if (both_diagonal != (pass == 1)) continue;
        kk_index[c][s2] = static_cast<int16_t>(code++);
      }
    }
  }

  for (int k = 0; k < 6; ++k) {
    uint64_t sum = 0;
    for (int j = 0; j < 24; ++j) {
      int square = 8 * (1 + j % 6) + j / 6;
      lead_pawn_index[k][j] = sum;
      // Counts the ways to put the other k pawns on squares with a lower pawn_twist than the front
      // pawn. With k = 1, a2 has 47 of them, so a3 starts at 47. The sum restarts on each file
      // because each file has its own table.
      sum += binomial[k][pawn_twist[square]];
      if (j % 6 == 5) {
        lead_pawns_size[k][j / 6] = sum;
        sum = 0;
      }
    }
  }
  index_tables_ready = true;
}

// ---- File parsing -------------------------------------------------------

void free_kind_data(KindData* data) {
  // Only the symbol lengths and the struct are owned; the file bytes belong to the caller.
  if (!data) return;
  delete[] data->symbol_length_storage;
  delete data;
}

KindData* parse_table(const TableShape& shape, int kind, const uint8_t* bytes, size_t size) {
  if (kind != TB_WDL && kind != TB_DTZ) return nullptr;
  if (shape.num < 3 || shape.num > TB_MAX_PIECES || size < 6) return nullptr;
  KindData* d = new (std::nothrow) KindData;
  if (!d) return nullptr;
  memset(d, 0, sizeof(*d));
  // Symbol lengths of all tables of the file: no table has more symbols
  // than the file has bytes of patterns.
  size_t storage = std::min<size_t>(size, 8 * 4096);
  d->symbol_length_storage = new (std::nothrow) uint8_t[storage];
  if (!d->symbol_length_storage) {
    delete d;
    return nullptr;
  }
  uint8_t* lengths = d->symbol_length_storage;
  uint8_t* lengths_end = lengths + storage;

  const int files = shape.has_pawns ? 4 : 1;
  // A split WDL file has separate tables for the two sides to move. A DTZ table holds one side,
  // named by bit 0 of its flags.
  d->split = kind == TB_WDL ? (bytes[4] & 1) : 0;
  const int sides = d->split ? 2 : 1;
  d->tables = files * sides;
  const int m = shape.has_pawns && shape.pawns[1] > 0 ? 1 : 0;
  const size_t header_size = shape.num + 1 + m;

  Reader r{bytes, size, 5, true};
  for (int f = 0; f < files; ++f) {
    if (!r.need(header_size)) break;
    for (int s = 0; s < sides; ++s)
      if (!init_enc_info(d->enc[f * sides + s], shape, r.at(), s, f)) r.ok = false;
    r.skip(header_size);
  }
  r.align(2);

  uint8_t flags[8] = {};
  // The file is laid out by region, not by table: pairs headers of all tables, DTZ maps, index
  // tables, size tables, then blocks. These passes must keep that order, since each starts where
  // the last one stopped.
  for (int t = 0; t < d->tables && r.ok; ++t)
    if (!setup_pairs(d->enc[t].pairs, r, d->enc[t].size, kind, &flags[t], lengths, lengths_end)) r.ok = false;

  if (kind == TB_DTZ && r.ok) {
    for (int t = 0; t < d->tables; ++t) {
      d->dtz_flags[t] = flags[t];
      if ((flags[t] & 2) && !(flags[t] & 0x80) && !read_dtz_map(d->dtz_map[t], r, flags[t])) r.ok = false;
    }
    r.align(2);
  }

  for (int t = 0; t < d->tables && r.ok; ++t) {
    PairsData& p = d->enc[t].pairs;
    if (p.constant) continue;
    // Six bytes per entry, as decompress reads them: a 32-bit block number and a 16-bit offset.
    if (!r.need(6 * p.index_count)) break;
    p.index_table = r.at();
    r.skip(6 * p.index_count);
  }
  for (int t = 0; t < d->tables && r.ok; ++t) {
    PairsData& p = d->enc[t].pairs;
    if (p.constant) continue;
    if (!r.need(2 * size_t(p.size_entries))) break;
    p.size_table = r.at();
    r.skip(2 * size_t(p.size_entries));
  }
  for (int t = 0; t < d->tables && r.ok; ++t) {
    PairsData& p = d->enc[t].pairs;
    if (p.constant) continue;
    // Alignment is counted from the start of the file, not from the memory address.
    r.align(64);
    size_t length = size_t(p.real_blocks) << p.block_size;
    if (!r.need(length)) break;
    p.data = r.at();
    r.skip(length);
  }
  if (!r.ok) {
    free_kind_data(d);
    return nullptr;
  }
  return d;
}

// ---- Probing ------------------------------------------------------------

int decode_value(const TableShape& shape, const KindData& data, int kind, const TBPosition& pos, bool flip,
                 int side, int wdl, int* value) {
  // Returns 1 with *value set, 0 on failure, and -1 when the DTZ table holds only the other side
  // to move.
  const int n = shape.num;
  int p[TB_MAX_PIECES];
  const EncInfo* e;
  int table;
  uint64_t idx;
  if (!shape.has_pawns) {
    table = kind == TB_WDL ? side : 0;
    if (kind == TB_DTZ && (data.dtz_flags[0] & 1) != side && !shape.symmetric) return -1;
    if (kind == TB_WDL && !data.split && side) return 0;
    e = &data.enc[table];
    if (!collect_squares(*e, n, pos, flip, 0, p)) return 0;
    if (!encode_piece(*e, shape.kk_enc, n, p, &idx)) return 0;
  } else {
    // The leading pawns first; the one with the smallest file-order value
    // goes in front and picks the table of its file.
    const EncInfo& first = data.enc[0];
    // init_enc_info makes the leading pawns the same in all tables of the file, so the first table
    // can supply them before the right one is known.
    const int lead = first.norm[0];
    if (!collect_squares(first, lead, pos, flip, 0, p)) return 0;
    for (int i = 1; i < lead; ++i)
      if (flap[p[i]] < flap[p[0]]) std::swap(p[0], p[i]);
    const int file = file_to_file[file_of(p[0])];
    if (kind == TB_WDL) {
      if (!data.split && side) return 0;
      // Same numbering as in parse_table, files * sides with the side running fastest.
      table = data.split ? file * 2 + side : file;
    } else {
      table = file;
      if ((data.dtz_flags[file] & 1) != side && !shape.symmetric) return -1;
    }
    if (table >= data.tables) return 0;
    e = &data.enc[table];
    // Starts at lead so that the front pawn's swap above is kept; the other pieces follow this
    // table's own order.
    if (!collect_squares(*e, n, pos, flip, lead, p)) return 0;
    if (!encode_pawn(*e, n, p, &idx)) return 0;
  }
  if (idx >= e->size) return 0;

  const PairsData& d = e->pairs;
  const uint8_t* w;
  // Shaped like a stored pattern, so the code below reads constant and compressed tables alike.
  uint8_t constant[3] = {d.constant_value, 0, 0};
  if (d.constant) {
    w = constant;
  } else {
    w = decompress(d, idx);
    if (!w) return 0;
  }

  if (kind == TB_WDL) {
    // WDL patterns hold 0 to 4, which become -2 to 2.
    if (w[0] > 4) return 0;
    *value = w[0] - 2;
    return 1;
  }
  int v = ((w[1] & 15) << 8) | w[0];
  const uint8_t flags = data.dtz_flags[table];
  if (flags & 2) {
    static constexpr int result_class[5] = {1, 3, 0, 2, 0};
    const DtzMap& map = data.dtz_map[table];
    // wdl must lie in -2..2. The map classes are 0 for 2, 1 for -2, 2 for 1 and 3 for -1.
    int c = result_class[wdl + 2];
    if (!map.start || v >= map.class_length[c]) return 0;
    size_t at = size_t(map.class_start[c]) + size_t(v);
    v = map.wide ? static_cast<int>(read_u16(map.start + 2 * at)) : map.start[at];
  }
  static constexpr uint8_t result_flag[5] = {8, 0, 0, 0, 4};
  // Flag 4 for wdl 2 and flag 8 for wdl -2 mean the number is used as it stands; otherwise it is
  // doubled. A stored 7 with wdl 2 and flag 4 clear gives 14.
  if (!((flags & result_flag[wdl + 2]) && (wdl & 1) == 0)) v *= 2;
  *value = v;
  return 1;
}
