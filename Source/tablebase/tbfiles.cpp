#include "tablebase/tbfiles.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "core/output.h"
#include "core/settings.h"
#include "platform/files.h"

int tb_largest = 0;
int tb_wdl_files = 0, tb_dtm_files = 0, tb_dtz_files = 0;

namespace {

// The directory list: the path text split in place, at most one directory
// per two characters.
char path_text[PATH_FIELD + 1];
const char* directories[PATH_FIELD / 2 + 1];
int directory_count = 0;

TBEntry piece_entries[TB_PIECE_CAPACITY];
TBEntry pawn_entries[TB_PAWN_CAPACITY];
int piece_count = 0, pawn_count = 0;

// Material key -> entry, linear probing from key >> 52.
constexpr int HASH_SLOTS = 4096;
struct HashSlot {
  uint64_t key;
  TBEntry* entry;
};
HashSlot table_hash[HASH_SLOTS];

// Serialises the lazy mapping of files; one for the whole process, so that
// re-initialisation never destroys a lock.
std::mutex mapping_mutex;
std::atomic<uint64_t> mapped_files{0};
std::atomic<bool> init_requested{false};

constexpr const char* EXTENSIONS[3] = {".rtbw", ".rtbm", ".rtbz"};
constexpr uint8_t MAGIC[3][4] = {{0x71, 0xE8, 0x23, 0x5D}, {0x4B, 0x50, 0xAC, 0x88}, {0xD7, 0x66, 0x0C, 0xA5}};

// The material key constants: white queens are added, every other count
// is subtracted.
constexpr uint64_t KEY_CONSTANT[2][8] = {
    {0, 0x13f521e6f3f09ffdull, 0x2d047e79d7cfe6e1ull, 0x5523e5d41bb9dcb3ull, 0x67a214603b6ccc07ull,
     0xa3ec1abc71e90863ull, 0, 0},
    {0, 0x5db0f0a8e44dfd19ull, 0x45147ab32cda6bbfull, 0x2a5b36a6d70d041dull, 0x287994bc646bb6bull,
     0x291b1b82db69d6afull, 0, 0},
};

// Opens the file directory/name+extension in the first directory of the
// list that has a readable one; fills path and returns its size, or -1.
// Only regular files count: opening a FIFO would wait for a writer for
// good. With report set, such a file is named in a message.
int64_t tb_open(const char* name, const char* extension, char* path, size_t path_size, bool report = false) {
  for (int i = 0; i < directory_count; ++i) {
    int n = snprintf(path, path_size, "%s/%s%s", directories[i], name, extension);
    if (n < 0 || static_cast<size_t>(n) >= path_size) continue;
    std::error_code ec;
    std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) continue;
    if (!std::filesystem::is_regular_file(status)) {
      if (report) OutputLinef("info string %s is not a regular file, skipped", path);
      continue;
    }
    int64_t size = platform::readable_file_size(path);
    if (size >= 0) return size;
  }
  return -1;
}

void report_incomplete(const char* name, const char* extension) {
  fprintf(stderr, "Incomplete tablebase file %s.%s\n", name, extension + 1);
  printf("info string Incomplete tablebase file %s.%s\n", name, extension + 1);
  fflush(stdout);
}

// Presence of a file of valid size: missing is silent, a wrong size is
// reported as incomplete.
bool file_present(const char* name, const char* extension) {
  char path[PATH_FIELD + 32];
  int64_t size = tb_open(name, extension, path, sizeof(path), true);
  if (size < 0) return false;
  if (size % 64 != 16) {
    report_incomplete(name, extension);
    return false;
  }
  return true;
}

void hash_insert(uint64_t key, TBEntry* entry) {
  int slot = static_cast<int>(key >> 52);
  for (int i = 0; i < HASH_SLOTS; ++i) {
    HashSlot& s = table_hash[(slot + i) % HASH_SLOTS];
    if (!s.entry) {
      s.key = key;
      s.entry = entry;
      return;
    }
  }
}

bool parse_name(const char* name, uint8_t counts[2][8]) {
  memset(counts, 0, 2 * 8);
  int colour = -1;
  for (const char* c = name; *c; ++c) {
    int type;
    switch (*c) {
      case 'K': type = KING; break;
      case 'Q': type = QUEEN; break;
      case 'R': type = ROOK; break;
      case 'B': type = BISHOP; break;
      case 'N': type = KNIGHT; break;
      case 'P': type = PAWN; break;
      case 'v':
        if (colour != 0) return false;
        colour = 1;
        continue;
      default: return false;
    }
    if (type == KING) {
      if (colour == 1 && counts[1][KING]) return false;
      if (colour == -1) colour = 0;
    }
    if (colour < 0) return false;
    counts[colour][type]++;
  }
  return colour == 1 && counts[0][KING] == 1 && counts[1][KING] == 1;
}

