#pragma once
// The option handler: applies one UCI option by name, with its range, echo
// line and side effect, and reads options files of "name = value" lines.

// Applies one option; unknown names do nothing. While a search runs the
// options that would disturb it (ConfigFilePath, Hash, Threads, Clear Hash)
// are ignored.
void SetOption(const char* name, const char* value);

// Reads the file named by ConfigFilePath; a missing file is ignored.
void ReadOptionsFile();
