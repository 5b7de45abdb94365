/*
 * Runs the training cycle generation after generation: self-play with the best network, training,
 * export of a candidate, a gate match, an optional confirmation match and, after a pass, a match
 * against the first network. run_loop takes the directory lock, restores the best network and
 * calls Loop::generation until a limit, a stop or a failure. Progress lives in files, and each
 * step is skipped when its marker or result exists, so a step's result must be whole before its
 * name appears. row.tsv comes last and marks a generation as decided.
 */
#include "training/loop.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "eval/network.h"
#include "platform/clock.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "platform/spawn_log.h"
#include "tools/tool_io.h"
#include "training/datagen.h"
#include "training/export.h"
#include "training/trainer.h"

namespace fs = std::filesystem;

// Eighteen tab-separated columns in the order generation_row_text prints them. rewrite_table picks
// columns by position, so a change here has to be made in both of those as well.
const char* const GENERATION_HEADER =
    "generation\tpositions\ttrain_loss\tvalidation_loss\tgate_wins\tgate_draws\tgate_losses\tgate_elo\tgate_error\t"
    "passed\tbest\telo_vs_first\telo_vs_first_error\tconfirm_wins\tconfirm_draws\tconfirm_losses\tconfirm_elo\t"
    "confirm_error";

// Matches that were not played leave dashes in their columns, so the row keeps its 18 fields, and
// the plot script declares a dash as missing data. The caller adds the line end.
std::string generation_row_text(const GenerationRow& r) {
  char line[512];
  char anchor[64] = "-\t-";
  char confirm[96] = "-\t-\t-\t-\t-";
  if (r.have_anchor) snprintf(anchor, sizeof(anchor), "%.1f\t%.1f", r.anchor_elo, r.anchor_error);
  if (r.have_confirm)
    snprintf(confirm, sizeof(confirm), "%d\t%d\t%d\t%.1f\t%.1f", r.confirm.wins, r.confirm.draws, r.confirm.losses,
             r.confirm.elo, r.confirm.elo_error);
  snprintf(line, sizeof(line), "%d\t%lld\t%.6f\t%.6f\t%d\t%d\t%d\t%.1f\t%.1f\t%s\t%d\t%s\t%s", r.generation,
           static_cast<long long>(r.positions), r.train_loss, r.validation_loss, r.wins, r.draws, r.losses, r.elo,
           r.elo_error, r.passed ? "yes" : "no", r.best_after, anchor, confirm);
  return line;
}

// The value after `"key": ` at the first place it occurs in text[from..).
static bool json_value(const std::string& text, const char* key, size_t from, std::string& out, size_t* at = nullptr) {
  // The match is literal, including the single space after the colon, so a summary written without
  // that space would not be found.
  std::string needle = std::string("\"") + key + "\": ";
  size_t p = text.find(needle, from);
  if (p == std::string::npos) return false;
  p += needle.size();
  size_t end = p;
  if (p < text.size() && text[p] == '"') {
    end = text.find('"', p + 1);
    if (end == std::string::npos) return false;
    // A quoted value ends at the next quote; escapes are not interpreted.
    out = text.substr(p + 1, end - p - 1);
  } else {
    while (end < text.size() && text[end] != ',' && text[end] != '\n' && text[end] != '}') ++end;
    out = text.substr(p, end - p);
  }
  if (at) *at = p;
  return true;
}

// Accepts the words inf, -inf and null, quoted or bare, beside ordinary numbers. They become
// non-finite values, so a summary holding them still parses, and played() then refuses to judge by
// it.
static bool json_number(const std::string& text, const char* key, size_t from, double& out) {
  std::string v;
  if (!json_value(text, key, from, v)) return false;
  if (v == "inf") out = INFINITY;
  else if (v == "-inf") out = -INFINITY;
  else if (v == "null") out = NAN;
  else {
    char* end = nullptr;
    out = strtod(v.c_str(), &end);
    if (end == v.c_str()) return false;
  }
  return true;
}

bool parse_match_summary(const std::string& json, MatchSummary& m) {
  // Top-level keys are indented by two spaces; the engines' records come
  // first and hold none of these names.
  double wins, draws, losses, games, los = 0.5, elo, error;
  size_t top = json.find("\n  \"games\": ");
  if (top == std::string::npos) return false;
  if (!json_number(json, "games", top, games) || !json_number(json, "wins", top, wins) ||
      !json_number(json, "draws", top, draws) || !json_number(json, "losses", top, losses))
    return false;
  json_number(json, "los", top, los);
  // Elo and its error are searched for from the pentanomial block onward, so that an earlier key
  // of the same name is not picked up. Without the block the summary is rejected.
  size_t penta = json.find("\"pentanomial\": {", top);
  if (penta == std::string::npos || !json_number(json, "elo", penta, elo) || !json_number(json, "error", penta, error))
    return false;
  m.games = static_cast<int>(games);
  m.wins = static_cast<int>(wins);
  m.draws = static_cast<int>(draws);
  m.losses = static_cast<int>(losses);
  m.elo = elo;
  m.elo_error = error;
  m.los = los;
  m.sprt.clear();
  // A fixed-length match may have no SPRT block; the empty result then matches neither H0 nor H1
  // in the gate rules.
  size_t sprt = json.find("\"sprt\": {", top);
  if (sprt != std::string::npos) json_value(json, "result", sprt, m.sprt);
  return true;
}

