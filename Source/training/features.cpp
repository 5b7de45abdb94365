/*
 * Converts a position into the list of active network inputs and the output bucket. record_inputs
 * unpacks and checks a packed training record, then hands the board to network_inputs, which
 * relies on those checks for its one king per colour. The list order is fixed: white's pieces,
 * black's pieces, each by kind and square, then the material input.
 */
#include "training/features.h"

#include "board/tables.h"

int network_bucket(int white_phase, int black_phase) {
  int m = white_phase > black_phase ? white_phase : black_phase;
  if (m > 25) return 0;
  if (m > 20) return 1;
  if (m > 15) return 2;
  if (m > 10) return 3;
  if (m > 5) return 4;
  if (m >= 1) return 5;
  return 6;
}

// Input kind of a piece type: king 0, pawn 1, knight 2, bishop 3, rook 4,
// queen 5.
static inline int input_kind(int type) { return type == KING ? 0 : type; }

void network_inputs(const uint8_t* board, int side, NetInputs& out) {
  // Squares per colour and kind, each list in rising square order.
  uint8_t squares[2][6][64];
  int counts[2][6] = {};
  int king[2] = {0, 0};
  int phase[2] = {0, 0};
  int pawns[2] = {0, 0};
  for (int s = 0; s < 64; ++s) {
    int code = board[s];
    if (!code) continue;
    int c = piece_colour(code), type = piece_type(code);
    int k = input_kind(type);
    squares[c][k][counts[c][k]++] = static_cast<uint8_t>(s);
    if (type == KING) king[c] = s;
    if (type == PAWN) ++pawns[c];
    phase[c] += phase_unit[type];
  }
  int mirror[2];
  for (int c = 0; c < 2; ++c) mirror[c] = (king[c] & 7) < 4 ? 7 : 0;
  int flip = side == BLACK ? 56 : 0;
  int halves = mirror[WHITE] != mirror[BLACK] ? NN_INPUTS_BOARD / 2 : 0;

  int n = 0;
  for (int c = 0; c < 2; ++c) {
    // Four blocks of 384: own or opposing colour, with 768 added when the kings need different
    // mirroring. An opposing queen in the upper half starts at 384 + 768 + 320 = 1472.
    int block = (c == side ? 0 : NN_INPUTS_BOARD / 4) + halves;
    int transform = flip ^ mirror[c];
    for (int k = 0; k < 6; ++k)
      for (int i = 0; i < counts[c][k]; ++i)
        out.index[n++] = static_cast<int16_t>(block + 64 * k + (squares[c][k][i] ^ transform));
  }
  int m = (pawns[side] + phase[side]) - (pawns[side ^ 1] + phase[side ^ 1]);
  if (m < -16) m = -16;
  if (m > 16) m = 16;
  // With m held to -16..16 the index runs from 1538 to 1570; equal material gives 1554.
  out.index[n++] = static_cast<int16_t>(NN_INPUTS_BOARD + 18 + m);
  out.count = n;
  out.bucket = network_bucket(phase[WHITE], phase[BLACK]);
}

bool record_inputs(const TrainingRecord& rec, NetInputs& out) {
  uint8_t board[64];
  int kings[2] = {0, 0};
  for (int s = 0; s < 64; ++s) {
    // Two squares share a byte, the even one in the low four bits.
    int code = (rec.board[s >> 1] >> ((s & 1) * 4)) & 15;
    int type = piece_type(code);
    if (code && (type < PAWN || type > KING)) return false;
    if (code && type == KING) ++kings[piece_colour(code)];
    board[s] = static_cast<uint8_t>(code);
  }
  if (kings[WHITE] != 1 || kings[BLACK] != 1 || (rec.side_castling >> 4) > 1) return false;
  network_inputs(board, rec.side_castling >> 4, out);
  return true;
}
