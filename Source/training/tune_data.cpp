#include "training/tune_data.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "board/makemove.h"
#include "board/tables.h"
#include "core/search_control.h"
#include "eval/evaluate.h"
#include "eval/hce.h"
#include "eval/params.h"
#include "search/root.h"
#include "search/search.h"
#include "tools/game_records.h"
#include "training/dataset.h"

namespace {

// Consecutive records that go to the same side of the validation split.
constexpr size_t VALIDATION_RUN = 256;
// Finite-difference step for the counts of the scalars.
constexpr int SCALAR_STEP = 4096;

uint64_t splitmix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The quiescence score of the thread's position, prepared as the root
// search prepares its own call: fresh ordering state, the static score on
// the root ply, no transposition table (control.tt_enabled is off).
int quiescence_score(SearchThread& t, int static_score) {
  reset_ordering_state(t);
  PlyState& root = t.ply_stack[1];
  root.node_type = NODE_PV;
  root.alpha = -SCORE_INFINITE;
  root.beta = SCORE_INFINITE;
  root.static_eval = static_cast<int16_t>(static_score);
  root.tb_result = -1;
  root.checker = NO_SQUARE;
  root.in_check = 0;
  t.ply_stack[0].static_eval = static_cast<int16_t>(-static_score);
  Move pv[PV_BUFFER] = {};
  return quiesce(t.position, t.position.side, 1, 0, -SCORE_INFINITE, SCORE_INFINITE, NODE_PV, pv);
}

// Adds count (white +1, black -1) of record r to the position's terms.
struct TermCollector {
  const TuneSpace& space;
  std::vector<int> count;    // per tuned parameter, in TERM_ONE
  std::vector<int> touched;
  double tuned_mg = 0, tuned_eg = 0;  // what the tuned records add at their current values

  explicit TermCollector(const TuneSpace& s) : space(s), count(s.size(), 0) {}

  void add(int record, int sign) {
    int p = space.param_of[record];
    if (p < 0) return;
    if (count[p] == 0) touched.push_back(p);
    count[p] += sign * TERM_ONE;
    tuned_mg += sign * eval_params.records[record].mg;
    tuned_eg += sign * eval_params.records[record].eg;
  }

  // The piece-square entries the evaluation adds for the position, by the
  // same rules (owner's frame, the pawn table by the kings' halves, the
  // defended and connected tests by pawn attacks).
  void add_tables(const Position& pos) {
    const int fx[2] = {(pos.king_square[WHITE] & 7) < 4 ? 7 : 0, (pos.king_square[BLACK] & 7) < 4 ? 63 : 56};
    const bool same_half = ((pos.king_square[WHITE] & 7) < 4) == ((pos.king_square[BLACK] & 7) < 4);
    const Bitboard W = pos.pieces[WHITE][PAWN], B = pos.pieces[BLACK][PAWN];
    const Bitboard not_a = ~0x0101010101010101ull, not_h = ~0x8080808080808080ull;
    const Bitboard pawn_attacks[2] = {((W & not_a) << 7) | ((W & not_h) << 9), ((B & not_a) >> 9) | ((B & not_h) >> 7)};
    const Bitboard front_attacked[2] = {pawn_attacks[WHITE] >> 8, pawn_attacks[BLACK] << 8};
    for (int c = 0; c < 2; c++) {
      const int sign = c == WHITE ? 1 : -1;
      for (Bitboard b = pos.pieces[c][PAWN]; b; b &= b - 1) {
        int s = lsb(b), t = s ^ fx[c];
        add(pst_record(same_half ? PST_TABLE_P1 : PST_TABLE_P2, t), sign);
        if (pawn_attacks[c] & square_bit(s)) add(pst_record(PST_TABLE_DP, t), sign);
        if (front_attacked[c] & square_bit(s)) add(pst_record(PST_TABLE_CP, t), sign);
      }
      const int piece_tables[4][2] = {
          {KNIGHT, PST_TABLE_N}, {BISHOP, PST_TABLE_B}, {ROOK, PST_TABLE_R}, {QUEEN, PST_TABLE_Q}};
      for (const auto& pt : piece_tables)
        for (Bitboard b = pos.pieces[c][pt[0]]; b; b &= b - 1) add(pst_record(pt[1], lsb(b) ^ fx[c]), sign);
      add(pst_record(PST_TABLE_K, pos.king_square[c] ^ fx[c]), sign);
    }
  }

