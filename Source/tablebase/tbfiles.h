#pragma once
// Tablebase files: the directory list of SyzygyPath, registration of every
// table present (by material key), and the mapping of a file into memory the
// first time a probe needs it.
//
// Written by: tb_init (driver thread, never while a search runs) and
// tb_map (any search thread, under the mapping mutex). Read by: the probes
// on every search thread. An entry's decoding data of one kind are complete
// before its ready flag is set (release), and probes read them only after
// seeing the flag (acquire).

#include <atomic>
#include <cstdint>

#include "platform/mapping.h"
#include "tablebase/tbdecode.h"

// One registered table.
struct TBEntry {
  uint64_t key;           // material key of the signature as the file names it
  uint64_t mirrored_key;  // the same with the colours exchanged
  KindData* data[3];      // decoding data per kind (WDL, DTM, DTZ), null until mapped
  platform::FileMapping mapping[3];
  std::atomic<uint8_t> ready[3];    // 1 once the file is mapped and parsed
  std::atomic<uint8_t> missing[3];  // 1 once the file failed to open, map or parse
  TableShape shape;
  uint8_t has_dtm;
  uint8_t has_dtz;
  char name[16];  // file name without extension, e.g. "KQvKR"
};

inline constexpr int TB_PIECE_CAPACITY = 650;
inline constexpr int TB_PAWN_CAPACITY = 861;

// Largest piece count among the registered tables; 0 without tables.
extern int tb_largest;
// Files found by the last initialisation.
extern int tb_wdl_files, tb_dtm_files, tb_dtz_files;

// (Re)initialises everything from options.SyzygyPath and prints the
// summary line, after a line for each folder of the list that does not
// exist and one when the path was cut (tb_set_path). Must not run while a
// search probes the tables.
void tb_init();
// Stores a path list in options.SyzygyPath, remembering when it had to be
// cut to the field so that the next tb_init says so.
void tb_set_path(const char* path);
// Asks for tb_init once no search runs (SyzygyPath set during a search);
// the driver calls tb_init_if_requested when it is idle.
void tb_request_init();
void tb_init_if_requested();

// The entry registered under a material key (its own or the mirrored
// one), or nullptr.
TBEntry* tb_find(uint64_t key);

// Makes the file of one kind ready for probing: maps and parses it on first
// use, exactly once whatever the number of threads asking. Returns false
// when the file is missing, cannot be mapped or is damaged (reported once;
// the kind is then marked missing and later probes fail at once).
bool tb_map(TBEntry& entry, int kind);

// The shape of the table a file name (e.g. "KRPvKR") stands for; false for
// a name that is not one table.
bool tb_shape_from_name(const char* name, TableShape* shape);

// Material key of piece counts [colour][type] (kings count nothing).
uint64_t tb_material_key(const uint8_t counts[2][8]);

// Number of files mapped since start-up (every successful first mapping).
uint64_t tb_mapped_file_count();
