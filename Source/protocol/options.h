#pragma once
// The option handler: applies one UCI option by name, with its range, echo
// line and side effect, and reads options files of "name = value" lines.

// Applies one option. Names match without regard to case; an unknown name
// is answered with "info string unknown option NAME". While a search runs
// the options that would disturb it (ConfigFilePath, Hash, Threads, Clear
// Hash) are ignored. A new network (NN_File) or a switch of the evaluation
// (Use_NN_eval) clears the transposition table.
void SetOption(const char* name, const char* value);

// The option's own spelling for a name given in any case, or nullptr for a
// name that is no option.
const char* canonical_option_name(const char* name);

// Reads the file named by ConfigFilePath; a missing file is ignored.
void ReadOptionsFile();