// Games were played and the runner gave a result with an error to judge.
static bool played(const MatchSummary& m) {
  return m.games > 0 && std::isfinite(m.elo) && std::isfinite(m.elo_error);
}

// A finished SPRT decides alone. Otherwise the whole error interval must lie above zero: +12 +- 10
// passes, +8 +- 10 does not.
bool gate_passed(const MatchSummary& m, bool sprt) {
  if (sprt && m.sprt == "H1") return true;
  if (sprt && m.sprt == "H0") return false;
  return played(m) && m.elo - m.elo_error > 0;
}

// Wider than gate_passed: an undecided +8 +- 10 also qualifies, because the pooled result in
// confirm_passed may still clear zero. An SPRT that accepted H0 is final.
bool gate_worth_confirming(const MatchSummary& m, bool sprt) {
  if (gate_passed(m, sprt)) return true;
  if (sprt && m.sprt == "H0") return false;
  return played(m) && m.elo > 0;
}

bool valid_time_control(const std::string& tc) {
  // [moves/]base[+inc]: digits with at most one '.' or ':' in base, one '.'
  // in the increment.
  size_t slash = tc.find('/');
  std::string rest = slash == std::string::npos ? tc : tc.substr(slash + 1);
  // Each part must start and end with a digit and hold at most one separator, so "40/60+0.6" and
  // "1:30+1" are accepted while "60+", ".5" and "1:2.5" are not.
  auto digits = [](const std::string& t, const char* seps) {
    if (t.empty() || t.size() > 16) return false;
    int seen = 0;
    for (char c : t) {
      if (c >= '0' && c <= '9') continue;
      // strchr also finds the terminating null of seps, so an embedded null character has to be
      // refused separately.
      if (c == '\0' || !strchr(seps, c) || ++seen > 1) return false;
    }
    return t.front() >= '0' && t.front() <= '9' && t.back() >= '0' && t.back() <= '9';
  };
  if (slash != std::string::npos && !digits(tc.substr(0, slash), "")) return false;
  size_t plus = rest.find('+');
  if (plus == std::string::npos) return digits(rest, ".:");
  return digits(rest.substr(0, plus), ".:") && digits(rest.substr(plus + 1), ".");
}

// Pools both matches, weighting each by the inverse square of its error. A gate of +6 +- 8 and a
// confirmation of +8 +- 8 pool to +7 +- 5.7 and pass, though neither would alone. A confirmation
// at or below zero fails however strong the gate was, and a zero error is refused because it would
// divide by zero.
bool confirm_passed(const MatchSummary& gate, const MatchSummary& confirm) {
  auto usable = [](const MatchSummary& m) { return played(m) && m.elo_error > 0; };
  if (!usable(gate) || !usable(confirm) || confirm.elo <= 0) return false;
  // The errors are 95% half-widths; their squares stand in for variances.
  double wg = 1 / (gate.elo_error * gate.elo_error), wc = 1 / (confirm.elo_error * confirm.elo_error);
  double elo = (gate.elo * wg + confirm.elo * wc) / (wg + wc);
  return elo - 1 / std::sqrt(wg + wc) > 0;
}

namespace {

// State of one run: a reference to the configuration, which must outlive this object, the deadline
// in platform::now_seconds() terms (0 for none), and the number of the best network. Only best is
// saved between runs, by write_state; everything else is worked out from the files of the
// generations.
struct Loop {
  const LoopConfig& cfg;
  double deadline = 0;
  int best = 0;

  explicit Loop(const LoopConfig& c) : cfg(c) {}

  std::string gen_dir(int g) const {
    char name[32];
    snprintf(name, sizeof(name), "/gen-%03d", g);
    return cfg.dir + name;
  }
  std::string net_path(int g) const {
    char name[32];
    snprintf(name, sizeof(name), "/nets/gen-%03d.nn", g);
    return cfg.dir + name;
  }

  // Writes to the console and appends to loop.log, opening the file for each message so the log is
  // current even if the process is killed. Text beyond 1023 characters is cut.
  void say(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    char when[32];
    std::time_t now = std::time(nullptr);
    std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    printf("[loop %s] %s\n", when, text);
    fflush(stdout);
    if (FILE* f = fopen((cfg.dir + "/loop.log").c_str(), "a")) {
      fprintf(f, "[loop %s] %s\n", when, text);
      fclose(f);
    }
  }

