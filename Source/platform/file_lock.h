#pragma once
// Advisory whole-file locks for the offline programs: one data generation
// per folder and seed, one writer per shard. The lock belongs to the open
// file, so it ends with the process however the process ends (a killed
// process that is still a zombie holds none), and it is not passed on to
// child programs.

namespace platform {

// Opens (creating it when missing) and locks `path` for this process.
// Returns a handle >= 0, or -1 when another process holds the lock or the
// file cannot be opened (*busy says which).
int lock_file(const char* path, bool* busy);

// Writes text over the locked file's contents (the holder's process id, for
// people who look); false when the write fails.
bool write_locked_file(int handle, const char* text);

// Ends the lock and closes the handle.
void unlock_file(int handle);

}  // namespace platform
