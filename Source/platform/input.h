#pragma once
// Non-blocking access to standard input, for a pipe, a file or a terminal.
// The driver polls about once a millisecond, so nothing here may block
// unless the caller asks for it.

namespace platform {

// True when standard input is an interactive terminal.
bool stdin_is_terminal();

// True when a read of standard input would not block: data is waiting, or
// the other end has closed (the read then reports the end of input).
bool input_waiting();

// One read of standard input into buffer (at most size bytes). For a pipe or
// file this returns what is available; for a terminal in line mode it
// returns one typed line with its newline. Returns the byte count, 0 at the
// end of input, -1 on an error.
int read_input(char* buffer, int size);

// Block until standard input is readable (or closed), at most timeout_ms
// milliseconds; a negative timeout waits without limit. True when readable.
bool wait_for_input(int timeout_ms);

}  // namespace platform