  // Covers both a signal and the deadline. Callers that must tell them apart ask
  // platform::stop_signal_received() again, as run_loop does for its exit status.
  bool stopping() const {
    return platform::stop_signal_received() || (deadline > 0 && platform::now_seconds() >= deadline);
  }

  static bool exists(const std::string& p) {
    std::error_code ec;
    return fs::exists(p, ec);
  }

  // A small text file written whole.
  static bool write_text(const std::string& path, const std::string& text) {
    WholeFile out;
    if (!out.open(path.c_str())) return false;
    bool ok = fwrite(text.data(), 1, text.size(), out.file()) == text.size();
    return ok && out.commit();
  }

  static std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  bool read_state() {
    std::string text = read_text(cfg.dir + "/loop.state");
    best = 0;
    // A missing or empty file means no network has been promoted yet, so the loop goes on with
    // network 0.
    if (text.empty()) return true;
    if (sscanf(text.c_str(), "best %d", &best) != 1 || best < 0 || !exists(net_path(best))) {
      fprintf(stderr, "%s/loop.state is damaged or names a missing network\n", cfg.dir.c_str());
      return false;
    }
    return true;
  }

  bool write_state() { return write_text(cfg.dir + "/loop.state", "best " + std::to_string(best) + "\n"); }

  bool copy_whole(const std::string& from, const std::string& to) {
    return copy_file_whole(from.c_str(), to.c_str());
  }

  // The first network: a file, or the engine's built-in one written out.
  bool prepare_start() {
    std::error_code ec;
    fs::create_directories(cfg.dir + "/nets", ec);
    // An existing gen-000 is kept even if the configuration now names another start network, so
    // every later comparison with the first network keeps its meaning.
    if (exists(net_path(0))) return true;
    if (cfg.start_net == "embedded") {
      WholeFile out;
      if (!out.open(net_path(0).c_str())) return false;
      size_t n = embedded_network_size();
      bool ok = fwrite(embedded_network_data(), 1, n, out.file()) == n;
      return ok && out.commit();
    }
    return copy_whole(cfg.start_net, net_path(0));
  }

  // Runs a match and waits for it; the summary lands in json_path only
  // when the match ran to its end. Returns 0 done, 3 stopped, 1 failed.
  int run_match(const std::string& dir, const std::string& name, const std::string& a_net, const std::string& b_net,
                int games, bool sprt, uint64_t seed, std::string& json_path) {
    json_path = dir + "/" + name + ".json";
    // The summary gets this name only after a complete match, so its presence lets a resumed
    // generation reuse the result without playing again.
    if (exists(json_path)) return 0;
    std::string log = dir + "/" + name + ".log", pgn = dir + "/" + name + ".pgn";
    std::string pid_file = dir + "/" + name + ".pid";
    std::error_code ec;
    // A match that a killed loop left running is stopped first; its
    // summary would land under a name of its own, so it cannot be taken
    // for this one.
    {
      long long old = 0;
      std::string text = read_text(pid_file);
      // The process must still have the match script on its command line; the system may have
      // given the old number to an unrelated process, which must not be stopped. After the request
      // the loop waits up to about ten seconds, 100 steps of 100 ms.
      if (sscanf(text.c_str(), "%lld", &old) == 1 && old > 0 &&
          platform::process_command_line(old).find(cfg.match_script) != std::string::npos) {
        say("stopping the %s match a stopped loop left running (process %lld)", name.c_str(), old);
        platform::terminate_group(old);
        for (int i = 0; i < 100 && platform::process_alive(old); ++i) platform::sleep_ms(100);
      }
    }
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (e.path().filename().string().rfind(name + ".json.part", 0) == 0) fs::remove(e.path(), ec);
    std::string tmp = json_path + ".part" + std::to_string(platform::current_process_id());
    // Both sides run the same engine binary and differ only in the network option, so the result
    // measures the networks alone.
    std::string a_engine = "cmd=" + cfg.engine, a_opt = "option.NN_File=" + a_net;
    std::string b_opt = "option.NN_File=" + b_net;
    std::string nodes = std::to_string(cfg.gate_nodes), count = std::to_string(games);
    const char* limit_switch = cfg.gate_tc.empty() ? "--nodes" : "--tc";
    const std::string& limit = cfg.gate_tc.empty() ? nodes : cfg.gate_tc;
    std::string host_limit = cfg.gate_tc.empty() ? nodes : "tc=" + cfg.gate_tc;
    std::string conc = std::to_string(std::max(1, cfg.workers)), seed_text = std::to_string(seed);
    char e0[32], e1[32];
    snprintf(e0, sizeof(e0), "elo0=%g", cfg.elo0);
    snprintf(e1, sizeof(e1), "elo1=%g", cfg.elo1);
    // The array holds bare pointers into the strings above, so those strings must stay alive and
    // unchanged until the process has been started.
    std::vector<const char*> argv = {cfg.node.c_str(), cfg.match_script.c_str(),
                                     "--engine", a_engine.c_str(), "name=candidate", a_opt.c_str(),
                                     "--engine", a_engine.c_str(), "name=best", b_opt.c_str(),
                                     "--each", "option.Hash=16", "option.Threads=1", "option.Ponder=false",
                                     limit_switch, limit.c_str(), "--games", count.c_str(), "--concurrency", conc.c_str(),
                                     "--openings", cfg.openings.c_str(), "--seed", seed_text.c_str(),
                                     "--pgn", pgn.c_str(), "--json", tmp.c_str()};
    if (sprt) {
      argv.push_back("--sprt");
      argv.push_back(e0);
      argv.push_back(e1);
    }
    // The argument list must end with a null pointer, which is why the SPRT switches are appended
    // before it.
    argv.push_back(nullptr);
    int64_t pid = -1;
    if (!cfg.hosts.empty()) {
      // The games shared out over the machines; no SPRT across separate runs.
      std::string script = cfg.scripts + "/hosts_match.sh";
      std::vector<const char*> hv = {"/bin/sh", script.c_str(), cfg.hosts.c_str(), tmp.c_str(), cfg.engine.c_str(),
                                     a_net.c_str(), b_net.c_str(), host_limit.c_str(), count.c_str(), seed_text.c_str(),
                                     nullptr};
      pid = platform::spawn_logged("/bin/sh", hv.data(), log.c_str());
    } else {
      pid = platform::spawn_logged(cfg.node.c_str(), argv.data(), log.c_str());
    }
    if (pid <= 0) {
      say("cannot start the match runner (%s %s)", cfg.node.c_str(), cfg.match_script.c_str());
      return 1;
    }
    // Recorded so that a later run can find this match if the loop is killed while waiting;
    // removed again once the child has ended.
    write_text(pid_file, std::to_string(pid) + "\n");
    int code = wait_for(pid, name, log);
    fs::remove(pid_file, ec);
    if (code < 0) {
      fs::remove(tmp, ec);
      return 3;
    }
    // A zero status without a summary file counts as a failure too.
    if (code != 0 || !exists(tmp)) {
      say("the %s match failed (status %d); see %s", name.c_str(), code, log.c_str());
      return 1;
    }
    // The rename comes last and makes the match count as done.
    fs::rename(tmp, json_path, ec);
    return ec ? 1 : 0;
  }