  void flush(std::vector<TuneTerm>& out) {
    std::sort(touched.begin(), touched.end());
    for (int p : touched) {
      if (count[p] != 0) out.push_back({static_cast<uint16_t>(p), static_cast<int16_t>(count[p])});
      count[p] = 0;
    }
    touched.clear();
    tuned_mg = tuned_eg = 0;
  }
};

struct BlockOut {
  std::vector<TuneSample> samples;
  std::vector<TuneTerm> terms;
  std::vector<TrainingRecord> records;
  std::vector<int32_t> diffs;  // packed white-minus-black sums, for the scalar counts
  TuneStats stats;
};

// The true halves of a packed sum (the read-back rule lowers eg by one when
// mg is negative; here the sum is split exactly).
void split_pair(ScorePair s, int& mg, int& eg) {
  mg = score_mg(s);
  eg = static_cast<int>((static_cast<int64_t>(s) - mg) / 65536);
}

void build_block(SearchThread& t, const TrainingRecord* recs, size_t n, const TuneSpace& space, BlockOut& out) {
  // A cache hit returns the stored score without the fifty-move scaling, so
  // the quiescence score can depend on what the caches hold: each block
  // starts with empty ones, and the result does not depend on which thread
  // worked on which blocks before.
  memset(t.eval_cache, 0, sizeof(t.eval_cache));
  memset(t.pawn_cache, 0, sizeof(t.pawn_cache));
  TermCollector terms(space);
  for (size_t i = 0; i < n; i++) {
    out.stats.read++;
    if (!load_tune_position(t, recs[i])) {
      out.stats.malformed++;
      continue;
    }
    Position& pos = t.position;
    const int side = pos.side;
    if (in_check(pos, side)) {
      out.stats.in_check++;
      continue;
    }
    // The evaluation entry (endgame rules included) against the plain
    // hand-crafted score: only positions the hand-crafted score decides.
    int e = evaluate(t, side, 1, 0);
    t.scratch.ply = 0;
    int h = evaluate_hce(t);
    if (e != h) {
      out.stats.special++;
      continue;
    }
    ScorePair diff = score_sub(t.scratch.score[WHITE], t.scratch.score[BLACK]);
    float phase = t.scratch.phase;
    if (quiescence_score(t, e) != e) {
      out.stats.noisy++;
      continue;
    }
    out.stats.kept++;

    TuneSample s{};
    s.first_term = static_cast<uint32_t>(out.terms.size());
    terms.add_tables(pos);
    int mg, eg;
    split_pair(diff, mg, eg);
    s.rest_mg = static_cast<float>(mg - terms.tuned_mg);
    s.rest_eg = static_cast<float>(eg - terms.tuned_eg);
    terms.flush(out.terms);
    s.term_count = static_cast<uint16_t>(out.terms.size() - s.first_term);
    float r = result_probability(recs[i].result);
    s.target = side == WHITE ? r : 1.0f - r;
    s.phase = phase;
    s.sf_white = scale_factor(1, pos);
    s.sf_black = scale_factor(-1, pos);
    out.samples.push_back(s);
    out.records.push_back(recs[i]);
    out.diffs.push_back(diff);
  }
}

// Counts of the tuned scalars by a finite difference of the packed sums:
// the parameter's mg half moves by SCALAR_STEP, the sums by count times as
// much (fractions and curves included), the eg half stays.
void add_scalar_counts(const TuneSpace& space, WorkerPool& pool, TuneSet& set, const std::vector<int32_t>& diffs) {
  std::vector<int> scalars;
  for (int p = 0; p < space.size(); p++)
    if (space.records[p][0] < SCALAR_PARAM_COUNT) scalars.push_back(p);
  if (scalars.empty()) return;
  const size_t n = set.samples.size(), k = scalars.size();
  std::vector<int16_t> counts(n * k, 0);
  auto threads = tune_worker_threads(pool.size());
  for (size_t j = 0; j < k; j++) {
    EvalParam& rec = eval_params.records[space.records[scalars[j]][0]];
    const EvalParam saved = rec;
    int mg = static_cast<int>(rec.mg) + SCALAR_STEP, eg = static_cast<int>(rec.eg);
    rec.value = make_score(mg, eg);
    rec.mg = static_cast<float>(mg);
    refresh_hce_tables();
    for_tune_blocks(pool, n, [&](int w, size_t, size_t first, size_t end) {
      SearchThread& t = *threads[w];
      for (size_t i = first; i < end; i++) {
        load_tune_position(t, set.records[i]);
        t.scratch.ply = 0;
        evaluate_hce(t);
        ScorePair d = score_sub(score_sub(t.scratch.score[WHITE], t.scratch.score[BLACK]), diffs[i]);
        double c = std::round(static_cast<double>(d) * TERM_ONE / SCALAR_STEP);
        counts[i * k + j] = static_cast<int16_t>(std::clamp(c, -32767.0, 32767.0));
      }
    });
    rec = saved;
    refresh_hce_tables();
  }
  // Merge the scalar counts in front of each sample's table counts and take
  // their share out of the rest sums.
  std::vector<TuneTerm> merged;
  merged.reserve(set.terms.size() + n * 8);
  for (size_t i = 0; i < n; i++) {
    TuneSample& s = set.samples[i];
    uint32_t first = static_cast<uint32_t>(merged.size());
    for (size_t j = 0; j < k; j++) {
      int16_t c = counts[i * k + j];
      if (c == 0) continue;
      const EvalParam& rec = eval_params.records[space.records[scalars[j]][0]];
      s.rest_mg -= static_cast<float>(c * static_cast<double>(rec.mg) / TERM_ONE);
      s.rest_eg -= static_cast<float>(c * static_cast<double>(rec.eg) / TERM_ONE);
      merged.push_back({static_cast<uint16_t>(scalars[j]), c});
    }
    merged.insert(merged.end(), set.terms.begin() + s.first_term, set.terms.begin() + s.first_term + s.term_count);
    s.first_term = first;
    s.term_count = static_cast<uint16_t>(merged.size() - first);
  }
  set.terms.swap(merged);
}

}  // namespace

