#pragma once
// Input polling: reads standard input without blocking, splits it into
// lines and hands one complete line per poll to the UCI handler or to the
// console interpreter.

inline constexpr int PARTIAL_LINE_SIZE = 4992;  // a line not yet ended
inline constexpr int PENDING_SIZE = 10240;      // complete lines waiting
inline constexpr int READ_CHUNK = 4998;         // bytes taken by one read

// Splits a byte stream into lines. Complete lines wait in `pending`, each
// ended by a newline; a line without its newline stays in `partial`.
struct LineBuffer {
  char partial[PARTIAL_LINE_SIZE];
  int partial_length;
  char pending[PENDING_SIZE];
  int pending_length;
};

void line_buffer_clear(LineBuffer& buffer);
// Appends bytes: a newline or NUL ends a line; empty lines are dropped;
// characters beyond 4991 of one line are dropped.
void line_buffer_feed(LineBuffer& buffer, const char* data, int length);
// Ends the partial line (at the end of input).
void line_buffer_flush(LineBuffer& buffer);
// Takes the oldest complete line (cut at a carriage return) into out.
// Returns false when no complete line waits.
bool line_buffer_next(LineBuffer& buffer, char* out, int out_size);

// Called by the driver about once a millisecond: reads what is available
// and dispatches at most one line. At the end of input the engine quits
// once it is idle.
void PollInput();

// Hands one line to the UCI handler (UCI mode, or the line "uci") or to the
// console interpreter.
void dispatch_line(char* line);

// Sleeps while idle until input arrives, at most timeout_ms milliseconds;
// returns at once when a complete line is already waiting.
void wait_for_input_while_idle(int timeout_ms);

// Waits for and returns the next input line (the console board editor).
// Returns false at the end of input.
bool read_line_blocking(char* out, int out_size);