  // Waits for a child, stopping its process group when the loop is asked
  // to stop; every minute the newest progress line of its log is shown.
  // Returns its exit status, or -1 when it was stopped.
  int wait_for(int64_t pid, const std::string& name, const std::string& log) {
    int code = 0;
    double last = platform::now_seconds();
    bool stopped = false;
    while (!platform::child_finished(pid, &code)) {
      platform::sleep_ms(250);
      // Termination is requested once, but polling goes on until the child has really ended, so no
      // match or self-play run started here is still writing when the caller cleans up.
      if (!stopped && stopping()) {
        stopped = true;
        platform::terminate_group(pid);
      }
      if (platform::now_seconds() - last >= 60) {
        last = platform::now_seconds();
        std::string text = read_text(log);
        size_t p = text.rfind("Games ");
        if (p == std::string::npos) p = text.rfind("games ");
        // If the last line has no line end yet, find returns npos and the length becomes huge;
        // substr then simply takes the rest of the text.
        if (p != std::string::npos) say("%s: %s", name.c_str(), text.substr(p, text.find('\n', p) - p).c_str());
      }
    }
    return stopped ? -1 : code;
  }

  // A sliding window over the newest generations: with generations_kept 3, generation 7 trains on
  // 7, 6 and 5, and generation 2 on 2 and 1. The current generation's own data is part of it, so
  // self-play has to be finished first. Extra data is added whatever the window.
  std::vector<std::string> training_data(int g) const {
    std::vector<std::string> data;
    for (int k = 0; k < std::max(1, cfg.generations_kept) && g - k >= 1; ++k) {
      std::string d = gen_dir(g - k) + "/data";
      if (exists(d)) data.push_back(d);
    }
    for (const std::string& e : cfg.extra_data) data.push_back(e);
    return data;
  }

