#pragma once
// -epd2bin: converts annotated EPD lines (ce, sc, gr) into the 40-byte
// training records of tools/training_data.h. The input is streamed and the
// records are written as they are made, through a small fixed buffer.

#include <cstdint>
#include <string>

#include "board/position.h"
#include "tools/epd.h"
#include "tools/training_data.h"

// Most records one conversion writes.
inline constexpr uint64_t MAX_TRAINING_RECORDS = 240000000;

// The training score of a position: the tablebase value when there is one
// (wdl 0 loss -1919; 1..3, blessed loss, draw, cursed win: 0; 4 win 1919),
// else the result probability gr turned into a score, -166.67 x ln(1/gr - 1),
// with gr below 0.00001 or above 0.99999 giving -1919 or 1919.
int training_score(double gr, int wdl);

// Turns one parsed EPD line into a record of the position set up on pos
// (its owner must be set). False when the line has neither ce nor sc, or
// when its position is not sound. A missing ce or sc takes the other's value;
// a missing gr comes from ce. wdl probes the tablebases (-1: no value).
bool epd_to_record(const EpdLine& e, Position& pos, int (*wdl)(Position&), TrainingRecord& rec);

// The output name of an input: its final ".epd" replaced by ".bin". False
// when the name does not end in ".epd".
bool bin_name_for(const char* epd_name, std::string& bin_name);

struct EpdToBinSummary {
  uint64_t records;  // records written
  uint64_t rejected;  // lines with an operation but no sound position
  bool ok;           // the output file was written whole
};

// Converts in_name into out_name (written whole or not at all). A run
// without a single record writes nothing and leaves out_name as it was.
EpdToBinSummary epd_to_bin(const char* in_name, const char* out_name, int (*wdl)(Position&));

// The -epd2bin mode: the mode input file into the -o file or, without -o,
// the input name with ".bin" for its final ".epd". False when nothing was
// stored.
bool EpdToBin();