void tb_register(const char* name) {
  TableShape shape;
  if (!tb_shape_from_name(name, &shape)) return;
  uint8_t mirrored[2][8];
  memcpy(mirrored[0], shape.counts[1], 8);
  memcpy(mirrored[1], shape.counts[0], 8);
  uint64_t key = tb_material_key(shape.counts);
  uint64_t mirrored_key = tb_material_key(mirrored);
  // A folder may hold both colour orientations of a table (or two folders
  // each one of them): the first one found stands for both.
  if (tb_find(key) || tb_find(mirrored_key)) return;

  TBEntry* e;
  if (shape.has_pawns) {
    if (pawn_count >= TB_PAWN_CAPACITY) return;
    e = &pawn_entries[pawn_count++];
  } else {
    if (piece_count >= TB_PIECE_CAPACITY) return;
    e = &piece_entries[piece_count++];
  }
  ++tb_wdl_files;
  e->shape = shape;
  e->key = key;
  e->mirrored_key = mirrored_key;
  snprintf(e->name, sizeof(e->name), "%s", name);
  e->has_dtm = file_present(name, EXTENSIONS[TB_DTM]);
  e->has_dtz = file_present(name, EXTENSIONS[TB_DTZ]);
  tb_dtm_files += e->has_dtm;
  tb_dtz_files += e->has_dtz;
  if (shape.num > tb_largest) tb_largest = shape.num;
  for (int k = 0; k < 3; ++k) {
    e->data[k] = nullptr;
    e->mapping[k] = platform::FileMapping{nullptr, 0};
    e->ready[k].store(0, std::memory_order_relaxed);
    e->missing[k].store(0, std::memory_order_relaxed);
  }
  hash_insert(key, e);
  if (!shape.symmetric) hash_insert(mirrored_key, e);
}

void tb_release(TBEntry& e) {
  for (int k = 0; k < 3; ++k) {
    if (e.data[k]) free_kind_data(e.data[k]);
    e.data[k] = nullptr;
    platform::unmap_file(&e.mapping[k]);
    e.ready[k].store(0, std::memory_order_relaxed);
    e.missing[k].store(0, std::memory_order_relaxed);
  }
}

// Every name of up to seven pieces: 'K', white pieces, 'v', 'K', black
// pieces, each side's pieces in the order Q R B N P.
constexpr char PIECE_LETTERS[5] = {'Q', 'R', 'B', 'N', 'P'};

void try_name(const char* name) {
  char path[PATH_FIELD + 32];
  int64_t size = tb_open(name, EXTENSIONS[TB_WDL], path, sizeof(path), true);
  if (size < 0) return;
  if (size % 64 != 16) {
    report_incomplete(name, EXTENSIONS[TB_WDL]);
    return;
  }
  tb_register(name);
}

// Appends `count` letters in non-increasing order (from letter index
// `first` on) to name at `at`, then calls done.
template <typename Done>
void letters(char* name, int at, int count, int first, Done done) {
  if (count == 0) {
    name[at] = 0;
    done(at);
    return;
  }
  for (int i = first; i < 5; ++i) {
    name[at] = PIECE_LETTERS[i];
    letters(name, at + 1, count - 1, i, done);
  }
}

void enumerate_tables() {
  // (white pieces, black pieces) besides the kings, in the order tried.
  static constexpr int PATTERNS[11][2] = {{1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {2, 2},
                                          {3, 1}, {4, 0}, {5, 0}, {4, 1}, {3, 2}};
  char name[16];
  for (const auto& pattern : PATTERNS) {
    name[0] = 'K';
    letters(name, 1, pattern[0], 0, [&](int at) {
      name[at] = 'v';
      name[at + 1] = 'K';
      letters(name, at + 2, pattern[1], 0, [&](int) { try_name(name); });
    });
  }
}

void split_path(const char* path) {
  copy_field(path_text, sizeof(path_text), path);
  directory_count = 0;
  char* start = path_text;
  for (char* c = path_text;; ++c) {
    if (*c == ';' || *c == ':' || *c == 0) {
      bool end = *c == 0;
      *c = 0;
      if (*start) directories[directory_count++] = start;
      if (end) break;
      start = c + 1;
    }
  }
}

bool initialised = false;

// Length of the path text that tb_set_path had to cut; 0 when it fitted.
size_t path_cut_from = 0;

}  // namespace

void tb_set_path(const char* path) {
  if (!path) path = "";
  size_t length = strlen(path);
  copy_field(options.SyzygyPath, sizeof(options.SyzygyPath), path);
  path_cut_from = length > strlen(options.SyzygyPath) ? length : 0;
}

bool tb_shape_from_name(const char* name, TableShape* shape) {
  TableShape& s = *shape;
  memset(&s, 0, sizeof(s));
  if (!parse_name(name, s.counts)) return false;
  uint8_t mirrored[2][8];
  memcpy(mirrored[0], s.counts[1], 8);
  memcpy(mirrored[1], s.counts[0], 8);
  int num = 0, unique = 0;
  for (int c = 0; c < 2; ++c)
    for (int t = PAWN; t <= KING; ++t) {
      num += s.counts[c][t];
      unique += s.counts[c][t] == 1;
    }
  if (num > TB_MAX_PIECES) return false;
  s.num = static_cast<uint8_t>(num);
  s.symmetric = tb_material_key(s.counts) == tb_material_key(mirrored);
  int white = s.counts[0][PAWN], black = s.counts[1][PAWN];
  s.has_pawns = white + black > 0;
  if (s.has_pawns) {
    // The leading colour has the fewer pawns (white on equal counts), and
    // a colour without pawns never leads.
    bool white_leads = white > 0 && (black == 0 || white <= black);
    s.leading_white = white_leads;
    s.pawns[0] = static_cast<uint8_t>(white_leads ? white : black);
    s.pawns[1] = static_cast<uint8_t>(white_leads ? black : white);
  } else {
    s.kk_enc = unique == 2;
  }
  return true;
}