  // Builds the table afresh from every row.tsv instead of appending, so repeating it after an
  // interruption cannot duplicate a generation.
  void rewrite_table() {
    std::string table = std::string(GENERATION_HEADER) + "\n";
    std::string points;
    for (int g = 1;; ++g) {
      std::string row = read_text(gen_dir(g) + "/row.tsv");
      if (row.empty()) {
        // A generation folder without a row is undecided and is skipped; the first number without
        // a folder ends the scan.
        if (!exists(gen_dir(g))) break;
        continue;
      }
      // Rows decided before the loop confirmed its passes lack the last
      // five columns.
      if (std::count(row.begin(), row.end(), '\t') == 12 && row.back() == '\n')
        row.insert(row.size() - 1, "\t-\t-\t-\t-\t-");
      table += row;
      // Columns 1, 8, 9, 12 for the picture: generation, gate Elo and its
      // error, Elo against the first network.
      std::vector<std::string> cols;
      std::stringstream ss(row);
      std::string c;
      while (std::getline(ss, c, '\t')) cols.push_back(c);
      // Column numbers in the plot script refer to these five fields, not to the table: 2 and 3
      // are the gate result, 4 and 5 the result against the first network.
      if (cols.size() >= 13) points += cols[0] + " " + cols[7] + " " + cols[8] + " " + cols[11] + " " + cols[12] + "\n";
    }
    write_text(cfg.dir + "/generations.tsv", table);
    // The picture is optional: the table is already written, and gnuplot's exit status is not
    // examined.
    if (points.empty() || !platform::program_available("gnuplot")) return;
    write_text(cfg.dir + "/generations.dat", points);
    std::string script =
        "set terminal png size 900,540\n"
        "set output '" + cfg.dir + "/generations.png'\n"
        "set title 'Networks by generation (gate at " + gate_limit_text() + ")'\n"
        "set xlabel 'generation'\nset ylabel 'Elo'\nset grid\nset key top left\n"
        "set datafile missing '-'\n"
        "plot '" + cfg.dir + "/generations.dat' using 1:4:5 with yerrorlines title 'best vs the first network', "
        "'' using 1:2:3 with yerrorbars title 'candidate vs the best (gate)'\n";
    write_text(cfg.dir + "/generations.gp", script);
    std::string gp = cfg.dir + "/generations.gp";
    const char* argv[] = {"gnuplot", gp.c_str(), nullptr};
    int64_t pid = platform::spawn_logged("gnuplot", argv, (cfg.dir + "/gnuplot.log").c_str());
    int code = 0;
    if (pid > 0)
      while (!platform::child_finished(pid, &code)) platform::sleep_ms(50);
  }

