#include "training/tuner.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "board/makemove.h"
#include "board/tables.h"
#include "core/search_control.h"
#include "eval/evaluate.h"
#include "eval/hce.h"
#include "eval/params.h"
#include "platform/clock.h"
#include "search/params.h"
#include "search/root.h"
#include "search/search.h"
#include "search/thread.h"
#include "tools/game_records.h"
#include "training/args.h"
#include "training/dataset.h"
#include "training/engine_session.h"
#include "training/worker_pool.h"

namespace {

// The engine's scale of a score as an expected result.
constexpr double SCORE_SCALE = 166.67;
// Records per unit of work: results are gathered per block in block order,
// so they do not depend on how many threads did the work.
constexpr size_t BLOCK = 4096;
// Samples per gradient slice; the slices of a batch are summed in order.
constexpr size_t SLICE = 1024;
// Consecutive records that go to the same side of the validation split.
constexpr size_t VALIDATION_RUN = 256;
// Finite-difference step for the counts of the scalars.
constexpr int SCALAR_STEP = 4096;

const char* const table_names[PST_COUNT] = {"PST_P1", "PST_P2", "PST_CP", "PST_DP", "PST_N",
                                            "PST_B",  "PST_R",  "PST_Q",  "PST_K"};
enum { T_P1, T_P2, T_CP, T_DP, T_N, T_B, T_R, T_Q, T_K };

int table_record(int table, int square) { return SCALAR_PARAM_COUNT + 64 * table + square; }

int table_index(const std::string& name) {
  for (int t = 0; t < PST_COUNT; t++)
    if (name == table_names[t] || name == table_names[t] + 4) return t;
  return -1;
}

uint64_t splitmix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Fisher-Yates with our own generator, so that a seed gives the same order
// with every standard library.
template <typename T>
void shuffle(std::vector<T>& v, uint64_t& state) {
  for (size_t i = v.size(); i > 1; i--) std::swap(v[i - 1], v[splitmix(state) % i]);
}

double logistic(double score, double k) { return 1.0 / (1.0 + std::exp(-k * score / SCORE_SCALE)); }

// A search-thread record for one worker, outside the engine's thread table.
std::vector<std::unique_ptr<SearchThread>> worker_threads(int n) {
  std::vector<std::unique_ptr<SearchThread>> out;
  for (int i = 0; i < n; i++) {
    auto t = std::make_unique<SearchThread>();
    t->position.owner = t.get();
    t->node_limit = NO_NODE_LIMIT;
    out.push_back(std::move(t));
  }
  return out;
}

// Runs job(worker, first, end) over [0, n) in BLOCK-sized pieces.
template <typename Job>
void for_blocks(WorkerPool& pool, size_t n, const Job& job) {
  std::atomic<size_t> next{0};
  size_t blocks = (n + BLOCK - 1) / BLOCK;
  pool.run([&](int worker) {
    for (size_t b; (b = next.fetch_add(1)) < blocks;) job(worker, b, b * BLOCK, std::min(n, (b + 1) * BLOCK));
  });
}

bool set_position(SearchThread& t, const TrainingRecord& rec) {
  t.position.owner = &t;
  return unpack_training_record(rec, t.position);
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
        add(table_record(same_half ? T_P1 : T_P2, t), sign);
        if (pawn_attacks[c] & square_bit(s)) add(table_record(T_DP, t), sign);
        if (front_attacked[c] & square_bit(s)) add(table_record(T_CP, t), sign);
      }
      const int piece_tables[4][2] = {{KNIGHT, T_N}, {BISHOP, T_B}, {ROOK, T_R}, {QUEEN, T_Q}};
      for (const auto& pt : piece_tables)
        for (Bitboard b = pos.pieces[c][pt[0]]; b; b &= b - 1) add(table_record(pt[1], lsb(b) ^ fx[c]), sign);
      add(table_record(T_K, pos.king_square[c] ^ fx[c]), sign);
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
    if (!set_position(t, recs[i])) {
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
  auto threads = worker_threads(pool.size());
  for (size_t j = 0; j < k; j++) {
    EvalParam& rec = eval_params.records[space.records[scalars[j]][0]];
    const EvalParam saved = rec;
    int mg = static_cast<int>(rec.mg) + SCALAR_STEP, eg = static_cast<int>(rec.eg);
    rec.value = make_score(mg, eg);
    rec.mg = static_cast<float>(mg);
    refresh_hce_tables();
    for_blocks(pool, n, [&](int w, size_t, size_t first, size_t end) {
      SearchThread& t = *threads[w];
      for (size_t i = first; i < end; i++) {
        set_position(t, set.records[i]);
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

// The text of the given values (per record), in the built-in text's layout.
std::string param_text(const std::vector<int>& mg, const std::vector<int>& eg) {
  std::string text = "start\n";
  char buf[64];
  int r = 0;
  for (; r < SCALAR_PARAM_COUNT; r++) {
    snprintf(buf, sizeof(buf), "%s,%d,%d\n", eval_params.records[r].name, mg[r], eg[r]);
    text += buf;
  }
  for (int line = 0; line < PST_COUNT + 1; line++) {
    const int pairs = line < PST_COUNT ? 64 : SPARE_PARAM_COUNT;
    text += eval_params.records[r].name;
    for (int i = 0; i < pairs; i++, r++) {
      snprintf(buf, sizeof(buf), ",%d,%d", mg[r], eg[r]);
      text += buf;
    }
    text += "\n";
  }
  return text;
}

void record_values(std::vector<int>& mg, std::vector<int>& eg) {
  mg.resize(eval_params.count);
  eg.resize(eval_params.count);
  for (int r = 0; r < eval_params.count; r++) {
    mg[r] = static_cast<int>(eval_params.records[r].mg);
    eg[r] = static_cast<int>(eval_params.records[r].eg);
  }
}

std::vector<double> rounded(const std::vector<double>& w) {
  std::vector<double> out(w.size());
  for (size_t i = 0; i < w.size(); i++) out[i] = std::round(w[i]);
  return out;
}

bool read_records(const TuneConfig& cfg, std::vector<TrainingRecord>& all) {
  std::vector<std::string> files;
  std::string error;
  if (!expand_data_paths(cfg.data, files, error)) {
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
  if (cfg.limit >= 0 && all.size() > static_cast<size_t>(cfg.limit)) {
    // A seeded sample, kept in file order.
    std::vector<uint32_t> order(all.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = static_cast<uint32_t>(i);
    uint64_t state = cfg.seed ^ 0x5A17ED5EEDull;
    shuffle(order, state);
    order.resize(static_cast<size_t>(cfg.limit));
    std::sort(order.begin(), order.end());
    std::vector<TrainingRecord> kept;
    kept.reserve(order.size());
    for (uint32_t i : order) kept.push_back(all[i]);
    all.swap(kept);
  }
  return true;
}

bool write_file(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

bool read_file(const std::string& path, std::string& text) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
  fclose(f);
  return true;
}

// Mini-batch Adam on the linear model.
class Optimizer {
 public:
  // reg pulls every weight towards its start value: reg * (w - w0)^2 is
  // added to the error, so entries that few positions see stay near it.
  Optimizer(const TuneSpace& space, std::vector<double>& mg, std::vector<double>& eg, double reg)
      : space_(space), mg_(mg), eg_(eg), start_mg_(mg), start_eg_(eg), reg_(reg), m1_(2 * mg.size(), 0),
        m2_(2 * mg.size(), 0) {}

  // One pass over the samples in the given order.
  void pass(const TuneSet& set, const std::vector<uint32_t>& order, int batch, double lr, double k,
            WorkerPool& pool) {
    const size_t P = mg_.size();
    const size_t slices_per_batch = (static_cast<size_t>(batch) + SLICE - 1) / SLICE;
    grads_.assign(slices_per_batch * 2 * P, 0.0);
    for (size_t start = 0; start < order.size(); start += batch) {
      const size_t end = std::min(order.size(), start + batch);
      const size_t slices = (end - start + SLICE - 1) / SLICE;
      std::atomic<size_t> next{0};
      pool.run([&](int) {
        for (size_t sl; (sl = next.fetch_add(1)) < slices;) {
          double* g = &grads_[sl * 2 * P];
          std::fill(g, g + 2 * P, 0.0);
          const size_t a = start + sl * SLICE, b = std::min(end, a + SLICE);
          for (size_t i = a; i < b; i++) add_gradient(set, order[i], k, g, g + P);
        }
      });
      // Sum the slices in order, then step.
      const double scale = 1.0 / static_cast<double>(end - start);
      steps_++;
      const double c1 = 1 - std::pow(0.9, steps_), c2 = 1 - std::pow(0.999, steps_);
      for (size_t j = 0; j < 2 * P; j++) {
        double g = 0;
        for (size_t sl = 0; sl < slices; sl++) g += grads_[sl * 2 * P + j];
        g *= scale;
        const size_t p = j < P ? j : j - P;
        double& w = j < P ? mg_[p] : eg_[p];
        g += 2 * reg_ * (w - (j < P ? start_mg_[p] : start_eg_[p]));
        m1_[j] = 0.9 * m1_[j] + 0.1 * g;
        m2_[j] = 0.999 * m2_[j] + 0.001 * g * g;
        double step = lr * (m1_[j] / c1) / (std::sqrt(m2_[j] / c2) + 1e-12);
        if (m2_[j] == 0) step = 0;
        w = std::clamp(w - step, static_cast<double>(space_.low[p]), static_cast<double>(space_.high[p]));
      }
    }
  }

 private:
  void add_gradient(const TuneSet& set, size_t i, double k, double* gmg, double* geg) const {
    const TuneSample& s = set.samples[i];
    const TuneTerm* t = &set.terms[s.first_term];
    double m = s.rest_mg, e = s.rest_eg;
    for (int j = 0; j < s.term_count; j++) {
      m += t[j].count * mg_[t[j].param] / TERM_ONE;
      e += t[j].count * eg_[t[j].param] / TERM_ONE;
    }
    const double tapered = s.phase * m + (1.0 - s.phase) * e;
    const double sf = tapered >= 0 ? s.sf_white : s.sf_black;
    const double p = logistic(sf * tapered, k);
    const double g = 2 * (p - s.target) * p * (1 - p) * k / SCORE_SCALE * sf;
    const double gm = g * s.phase / TERM_ONE, ge = g * (1.0 - s.phase) / TERM_ONE;
    for (int j = 0; j < s.term_count; j++) {
      gmg[t[j].param] += gm * t[j].count;
      geg[t[j].param] += ge * t[j].count;
    }
  }

  const TuneSpace& space_;
  std::vector<double>& mg_;
  std::vector<double>& eg_;
  const std::vector<double> start_mg_, start_eg_;
  const double reg_;
  std::vector<double> m1_, m2_, grads_;
  int64_t steps_ = 0;
};

void print_stats(const char* label, const TuneStats& s) {
  printf("%s: %" PRId64 " records, %" PRId64 " malformed, %" PRId64 " in check, %" PRId64
         " decided by endgame rules, %" PRId64 " not quiet, %" PRId64 " kept\n",
         label, s.read, s.malformed, s.in_check, s.special, s.noisy, s.kept);
}

std::vector<std::string> comma_list(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

bool make_tune_space(const std::vector<std::string>& tables, const std::vector<std::string>& mirrored,
                     bool scalars, TuneSpace& space, std::string& error) {
  space = TuneSpace{};
  space.param_of.assign(eval_params.count, -1);
  auto add = [&](int record, int low, int high) {
    space.param_of[record] = space.size();
    space.records.push_back({record});
    space.low.push_back(low);
    space.high.push_back(high);
  };
  if (scalars)
    for (int r = 0; r < SCALAR_PARAM_COUNT; r++)
      if (strcmp(eval_params.records[r].name, "mtl_imbalance") != 0) add(r, -2000, 2000);
  bool mirror[PST_COUNT] = {};
  for (const std::string& name : mirrored) {
    int t = table_index(name);
    if (t < 0) {
      error = "unknown table " + name;
      return false;
    }
    mirror[t] = true;
  }
  for (const std::string& name : tables) {
    int t = table_index(name);
    if (t < 0) {
      error = "unknown table " + name;
      return false;
    }
    if (space.param_of[table_record(t, 0)] >= 0 || space.param_of[table_record(t, 63)] >= 0) continue;
    const bool pawn_table = t <= T_DP;
    const int low = t == T_P1 || t == T_K ? -99 : -83, high = 100;
    for (int sq = 0; sq < 64; sq++) {
      const int rank = sq >> 3, file = sq & 7;
      if (pawn_table && (rank == 0 || rank == 7)) continue;
      if (t == T_K && file < 4) continue;
      const int r = table_record(t, sq);
      if (mirror[t] && file >= 4 && space.param_of[table_record(t, sq ^ 7)] >= 0) {
        int p = space.param_of[table_record(t, sq ^ 7)];
        space.param_of[r] = p;
        space.records[p].push_back(r);
      } else {
        add(r, low, high);
      }
    }
  }
  if (space.size() == 0) {
    error = "nothing to tune";
    return false;
  }
  return true;
}

void build_tune_set(const std::vector<TrainingRecord>& recs, const TuneSpace& space, WorkerPool& pool,
                    TuneSet& set, TuneStats& stats) {
  const size_t blocks = (recs.size() + BLOCK - 1) / BLOCK;
  std::vector<BlockOut> out(blocks);
  auto threads = worker_threads(pool.size());
  const uint8_t tt = control.tt_enabled;
  const uint16_t state = load_state();
  control.tt_enabled = 0;
  set_state(STATE_BENCH);
  for_blocks(pool, recs.size(), [&](int w, size_t b, size_t first, size_t end) {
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

int model_score(const TuneSet& set, size_t i, const double* mg, const double* eg) {
  const TuneSample& s = set.samples[i];
  const TuneTerm* t = &set.terms[s.first_term];
  double m = s.rest_mg, e = s.rest_eg;
  for (int j = 0; j < s.term_count; j++) {
    m += t[j].count * mg[t[j].param] / TERM_ONE;
    e += t[j].count * eg[t[j].param] / TERM_ONE;
  }
  ScorePair packed = make_score(static_cast<int>(std::lround(m)), static_cast<int>(std::lround(e)));
  int tapered = taper(score_mg(packed), score_eg(packed), s.phase);
  if (tapered == 0) return 0;
  float sf = tapered > 0 ? s.sf_white : s.sf_black;
  return clamp_static_score(static_cast<int>(static_cast<float>(tapered) * sf));
}

double model_error(const TuneSet& set, const double* mg, const double* eg, double k, WorkerPool& pool) {
  const size_t n = set.samples.size();
  if (n == 0) return 0;
  std::vector<double> sums((n + BLOCK - 1) / BLOCK, 0.0);
  for_blocks(pool, n, [&](int, size_t b, size_t first, size_t end) {
    double sum = 0;
    for (size_t i = first; i < end; i++) {
      double d = logistic(model_score(set, i, mg, eg), k) - set.samples[i].target;
      sum += d * d;
    }
    sums[b] = sum;
  });
  double total = 0;
  for (double s : sums) total += s;
  return total / static_cast<double>(n);
}

double fit_scale(const TuneSet& set, const double* mg, const double* eg, WorkerPool& pool) {
  const size_t n = set.samples.size();
  std::vector<int> scores(n);
  for_blocks(pool, n, [&](int, size_t, size_t first, size_t end) {
    for (size_t i = first; i < end; i++) scores[i] = model_score(set, i, mg, eg);
  });
  std::vector<double> sums((n + BLOCK - 1) / BLOCK, 0.0);
  auto error = [&](double k) {
    for_blocks(pool, n, [&](int, size_t b, size_t first, size_t end) {
      double sum = 0;
      for (size_t i = first; i < end; i++) {
        double d = logistic(scores[i], k) - set.samples[i].target;
        sum += d * d;
      }
      sums[b] = sum;
    });
    double total = 0;
    for (double s : sums) total += s;
    return total;
  };
  // Golden-section search; the error is unimodal in k over this range.
  const double phi = (std::sqrt(5.0) - 1) / 2;
  double a = 0.05, b = 5.0;
  double c = b - phi * (b - a), d = a + phi * (b - a);
  double fc = error(c), fd = error(d);
  for (int i = 0; i < 60 && b - a > 1e-5; i++) {
    if (fc < fd) {
      b = d;
      d = c;
      fd = fc;
      c = b - phi * (b - a);
      fc = error(c);
    } else {
      a = c;
      c = d;
      fc = fd;
      d = a + phi * (b - a);
      fd = error(d);
    }
  }
  return (a + b) / 2;
}

void current_weights(const TuneSpace& space, std::vector<double>& mg, std::vector<double>& eg) {
  mg.assign(space.size(), 0);
  eg.assign(space.size(), 0);
  for (int p = 0; p < space.size(); p++) {
    for (int r : space.records[p]) {
      mg[p] += eval_params.records[r].mg;
      eg[p] += eval_params.records[r].eg;
    }
    mg[p] /= static_cast<double>(space.records[p].size());
    eg[p] /= static_cast<double>(space.records[p].size());
  }
}

void apply_weights(const TuneSpace& space, const std::vector<double>& mg, const std::vector<double>& eg) {
  std::vector<int> vm, ve;
  record_values(vm, ve);
  for (int p = 0; p < space.size(); p++)
    for (int r : space.records[p]) {
      vm[r] = static_cast<int>(std::lround(mg[p]));
      ve[r] = static_cast<int>(std::lround(eg[p]));
    }
  load_eval_params_text(param_text(vm, ve).c_str());
}

EvalCheck check_against_evaluation(const TuneSet& set, const double* mg, const double* eg, double k,
                                   WorkerPool& pool) {
  const size_t n = set.samples.size();
  EvalCheck out;
  if (n == 0) return out;
  auto threads = worker_threads(pool.size());
  std::vector<double> sums((n + BLOCK - 1) / BLOCK, 0.0);
  std::vector<int64_t> mismatches(sums.size(), 0);
  for_blocks(pool, n, [&](int w, size_t b, size_t first, size_t end) {
    SearchThread& t = *threads[w];
    double sum = 0;
    for (size_t i = first; i < end; i++) {
      set_position(t, set.records[i]);
      t.scratch.ply = 0;
      int v = evaluate_hce(t);
      if (t.position.side == BLACK) v = -v;
      if (v != model_score(set, i, mg, eg)) mismatches[b]++;
      double d = logistic(v, k) - set.samples[i].target;
      sum += d * d;
    }
    sums[b] = sum;
  });
  for (size_t b = 0; b < sums.size(); b++) {
    out.error += sums[b];
    out.mismatches += mismatches[b];
  }
  out.error /= static_cast<double>(n);
  return out;
}

std::string format_param_text() {
  std::vector<int> mg, eg;
  record_values(mg, eg);
  return param_text(mg, eg);
}

std::string format_table_source() {
  std::string text;
  char buf[64];
  for (int t = 0; t < PST_COUNT; t++) {
    text += "    \"";
    text += table_names[t];
    text += ",\"\n";
    for (int rank = 0; rank < 8; rank++) {
      text += "    \"";
      for (int file = 0; file < 8; file++) {
        const EvalParam& p = eval_params.records[table_record(t, 8 * rank + file)];
        snprintf(buf, sizeof(buf), "%s%d,%d", file ? "," : "", static_cast<int>(p.mg), static_cast<int>(p.eg));
        text += buf;
      }
      snprintf(buf, sizeof(buf), "%s\"  // rank %d\n", rank < 7 ? "," : "\\n", rank + 1);
      text += buf;
    }
  }
  return text;
}

int run_tuning(const TuneConfig& cfg) {
  const double started = platform::now_seconds();
  if (!start_engine_session(16, nullptr)) return 1;
  refresh_search_parameters();
  if (!cfg.start_params.empty()) {
    std::string text;
    if (!read_file(cfg.start_params, text)) {
      fprintf(stderr, "cannot read %s\n", cfg.start_params.c_str());
      return 1;
    }
    load_eval_params_text(text.c_str());
  }
  TuneSpace space;
  std::string error;
  if (!make_tune_space(cfg.tables, cfg.mirrored, cfg.scalars, space, error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  std::vector<TrainingRecord> all;
  if (!read_records(cfg, all)) return 1;
  // The held-out part is made of runs of consecutive records: the records
  // of one game stand together in a file, so a game lands on one side, and
  // the validation error is not flattered by near-copies of trained
  // positions.
  std::vector<TrainingRecord> train_recs, validation_recs;
  for (size_t i = 0; i < all.size(); i++) {
    uint64_t h = (i / VALIDATION_RUN) ^ 0x7E57AB1Eull;
    (static_cast<int>(splitmix(h) % 1000) < cfg.validation_permille ? validation_recs : train_recs).push_back(all[i]);
  }
  std::vector<TrainingRecord>().swap(all);

  WorkerPool pool(cfg.threads);
  TuneSet train, validation;
  TuneStats train_stats, validation_stats;
  build_tune_set(train_recs, space, pool, train, train_stats);
  build_tune_set(validation_recs, space, pool, validation, validation_stats);
  std::vector<TrainingRecord>().swap(train_recs);
  std::vector<TrainingRecord>().swap(validation_recs);
  if (!cfg.quiet_output) {
    print_stats("training", train_stats);
    print_stats("validation", validation_stats);
    printf("%d parameters, %zu counts over %zu positions (%.1f s)\n", space.size(), train.terms.size(),
           train.samples.size(), platform::now_seconds() - started);
  }
  if (train.samples.empty()) {
    fprintf(stderr, "no quiet positions to tune on\n");
    return 1;
  }

  // Start from the current values, as whole numbers (mirrored entries
  // averaged), and fit the scale to them.
  std::vector<double> mg, eg;
  current_weights(space, mg, eg);
  mg = rounded(mg);
  eg = rounded(eg);
  apply_weights(space, mg, eg);
  const double k = fit_scale(train, mg.data(), eg.data(), pool);
  EvalCheck start = check_against_evaluation(train, mg.data(), eg.data(), k, pool);
  double start_validation = model_error(validation, mg.data(), eg.data(), k, pool);
  if (!cfg.quiet_output) {
    printf("scale K = %.4f; start: training %.7f, validation %.7f (evaluation %.7f, model differs on %" PRId64
           " positions)\n",
           k, model_error(train, mg.data(), eg.data(), k, pool), start_validation, start.error, start.mismatches);
    fflush(stdout);
  }

  Optimizer opt(space, mg, eg, cfg.reg);
  std::vector<uint32_t> order(train.samples.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = static_cast<uint32_t>(i);
  uint64_t state = cfg.seed;
  double lr = cfg.lr;
  for (int pass = 1; pass <= cfg.passes; pass++) {
    shuffle(order, state);
    opt.pass(train, order, cfg.batch, lr, k, pool);
    if (!cfg.quiet_output) {
      printf("pass %3d  lr %.4f  training %.7f  validation %.7f  %.1f s\n", pass, lr,
             model_error(train, mg.data(), eg.data(), k, pool), model_error(validation, mg.data(), eg.data(), k, pool),
             platform::now_seconds() - started);
      fflush(stdout);
    }
    if (!cfg.quiet_output && cfg.check_every > 0 && pass % cfg.check_every == 0 && pass < cfg.passes) {
      std::vector<double> rm = rounded(mg), re = rounded(eg);
      apply_weights(space, rm, re);
      EvalCheck c = check_against_evaluation(train, rm.data(), re.data(), k, pool);
      printf("check after pass %d: whole-number weights, evaluation %.7f, model %.7f, model differs on %" PRId64
             " positions\n",
             pass, c.error, model_error(train, rm.data(), re.data(), k, pool), c.mismatches);
      fflush(stdout);
    }
    lr *= cfg.lr_decay;
  }

  mg = rounded(mg);
  eg = rounded(eg);
  apply_weights(space, mg, eg);
  EvalCheck final_train = check_against_evaluation(train, mg.data(), eg.data(), k, pool);
  EvalCheck final_validation = check_against_evaluation(validation, mg.data(), eg.data(), k, pool);
  if (!cfg.quiet_output)
    printf("result: training %.7f (start %.7f), validation %.7f (start %.7f); model differs on %" PRId64
           " positions; %.1f s\n",
           final_train.error, start.error, final_validation.error, start_validation,
           final_train.mismatches + final_validation.mismatches, platform::now_seconds() - started);

  if (!cfg.out.empty() && !write_file(cfg.out, format_param_text())) {
    fprintf(stderr, "cannot write %s\n", cfg.out.c_str());
    return 1;
  }
  if (!cfg.cpp_out.empty() && !write_file(cfg.cpp_out, format_table_source())) {
    fprintf(stderr, "cannot write %s\n", cfg.cpp_out.c_str());
    return 1;
  }
  return 0;
}

int tune_command(const Args& args) {
  std::vector<std::string> bad =
      args.unknown({"data", "out", "cpp", "params", "tables", "mirror", "scalars", "threads", "seed", "limit",
                    "passes", "batch", "lr", "lr-decay", "reg", "check-every", "validation"});
  for (const auto& name : bad) fprintf(stderr, "unknown switch --%s\n", name.c_str());
  if (!bad.empty()) return 1;
  TuneConfig cfg;
  cfg.data = args.all("data");
  cfg.out = args.text("out", "");
  cfg.cpp_out = args.text("cpp", "");
  cfg.start_params = args.text("params", "");
  if (args.has("tables")) cfg.tables = comma_list(args.text("tables", ""));
  if (args.has("mirror")) cfg.mirrored = comma_list(args.text("mirror", ""));
  cfg.scalars = args.has("scalars");
  cfg.threads = static_cast<int>(args.integer("threads", cfg.threads));
  cfg.seed = static_cast<uint64_t>(args.integer("seed", static_cast<int64_t>(cfg.seed)));
  cfg.limit = args.integer("limit", -1);
  cfg.passes = static_cast<int>(args.integer("passes", cfg.passes));
  cfg.batch = static_cast<int>(args.integer("batch", cfg.batch));
  cfg.lr = args.number("lr", cfg.lr);
  cfg.lr_decay = args.number("lr-decay", cfg.lr_decay);
  cfg.reg = args.number("reg", cfg.reg);
  cfg.check_every = static_cast<int>(args.integer("check-every", cfg.check_every));
  cfg.validation_permille = static_cast<int>(args.integer("validation", cfg.validation_permille));
  if (cfg.data.empty() || cfg.out.empty()) {
    fprintf(stderr, "tune needs --data and --out\n");
    return 1;
  }
  if (cfg.threads < 1 || cfg.threads > 256 || cfg.passes < 0 || cfg.batch < 1 || cfg.lr < 0 || cfg.reg < 0 ||
      cfg.validation_permille < 0 || cfg.validation_permille > 500) {
    fprintf(stderr,
            "tune: --threads 1..256, --passes, --lr and --reg not negative, --batch at least 1, --validation "
            "0..500\n");
    return 1;
  }
  return run_tuning(cfg);
}