void shuffle_order(std::vector<uint32_t>& v, uint64_t& state) {
  for (size_t i = v.size(); i > 1; i--) std::swap(v[i - 1], v[splitmix(state) % i]);
}

std::vector<std::unique_ptr<SearchThread>> tune_worker_threads(int n) {
  std::vector<std::unique_ptr<SearchThread>> out;
  for (int i = 0; i < n; i++) {
    auto t = std::make_unique<SearchThread>();
    t->position.owner = t.get();
    t->node_limit = NO_NODE_LIMIT;
    out.push_back(std::move(t));
  }
  return out;
}

bool load_tune_position(SearchThread& t, const TrainingRecord& rec) {
  t.position.owner = &t;
  return unpack_training_record(rec, t.position);
}

bool read_tune_records(const std::vector<std::string>& paths, int64_t limit, uint64_t seed,
                       std::vector<TrainingRecord>& all) {
  std::vector<std::string> files;
  std::string error;
  if (!expand_data_paths(paths, files, error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  for (const std::string& name : files) {
    if (is_game_file(name)) {
      // Games: their training positions under self-play's rules.
      GameFileReader reader;
      if (!reader.open(name.c_str())) {
        fprintf(stderr, "cannot read %s\n", name.c_str());
        return false;
      }
      auto scratch = std::make_unique<BoardThread>();
      scratch->position.owner = scratch.get();
      GameRecord game;
      while (reader.next(game)) game_training_records(game, RecordFilter(), scratch->position, all);
      if (!reader.error().empty())
        fprintf(stderr, "warning: %s: %s at byte %llu; the games before it are used\n", name.c_str(),
                reader.error().c_str(), static_cast<unsigned long long>(reader.offset()));
      continue;
    }
    FILE* f = fopen(name.c_str(), "rb");
    if (!f) {
      fprintf(stderr, "cannot read %s\n", name.c_str());
      return false;
    }
    // Whole records only: a shard that is being appended to may end in part
    // of one.
    TrainingRecord chunk[4096];
    size_t n;
    while ((n = read_training_records(f, chunk, 4096)) > 0) all.insert(all.end(), chunk, chunk + n);
    fclose(f);
  }
  if (limit >= 0 && all.size() > static_cast<size_t>(limit)) {
    // A seeded sample, kept in file order.
    std::vector<uint32_t> order(all.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = static_cast<uint32_t>(i);
    uint64_t state = seed ^ 0x5A17ED5EEDull;
    shuffle_order(order, state);
    order.resize(static_cast<size_t>(limit));
    std::sort(order.begin(), order.end());
    std::vector<TrainingRecord> kept;
    kept.reserve(order.size());
    for (uint32_t i : order) kept.push_back(all[i]);
    all.swap(kept);
  }
  return true;
}

void split_tune_records(const std::vector<TrainingRecord>& all, int validation_permille,
                        std::vector<TrainingRecord>& train, std::vector<TrainingRecord>& validation) {
  for (size_t i = 0; i < all.size(); i++) {
    uint64_t h = (i / VALIDATION_RUN) ^ 0x7E57AB1Eull;
    (static_cast<int>(splitmix(h) % 1000) < validation_permille ? validation : train).push_back(all[i]);
  }
}

void build_tune_set(const std::vector<TrainingRecord>& recs, const TuneSpace& space, WorkerPool& pool,
                    TuneSet& set, TuneStats& stats) {
  const size_t blocks = (recs.size() + TUNE_BLOCK - 1) / TUNE_BLOCK;
  std::vector<BlockOut> out(blocks);
  auto threads = tune_worker_threads(pool.size());
  const uint8_t tt = control.tt_enabled;
  const uint16_t state = load_state();
  control.tt_enabled = 0;
  set_state(STATE_BENCH);
  for_tune_blocks(pool, recs.size(), [&](int w, size_t b, size_t first, size_t end) {
    build_block(*threads[w], recs.data() + first, end - first, space, out[b]);
  });
  control.tt_enabled = tt;
  set_state(state);

  set = TuneSet{};
  std::vector<int32_t> diffs;
  for (BlockOut& b : out) {
    const uint32_t base = static_cast<uint32_t>(set.terms.size());
    for (TuneSample& s : b.samples) s.first_term += base;
    set.samples.insert(set.samples.end(), b.samples.begin(), b.samples.end());
    set.terms.insert(set.terms.end(), b.terms.begin(), b.terms.end());
    set.records.insert(set.records.end(), b.records.begin(), b.records.end());
    diffs.insert(diffs.end(), b.diffs.begin(), b.diffs.end());
    stats.read += b.stats.read;
    stats.malformed += b.stats.malformed;
    stats.in_check += b.stats.in_check;
    stats.special += b.stats.special;
    stats.noisy += b.stats.noisy;
    stats.kept += b.stats.kept;
    b = BlockOut{};
  }
  add_scalar_counts(space, pool, set, diffs);
}