  // One generation, from wherever an earlier run left it. 0: decided, 3:
  // stopped, 1: failed.
  int generation(int g) {
    std::string gdir = gen_dir(g);
    std::error_code ec;
    fs::create_directories(gdir, ec);
    // The network this generation learns from and plays its gate against
    // is fixed when the generation starts (recipe.txt), so a resumed
    // generation goes on with the same one even after it became the best.
    int teacher = best;
    {
      std::string text = read_text(gdir + "/recipe.txt");
      size_t p = text.find("best_before ");
      int before = -1;
      // The recorded teacher is used only if its line parses and its network file exists;
      // otherwise the present best is written down as the teacher.
      if (p != std::string::npos && sscanf(text.c_str() + p, "best_before %d", &before) == 1 && before >= 0 &&
          exists(net_path(before)))
        teacher = before;
      else if (!write_text(gdir + "/recipe.txt", recipe(g, teacher)))
        return 1;
    }
    std::string best_net = net_path(teacher);

    // Self-play with the best network.
    if (!exists(gdir + "/datagen.done")) {
      say("generation %d: self-play with gen-%03d, %" PRIu64 " nodes per move, %lld positions, %d workers", g, teacher,
          cfg.nodes, static_cast<long long>(cfg.positions), cfg.workers);
      if (!cfg.hosts.empty()) {
        std::string script = cfg.scripts + "/hosts_datagen.sh", data = gdir + "/data";
        // Adding the generation number gives each generation its own self-play games, while a
        // repeated run of the same generation keeps its seed.
        std::string seed = std::to_string(cfg.seed + static_cast<uint64_t>(g));
        std::string positions = std::to_string(cfg.positions), nodes = std::to_string(cfg.nodes);
        std::string log = gdir + "/datagen.log";
        std::vector<const char*> hv = {"/bin/sh", script.c_str(), cfg.hosts.c_str(), data.c_str(), seed.c_str(),
                                       positions.c_str(), nodes.c_str(), best_net.c_str(), cfg.train_binary.c_str(),
                                       nullptr};
        int64_t pid = platform::spawn_logged("/bin/sh", hv.data(), log.c_str());
        if (pid <= 0) return 1;
        int code = wait_for(pid, "self-play", log);
        // Also returns when a stop arrived just as the script finished. The marker is then not
        // written, and the step runs again on resumption.
        if (code < 0 || stopping()) return 3;
        if (code != 0) {
          say("generation %d: self-play on the machines of %s failed (status %d); see %s", g, cfg.hosts.c_str(), code,
              log.c_str());
          return 1;
        }
        write_text(gdir + "/datagen.done", "");
      }
    }
    // Self-play inside this process. With a hosts file the marker has normally been written above
    // and this part is passed over.
    if (!exists(gdir + "/datagen.done")) {
      DatagenConfig d;
      d.out_dir = gdir + "/data";
      d.workers = cfg.workers;
      d.nodes = cfg.nodes;
      d.seed = cfg.seed + static_cast<uint64_t>(g);
      d.positions = cfg.positions;
      d.deadline = deadline;
      d.net = best_net;
      d.hash_mb = cfg.hash_mb;
      d.opening_score = cfg.opening_score;
      d.random_plies = cfg.random_plies;
      d.progress_seconds = 60;
      int rc = run_datagen(d);
      if (rc == 3 || stopping()) return 3;
      if (rc != 0) return 1;
      write_text(gdir + "/datagen.done", "");
    }
    // Counted from the data folder, so the row gets its number of positions even when self-play
    // finished in an earlier run.
    ShardState made = sum_folder_states(gdir + "/data");

    // Training.
    TrainResult tr;
    if (!exists(gdir + "/train.done")) {
      TrainConfig t;
      t.data = training_data(g);
      t.out_dir = gdir + "/ckpt";
      t.epochs = cfg.epochs;
      t.threads = std::max(1, cfg.workers);
      t.lambda = cfg.lambda;
      t.lr = cfg.lr;
      t.lr_decay = cfg.lr_decay;
      t.batch = cfg.batch;
      t.hidden = cfg.hidden;
      t.seed = static_cast<uint64_t>(g);
      t.filter.min_ply = cfg.min_ply;
      t.filter.hard_copies = cfg.hard_copies;
      t.filter.td_moves = cfg.td_moves;
      t.filter.td_weight = cfg.td_weight;
      t.deadline = deadline;
      t.quiet = true;
      if (!cfg.from_scratch) t.init_network = best_net;
      // The recipe as this run trains with it (a loop may be restarted with
      // other switches between the steps).
      write_text(gdir + "/recipe.txt", recipe(g, teacher));
      std::string list;
      for (const std::string& s : t.data) list += " " + s;
      say("generation %d: training %d epochs%s on%s", g, cfg.epochs,
          cfg.from_scratch ? " from scratch" : " from the best network's weights", list.c_str());
      int rc = run_training(t, &tr);
      if (rc == 3 || stopping()) return 3;
      if (rc != 0) return 1;
      char losses[128];
      snprintf(losses, sizeof(losses), "%.9f %.9f %d\n", tr.train_loss, tr.best_validation_loss, tr.best_epoch);
      // Keeps the losses as the content of the marker, since a resumed generation skips training
      // but still has to fill in its row.
      write_text(gdir + "/train.done", losses);
    }
    {
      // Read back after fresh training as well, so a row shows the same rounded figures whether or
      // not the generation was interrupted.
      std::string text = read_text(gdir + "/train.done");
      double tl = 0, vl = 0;
      int be = 0;
      if (sscanf(text.c_str(), "%lf %lf %d", &tl, &vl, &be) == 3) {
        tr.train_loss = tl;
        tr.best_validation_loss = vl;
        tr.best_epoch = be;
      }
    }

    // Export of the epoch with the lowest validation loss, or of the last.
    std::string candidate = gdir + "/candidate.nn";
    if (!exists(candidate)) {
      ExportConfig ex;
      ex.checkpoint = best_checkpoint_path(gdir + "/ckpt");
      // The latest checkpoint also stands in when no best one was saved.
      if (cfg.export_last || !exists(ex.checkpoint)) ex.checkpoint = latest_checkpoint_path(gdir + "/ckpt");
      ex.out = candidate;
      // Gives each generation's file its own id: generation 12 writes 712.
      ex.net_id = static_cast<int16_t>(700 + g);
      ex.threads = std::max(1, cfg.workers);
      if (run_export(ex) != 0) return 1;
    }

    // Gate against the best network at fixed nodes or a time control.
    std::string gate_json;
    // Games split over several machines come from separate runs, so the gate then has a fixed
    // length and is judged by its error interval.
    bool sprt = cfg.gate_sprt && cfg.hosts.empty();
    if (!exists(gdir + "/gate.json"))
      say("generation %d: gate match against gen-%03d, %s, %s %d games%s", g, teacher, gate_limit_text().c_str(),
          sprt ? "SPRT up to" : "fixed", cfg.gate_games,
          cfg.hosts.empty() ? "" : " over the machines of the hosts file");
    // Gate, confirmation and anchor seeds start at different thousands: generation 12 uses 7012,
    // 8012 and 9012. They depend only on g, so a match that must be replayed uses the same seed.
    int rc = run_match(gdir, "gate", candidate, best_net, cfg.gate_games, sprt, 7000 + g, gate_json);
    if (rc != 0) return rc;
    MatchSummary gate;
    if (!parse_match_summary(read_text(gate_json), gate)) {
      say("generation %d: cannot read %s", g, gate_json.c_str());
      return 1;
    }
    bool passed = gate_passed(gate, sprt);

    // A pass is played again on other openings before it counts; so is a
    // gate that ended undecided with the candidate ahead, which the two
    // matches together may clear.
    MatchSummary confirm;
    bool have_confirm = false;
    // With confirm_games at 0 the gate alone decides.
    if (gate_worth_confirming(gate, sprt) && cfg.confirm_games > 0) {
      std::string confirm_json;
      if (!exists(gdir + "/confirm.json"))
        say("generation %d: gate %s (%+.1f +- %.1f); confirming it on other openings, %d games", g,
            passed ? "passed" : "undecided, the candidate ahead", gate.elo, gate.elo_error, cfg.confirm_games);
      // Played at fixed length without SPRT, because confirm_passed needs an Elo and an error from
      // the full number of games.
      rc = run_match(gdir, "confirm", candidate, best_net, cfg.confirm_games, false, 8000 + g, confirm_json);
      if (rc != 0) return rc;
      if (!parse_match_summary(read_text(confirm_json), confirm)) {
        say("generation %d: cannot read %s", g, confirm_json.c_str());
        return 1;
      }
      have_confirm = true;
      // Replaces the gate's verdict in both directions: a passed gate can still be rejected, and
      // an undecided one can be accepted.
      passed = confirm_passed(gate, confirm);
    }

    GenerationRow row;
    row.generation = g;
    row.positions = made.positions;
    row.train_loss = tr.train_loss;
    row.validation_loss = tr.best_validation_loss;
    row.wins = gate.wins;
    row.draws = gate.draws;
    row.losses = gate.losses;
    row.elo = gate.elo;
    row.elo_error = gate.elo_error;
    row.have_confirm = have_confirm;
    row.confirm = confirm;
    row.passed = passed;
    if (passed) {
      // The network has to be in place before loop.state names it, because read_state refuses a
      // state whose network is missing. An interruption between the two steps leaves the old best
      // valid.
      if (!copy_whole(candidate, net_path(g))) return 1;
      best = g;
      if (!write_state()) return 1;
    }
    row.best_after = best;
    // Measures progress against network 0 only when the best has changed. An unreadable summary
    // here leaves dashes in the row instead of failing the generation, whose decision is already
    // made.
    if (passed && cfg.anchor_games > 0 && best != 0) {
      std::string anchor_json;
      rc = run_match(gdir, "anchor", net_path(best), net_path(0), cfg.anchor_games, false, 9000 + g, anchor_json);
      if (rc != 0) return rc;
      MatchSummary anchor;
      if (parse_match_summary(read_text(anchor_json), anchor)) {
        row.have_anchor = true;
        row.anchor_elo = anchor.elo;
        row.anchor_error = anchor.elo_error;
      }
    }
    // Written after the promotion and all matches: run_loop looks for this file to find where to
    // resume, so writing it earlier would skip whatever was still outstanding.
    write_text(gdir + "/row.tsv", generation_row_text(row) + "\n");
    rewrite_table();
    char confirmed[96] = "";
    if (have_confirm)
      snprintf(confirmed, sizeof(confirmed), "; confirmation W/D/L %d/%d/%d, Elo %+.1f +- %.1f", confirm.wins,
               confirm.draws, confirm.losses, confirm.elo, confirm.elo_error);
    // The temporary string behind the SPRT text lives until the end of this full expression, so
    // its c_str() stays valid throughout the call.
    say("generation %d: gate W/D/L %d/%d/%d, Elo %+.1f +- %.1f%s%s: %s; best is gen-%03d", g, gate.wins, gate.draws,
        gate.losses, gate.elo, gate.elo_error, gate.sprt.empty() ? "" : (", SPRT " + gate.sprt).c_str(), confirmed,
        passed ? "passed" : "not passed", best);
    return 0;
  }

