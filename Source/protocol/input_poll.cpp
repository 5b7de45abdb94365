#include "protocol/input_poll.h"

#include <cstring>

#include "core/search_control.h"
#include "core/settings.h"
#include "platform/input.h"
#include "protocol/console.h"
#include "protocol/uci.h"

void line_buffer_clear(LineBuffer& b) {
  b.partial_length = 0;
  b.pending_length = 0;
}

static void end_partial_line(LineBuffer& b) {
  if (b.partial_length > 0 && b.pending_length + b.partial_length + 1 <= PENDING_SIZE) {
    memcpy(b.pending + b.pending_length, b.partial, static_cast<size_t>(b.partial_length));
    b.pending_length += b.partial_length;
    b.pending[b.pending_length++] = '\n';
  }
  b.partial_length = 0;
}

void line_buffer_feed(LineBuffer& b, const char* data, int length) {
  for (int i = 0; i < length; ++i) {
    char c = data[i];
    if (c == '\n' || c == 0) {
      end_partial_line(b);
    } else if (b.partial_length < PARTIAL_LINE_SIZE - 1) {
      b.partial[b.partial_length++] = c;
    }
  }
}

void line_buffer_flush(LineBuffer& b) { end_partial_line(b); }

bool line_buffer_next(LineBuffer& b, char* out, int out_size) {
  char* end = static_cast<char*>(memchr(b.pending, '\n', static_cast<size_t>(b.pending_length)));
  if (!end) return false;
  int n = static_cast<int>(end - b.pending);
  int keep = n < out_size - 1 ? n : out_size - 1;
  memcpy(out, b.pending, static_cast<size_t>(keep));
  out[keep] = 0;
  out[strcspn(out, "\r")] = 0;
  int rest = b.pending_length - n - 1;
  memmove(b.pending, end + 1, static_cast<size_t>(rest));
  b.pending_length = rest;
  return true;
}

static LineBuffer input_buffer;
static bool input_started = false;
static bool input_closed = false;

// One read of what standard input holds now. Reads only when no complete
// line waits, so a burst of input never overflows the pending buffer.
static void read_available() {
  if (!input_started) {
    line_buffer_clear(input_buffer);
    input_started = true;
  }
  if (input_closed || memchr(input_buffer.pending, '\n', static_cast<size_t>(input_buffer.pending_length)))
    return;
  if (!platform::input_waiting()) return;
  char chunk[READ_CHUNK];
  int n = platform::read_input(chunk, READ_CHUNK);
  if (n <= 0) {
    input_closed = true;
    line_buffer_flush(input_buffer);
    return;
  }
  line_buffer_feed(input_buffer, chunk, n);
}

// A search that only a command can end: pondering, UCI `go infinite`, or
// console analysis without a time limit.
static bool search_waits_for_stop(uint16_t s) {
  if (s & (STATE_PONDERING | STATE_GO_PONDER)) return true;
  if (control.infinite.load(std::memory_order_relaxed)) return true;
  return !options.uci_mode && options.level_time >= 99999.0f;
}

void dispatch_line(char* line) {
  // A person types at the console: keys like Ctrl-L leave control
  // characters in the line that would make "mv" an unknown word.
  if (!options.uci_mode) strip_control_characters(line);
  if (options.uci_mode || !strcmp(line, "uci")) {
    HandleUciLine(line);
  } else if (line[0]) {
    HandleConsoleLine(line);
  }
}

void PollInput() {
  read_available();
  char line[PARTIAL_LINE_SIZE];
  if (line_buffer_next(input_buffer, line, sizeof(line))) {
    dispatch_line(line);
  } else if (input_closed) {
    uint16_t s = load_state();
    if (s == 0) {
      // Nobody can talk to us any more: leave instead of idling for ever.
      char quit[] = "quit";
      dispatch_line(quit);
    } else if (!(s & STATE_STOP) && search_waits_for_stop(s)) {
      // Nobody can send the stop this search waits for: stop it now; its
      // report is printed and the next poll quits.
      control.stop.store(1, std::memory_order_relaxed);
      add_state_bits(STATE_STOP);
    }
  }
}

void wait_for_input_while_idle(int timeout_ms) {
  if (input_closed || memchr(input_buffer.pending, '\n', static_cast<size_t>(input_buffer.pending_length))) return;
  platform::wait_for_input(timeout_ms);
}

bool read_line_blocking(char* out, int out_size) {
  for (;;) {
    if (line_buffer_next(input_buffer, out, out_size)) return true;
    if (input_closed) return false;
    platform::wait_for_input(-1);
    read_available();
  }
}
