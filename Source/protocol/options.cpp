#include "protocol/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/output.h"
#include "core/search_control.h"
#include "core/settings.h"
#include "eval/network.h"
#include "search/time.h"
#include "search/tt.h"
#include "tablebase/tbfiles.h"
#include "tools/tool_io.h"

static long long clamp_value(const char* value, long long lo, long long hi) {
  long long v = atoll(value);
  return v < lo ? lo : (v > hi ? hi : v);
}

static bool check_value(const char* value) { return strstr(value, "true") != nullptr; }

// Echo a numeric option, then give back its clamped value.
static long long spin(const char* name, const char* value, long long lo, long long hi) {
  long long v = clamp_value(value, lo, hi);
  OutputLinef("info string %s set to %d", name, static_cast<int>(v));
  return v;
}

static bool check(const char* name, const char* value) {
  bool v = check_value(value);
  OutputLinef("info string %s set to %d", name, v ? 1 : 0);
  return v;
}

static void text_option(const char* name, char* field, int size, const char* value) {
  copy_field(field, size, value);
  OutputLinef("info string %s set to '%s'", name, field);
}

// The option names in the order the handler tries them. Interfaces spell
// them as they please ("MultiPv", "hash"): names match without regard to
// case, and the echo shows this spelling.
static const char* const OPTION_NAMES[] = {
    "ConfigFilePath", "Hash",          "Threads",        "MoveOverhead",    "Ponder",         "Contempt",
    "Selectivity",    "MultiPV",       "NN_File",        "Use_NN_eval",     "OwnBook",        "OwnBook_File",
    "OwnBook2_File",  "OwnBook_Variety", "OwnBook_Depth", "OwnBook2_Depth", "Log",            "Clear Hash",
    "SyzygyPath",     "SyzygyProbeDepth6", "UCI_LimitStrength", "UCI_Elo", "UCI_Chess960",
};