  // How the gate's games are limited, for the log and the picture.
  std::string gate_limit_text() const {
    return cfg.gate_tc.empty() ? std::to_string(cfg.gate_nodes) + " nodes per move" : cfg.gate_tc;
  }

  // Records the settings of a generation. generation() reads back only the best_before line, so
  // that line must keep its form; the rest is for the reader.
  std::string recipe(int g, int teacher) const {
    char text[1024];
    snprintf(text, sizeof(text),
             "generation %d\nbest_before %d\nnodes %" PRIu64 "\npositions %lld\nseed %" PRIu64 "\n"
             "opening_score %d\nrandom_plies %d\nfrom %s\n"
             "generations_kept %d\nepochs %d\nlambda %g\nlr %g\nlr_decay %g\nmin_ply %d\nhard_copies %d\n"
             "td_moves %d\ntd_weight %g\nexport %s\n"
             "gate_nodes %" PRIu64 "\ngate_games %d\ngate %s %g %g\nconfirm_games %d\n",
             g, teacher, cfg.nodes, static_cast<long long>(cfg.positions), cfg.seed + static_cast<uint64_t>(g),
             cfg.opening_score, cfg.random_plies,
             cfg.from_scratch ? "scratch" : "best", cfg.generations_kept, cfg.epochs, cfg.lambda, cfg.lr,
             cfg.lr_decay, cfg.min_ply, cfg.hard_copies, cfg.td_moves, cfg.td_weight,
             cfg.export_last ? "last" : "best", cfg.gate_nodes, cfg.gate_games,
             cfg.gate_sprt ? "sprt" : "fixed", cfg.elo0, cfg.elo1, cfg.confirm_games);
    std::string out = text;
    // Texts of arbitrary length are appended to the string, outside the fixed buffer, so they
    // cannot be cut off.
    if (!cfg.gate_tc.empty()) out += "gate_tc " + cfg.gate_tc + "\n";
    for (const std::string& e : cfg.extra_data) out += "extra_data " + e + "\n";
    return out;
  }
};

}  // namespace

