#pragma once
// Output files that appear whole or not at all.
//
// The contents go to a file without a name, made in the target's folder
// (O_TMPFILE), which the system removes when the process ends, however it
// ends (kill -9 included); commit gives it the target's name. Where the
// file system has no such files, a fixed temporary name in the same folder
// stands in (the target's name + ".tmp"): a lock on it keeps two runs from
// writing it at once, the next run replaces what a killed one left, and a
// stop signal removes it (platform/process.h). An existing target that is
// not a regular file (a device such as /dev/null, a pipe) is written
// directly and never replaced.

#include <cstdio>
#include <string>

namespace platform {

enum class PendingKind : unsigned char { NONE, UNNAMED, FIXED_NAME, DIRECT };

struct PendingFile {
  FILE* file = nullptr;  // where the contents go; nullptr when nothing is open
  PendingKind kind = PendingKind::NONE;
  std::string target;  // the name the file gets when whole
  std::string temp;    // FIXED_NAME: the temporary name
  int watch = -1;      // slot of the temporary name among the files a stop signal removes
  int error = 0;       // system error number of the last failure
};

// Opens an output for target. False, with f.error (and errno) set, when it
// cannot be made (no such folder, no permission, a read-only or full file
// system, another run writing the same fixed temporary name: EBUSY).
bool open_pending_file(PendingFile& f, const char* target);

// Flushes the contents to the disk and gives the file its name, replacing
// an older file of that name. False, with f.error (and errno) set and
// nothing left behind, when a write, the flush or the naming failed; the
// older file is then as it was.
bool commit_pending_file(PendingFile& f);

// Drops the contents: an older file of the target's name stays as it was.
void discard_pending_file(PendingFile& f);

// The fixed temporary name of a target (used where unnamed files are not
// available).
std::string fixed_temp_name(const char* target);

// True when outputs in this folder go to unnamed files (the file system
// has them and they are on).
bool unnamed_files_available(const char* folder);

// Unnamed files on (the default) or off. Off, every output uses the fixed
// temporary name, as on a file system without unnamed files.
void use_unnamed_files(bool on);

}  // namespace platform