static bool same_name(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
    char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

const char* canonical_option_name(const char* name) {
  if (!name) return nullptr;
  for (const char* known : OPTION_NAMES)
    if (same_name(name, known)) return known;
  return nullptr;
}

// A new evaluation makes the stored scores of the old one wrong: the table
// starts afresh, as for a new game.
static void clear_tables_for_new_evaluation() {
  tt_clear();
  control.tt_generation = 0;
}

void SetOption(const char* given_name, const char* value) {
  if (!value) value = "";
  const char* name = canonical_option_name(given_name);
  if (!name) {
    OutputLinef("info string unknown option %s", given_name ? given_name : "");
    return;
  }
  EngineOptions& o = options;
  bool busy = load_state() != 0;
  if (!strcmp(name, "ConfigFilePath")) {
    if (busy) return;
    text_option(name, o.ConfigFilePath, sizeof(o.ConfigFilePath), value);
    ReadOptionsFile();
  } else if (!strcmp(name, "Hash")) {
    if (busy) return;
    o.Hash = static_cast<int32_t>(spin(name, value, 0, 32768));
    // A size the system refuses keeps the table in use (tt_allocate says so
    // and sets Hash back to its size).
    tt_allocate();
  } else if (!strcmp(name, "Threads")) {
    if (busy) return;
    o.Threads = static_cast<int16_t>(spin(name, value, 1, 160));
  } else if (!strcmp(name, "MoveOverhead")) {
    o.MoveOverhead = static_cast<int16_t>(spin(name, value, 0, 5000));
  } else if (!strcmp(name, "Ponder")) {
    o.Ponder = check(name, value);
  } else if (!strcmp(name, "Contempt")) {
    o.Contempt = static_cast<int16_t>(spin(name, value, -150, 150));
  } else if (!strcmp(name, "Selectivity")) {
    o.Selectivity = static_cast<int16_t>(spin(name, value, 0, 200));
  } else if (!strcmp(name, "MultiPV")) {
    o.MultiPV = static_cast<uint8_t>(spin(name, value, 1, 255));
  } else if (!strcmp(name, "NN_File")) {
    text_option(name, o.NN_File, sizeof(o.NN_File), value);
    // Before start-up has loaded the first network (an options file read
    // at start), only the name is stored.
    if (network_loaded() && load_network()) clear_tables_for_new_evaluation();
  } else if (!strcmp(name, "Use_NN_eval")) {
    uint8_t before = o.Use_NN_eval;
    o.Use_NN_eval = check(name, value);
    if (o.Use_NN_eval != before && network_loaded()) clear_tables_for_new_evaluation();
  } else if (!strcmp(name, "OwnBook")) {
    o.OwnBook = check(name, value);
  } else if (!strcmp(name, "OwnBook_File")) {
    text_option(name, o.OwnBook_File, sizeof(o.OwnBook_File), value);
  } else if (!strcmp(name, "OwnBook2_File")) {
    text_option(name, o.OwnBook2_File, sizeof(o.OwnBook2_File), value);
  } else if (!strcmp(name, "OwnBook_Variety")) {
    o.OwnBook_Variety = static_cast<uint8_t>(spin(name, value, 0, 100));
  } else if (!strcmp(name, "OwnBook_Depth")) {
    o.OwnBook_Depth = static_cast<uint8_t>(spin(name, value, 0, 60));
  } else if (!strcmp(name, "OwnBook2_Depth")) {
    o.OwnBook2_Depth = static_cast<uint8_t>(spin(name, value, 0, 60));
  } else if (!strcmp(name, "Log")) {
    o.Log = check(name, value);
    if (o.Log && !log_is_open()) open_log();
  } else if (!strcmp(name, "Clear Hash")) {
    if (busy) return;
    tt_clear();
    OutputLine("info string Hash table cleared");
  } else if (!strcmp(name, "SyzygyPath")) {
    tb_set_path(value);
    OutputLinef("info string %s set to '%s'", name, o.SyzygyPath);
    // The search maps and reads the tables: while one runs, the new path
    // takes effect once it has ended.
    if (busy)
      tb_request_init();
    else
      tb_init();
  } else if (!strcmp(name, "SyzygyProbeDepth6")) {
    o.SyzygyProbeDepth6 = static_cast<int8_t>(spin(name, value, -5, 100));
    o.syzygy_probe_depth7 = static_cast<int8_t>(o.SyzygyProbeDepth6 + 3);
  } else if (!strcmp(name, "UCI_LimitStrength")) {
    o.UCI_LimitStrength = check(name, value);
  } else if (!strcmp(name, "UCI_Elo")) {
    o.UCI_Elo = static_cast<int16_t>(spin(name, value, UCI_ELO_MIN, uci_elo_max()));
  } else if (!strcmp(name, "UCI_Chess960")) {
    o.UCI_Chess960 = check(name, value);
  }
}

// Depth of nested options files: a file that names itself (or a cycle of
// files) through ConfigFilePath would otherwise recurse without end.
static int options_file_depth = 0;
static constexpr uint64_t OPTIONS_FILE_LIMIT = 1 << 20;

void ReadOptionsFile() {
  if (options_file_depth >= 8) return;
  char path[PATH_FIELD + 1];
  copy_field(path, sizeof(path), options.ConfigFilePath);
  // On the heap: the reader's buffer is large and files may nest.
  auto reader = std::make_unique<LineReader>();
  LineReader& in = *reader;
  if (!in.open(path)) return;
  // An options file is a few lines; anything larger is not one.
  in.limit_bytes(OPTIONS_FILE_LIMIT);
  ++options_file_depth;
  OutputLinef("info string loading parameters from %s", path);
  char line[256];
  while (in.next()) {
    copy_field(line, sizeof(line), in.line.c_str());
    if (strlen(line) < 3) continue;
    char* hash = strchr(line, '#');
    if (hash) *hash = 0;
    char* eq = strchr(line, '=');
    if (!eq) continue;
    char* name_end = eq;
    while (name_end > line && name_end[-1] == ' ') --name_end;
    char* v = eq + 1;
    while (*v == ' ') ++v;
    char name[101];
    char value[201];
    size_t n = static_cast<size_t>(name_end - line);
    if (n > 100) n = 100;
    memcpy(name, line, n);
    name[n] = 0;
    copy_field(value, sizeof(value), v);
    if (name[0]) SetOption(name, value);
  }
  if (in.stopped) OutputLinef("info string %s", in.stop_message(path).c_str());
  in.close();
  --options_file_depth;
  saved_options = options;
}