// Returns 0 after reaching the deadline or the generation limit, 3 after a signal and 1 after a
// failure. The lock is taken before any state is read or written and released on each later
// return, so two loops cannot change the same folder at once.
int run_loop(const LoopConfig& cfg) {
  std::error_code ec;
  fs::create_directories(cfg.dir, ec);
  if (!fs::is_directory(cfg.dir, ec)) {
    fprintf(stderr, "loop: cannot create %s\n", cfg.dir.c_str());
    return 1;
  }
  bool busy = false;
  int lock = platform::lock_file((cfg.dir + "/loop.lock").c_str(), &busy);
  if (lock < 0) {
    fprintf(stderr, busy ? "loop: another loop runs in %s\n" : "loop: cannot create %s/loop.lock\n", cfg.dir.c_str());
    return 1;
  }
  platform::write_locked_file(lock, (std::to_string(platform::current_process_id()) + "\n").c_str());
  // Looks for everything the matches need at the start, rather than failing after hours of
  // self-play and training.
  for (const std::string* p : {&cfg.engine, &cfg.match_script, &cfg.openings})
    if (!fs::is_regular_file(*p, ec)) {
      fprintf(stderr, "loop: %s not found\n", p->c_str());
      platform::unlock_file(lock);
      return 1;
    }
  if (!cfg.hosts.empty())
    for (const std::string& p : {cfg.hosts, cfg.scripts + "/hosts_datagen.sh", cfg.scripts + "/hosts_match.sh"})
      if (!fs::is_regular_file(p, ec)) {
        fprintf(stderr, "loop: %s not found\n", p.c_str());
        platform::unlock_file(lock);
        return 1;
      }
  if (!platform::program_available(cfg.node.c_str())) {
    fprintf(stderr, "loop: %s (Node.js, for the gate matches) not found\n", cfg.node.c_str());
    platform::unlock_file(lock);
    return 1;
  }
  platform::catch_stop_signals();
  Loop loop(cfg);
  // Zero or negative hours leave the deadline at 0, which means no limit; 1.5 hours sets it 5400
  // seconds ahead.
  if (cfg.hours > 0) loop.deadline = platform::now_seconds() + cfg.hours * 3600;
  // The start network must exist first, since read_state may find that the best is network 0 and
  // checks for its file.
  if (!loop.prepare_start() || !loop.read_state()) {
    fprintf(stderr, "loop: cannot set up %s\n", cfg.dir.c_str());
    platform::unlock_file(lock);
    return 1;
  }
  // Brings the table up to date in case an earlier run ended between writing a row and rebuilding
  // the table.
  loop.rewrite_table();
  // Resumes at the first generation without a row, which may already have finished some of its
  // steps.
  int g = 1;
  while (fs::exists(loop.gen_dir(g) + "/row.tsv", ec)) ++g;
  loop.say("starting at generation %d; best network gen-%03d (%s)", g, loop.best, loop.net_path(loop.best).c_str());
  int decided = 0, status = 0;
  for (;; ++g) {
    if (loop.stopping()) {
      status = platform::stop_signal_received() ? 3 : 0;
      break;
    }
    // Counts generations decided in this run, not in total: with a limit of 2, a loop resuming at
    // generation 5 ends after 6.
    if (cfg.max_generations > 0 && decided >= cfg.max_generations) break;
    int rc = loop.generation(g);
    if (rc == 3) {
      // generation() returns 3 for the deadline as well as for a signal; only the signal yields a
      // non-zero exit status.
      status = platform::stop_signal_received() ? 3 : 0;
      break;
    }
    if (rc != 0) {
      status = 1;
      break;
    }
    ++decided;
  }
  loop.say(status == 0 ? "stopped as asked; best network gen-%03d: the same command continues"
           : status == 3 ? "stopped by a signal; best network gen-%03d: the same command continues"
                         : "stopped by a failure; best network gen-%03d",
           loop.best);
  platform::unlock_file(lock);
  return status;
}