uint64_t tb_material_key(const uint8_t counts[2][8]) {
  uint64_t key = uint64_t(counts[WHITE][QUEEN]) * KEY_CONSTANT[WHITE][QUEEN];
  for (int c = 0; c < 2; ++c)
    for (int t = PAWN; t <= QUEEN; ++t)
      if (c != WHITE || t != QUEEN) key -= uint64_t(counts[c][t]) * KEY_CONSTANT[c][t];
  return key;
}

TBEntry* tb_find(uint64_t key) {
  int slot = static_cast<int>(key >> 52);
  for (int i = 0; i < HASH_SLOTS; ++i) {
    const HashSlot& s = table_hash[(slot + i) % HASH_SLOTS];
    if (!s.entry) return nullptr;
    if (s.key == key) return s.entry;
  }
  return nullptr;
}

void tb_init() {
  if (!initialised) init_tb_index_tables();
  if (initialised) {
    for (int i = 0; i < piece_count; ++i) tb_release(piece_entries[i]);
    for (int i = 0; i < pawn_count; ++i) tb_release(pawn_entries[i]);
  }
  initialised = true;
  piece_count = pawn_count = 0;
  tb_wdl_files = tb_dtm_files = tb_dtz_files = 0;
  tb_largest = 0;
  directory_count = 0;
  memset(table_hash, 0, sizeof(table_hash));
  init_requested.store(false, std::memory_order_relaxed);

  const char* path = options.SyzygyPath;
  if (path_cut_from > 0) {
    // The setting holds at most PATH_FIELD characters; say what was lost,
    // since the last folder of the list may now be a different one.
    OutputLinef("info string SyzygyPath is %zu characters long and was cut at %d: it now ends in '%s'", path_cut_from,
                PATH_FIELD, path + (strlen(path) > 40 ? strlen(path) - 40 : 0));
    path_cut_from = 0;
  }
  if (!path[0] || !strcmp(path, "<empty>")) return;
  split_path(path);
  for (int i = 0; i < directory_count; ++i) {
    std::error_code ec;
    if (!std::filesystem::is_directory(directories[i], ec))
      OutputLinef("info string SyzygyPath folder '%s' %s", directories[i],
                  std::filesystem::exists(directories[i], ec) ? "is not a folder" : "does not exist");
  }
  enumerate_tables();
  printf("info string Found %d WDL, %d DTM and %d DTZ tablebase files. Largest %d-men\n", tb_wdl_files, tb_dtm_files,
         tb_dtz_files, tb_largest);
  fflush(stdout);
}

void tb_request_init() { init_requested.store(true, std::memory_order_relaxed); }

void tb_init_if_requested() {
  if (init_requested.load(std::memory_order_relaxed)) tb_init();
}

uint64_t tb_mapped_file_count() { return mapped_files.load(std::memory_order_relaxed); }

bool tb_map(TBEntry& e, int kind) {
  if (e.ready[kind].load(std::memory_order_acquire)) return true;
  if (e.missing[kind].load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(mapping_mutex);
  if (e.ready[kind].load(std::memory_order_acquire)) return true;
  if (e.missing[kind].load(std::memory_order_acquire)) return false;

  // From here on every failure marks this kind missing: the lock is
  // released by the guard on every path.
  auto fail = [&]() {
    e.missing[kind].store(1, std::memory_order_release);
    return false;
  };
  const char* extension = EXTENSIONS[kind];
  char path[PATH_FIELD + 32];
  if (tb_open(e.name, extension, path, sizeof(path)) < 0) return fail();
  platform::FileMapping map;
  int error = 0;
  if (!platform::map_file(path, &map, &error)) {
    fprintf(stderr, "mmap() failed, error = %d (%s).\n", error, platform::error_text(error));
    fprintf(stderr, "Could not map %s%s into memory.\n", e.name, extension);
    return fail();
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(map.data);
  if (map.size % 64 != 16 || memcmp(bytes, MAGIC[kind], 4) != 0) {
    fprintf(stderr, "Corrupted table.\n");
    platform::unmap_file(&map);
    return fail();
  }
  KindData* data = parse_table(e.shape, kind, bytes, map.size);
  if (!data) {
    fprintf(stderr, "Corrupted table.\n");
    platform::unmap_file(&map);
    return fail();
  }
  e.data[kind] = data;
  e.mapping[kind] = map;
  mapped_files.fetch_add(1, std::memory_order_relaxed);
  e.ready[kind].store(1, std::memory_order_release);
  return true;
}
