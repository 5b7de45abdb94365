#pragma once
// Shared set-up for the evaluation tests: tables, keys, parameters and the
// bitbase built once; thread records on the heap; FEN transformations.

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/fen.h"
#include "board/tables.h"
#include "eval/eval_thread.h"
#include "eval/evaluate.h"
#include "eval/params.h"
#include "nn_test_util.h"

namespace eval_test {

inline void init_once() {
  static bool done = false;
  if (done) return;
  done = true;
  init_tables();
  generate_keys();
  init_eval_params();
  build_kpk_table();
}

// A zeroed thread record (caches empty), as the engine creates them. The
// standard test network is loaded if another one is in use.
inline std::unique_ptr<EvalThread> make_thread() {
  init_once();
  nn_test::ensure_standard_network();
  auto t = std::make_unique<EvalThread>();
  std::memset(static_cast<void*>(t.get()), 0, sizeof(EvalThread));
  t->position.owner = t.get();
  return t;
}

// The same, leaving whatever network is loaded in place.
inline std::unique_ptr<EvalThread> make_thread_without_network_check() {
  init_once();
  auto t = std::make_unique<EvalThread>();
  std::memset(static_cast<void*>(t.get()), 0, sizeof(EvalThread));
  t->position.owner = t.get();
  return t;
}

inline void load(EvalThread& t, const std::string& fen) {
  t.position.owner = &t;
  set_fen(t.position, fen.c_str());
}

inline std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') i++;
    size_t j = i;
    while (j < s.size() && s[j] != ' ') j++;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Placement rows as 8 characters each ('.' for empty), rank 8 first.
inline std::vector<std::string> expand(const std::string& placement) {
  std::vector<std::string> rows(1);
  for (char ch : placement) {
    if (ch == '/') {
      rows.emplace_back();
    } else if (ch >= '1' && ch <= '8') {
      rows.back().append(ch - '0', '.');
    } else {
      rows.back().push_back(ch);
    }
  }
  return rows;
}

inline std::string compress(const std::vector<std::string>& rows) {
  std::string out;
  for (size_t r = 0; r < rows.size(); r++) {
    if (r) out += '/';
    int empty = 0;
    for (char ch : rows[r]) {
      if (ch == '.') {
        empty++;
        continue;
      }
      if (empty) out += char('0' + empty);
      empty = 0;
      out += ch;
    }
    if (empty) out += char('0' + empty);
  }
  return out;
}

// The same position with the colours exchanged: board flipped vertically,
// case swapped, side to move, castling rights and en-passant square swapped.
inline std::string flip_colours(const std::string& fen) {
  auto f = split(fen);
  auto rows = expand(f[0]);
  std::vector<std::string> flipped(rows.rbegin(), rows.rend());
  for (auto& row : flipped)
    for (char& ch : row)
      if (std::isalpha(static_cast<unsigned char>(ch)))
        ch = std::isupper(static_cast<unsigned char>(ch)) ? char(std::tolower(ch)) : char(std::toupper(ch));
  std::string out = compress(flipped);
  out += f.size() > 1 && f[1] == "b" ? " w" : " b";
  std::string castling = f.size() > 2 ? f[2] : "-";
  std::string swapped;
  for (char want : std::string("KQkq")) {
    char from = std::isupper(static_cast<unsigned char>(want)) ? char(std::tolower(want)) : char(std::toupper(want));
    if (castling.find(from) != std::string::npos) swapped += want;
  }
  out.append(" ").append(swapped.empty() ? std::string("-") : swapped);
  std::string ep = f.size() > 3 ? f[3] : "-";
  if (ep != "-" && ep.size() == 2) ep[1] = ep[1] == '3' ? '6' : '3';
  out.append(" ").append(ep);
  for (size_t i = 4; i < f.size(); i++) out.append(" ").append(f[i]);
  return out;
}

// Left-right mirror; only meaningful without castling rights.
inline std::string mirror_files(const std::string& fen) {
  auto f = split(fen);
  auto rows = expand(f[0]);
  for (auto& row : rows) row = std::string(row.rbegin(), row.rend());
  std::string out = compress(rows);
  out.append(" ").append(f.size() > 1 ? f[1] : "w").append(" -");
  std::string ep = f.size() > 3 ? f[3] : "-";
  if (ep != "-" && ep.size() == 2) ep[0] = char('h' - (ep[0] - 'a'));
  out.append(" ").append(ep);
  for (size_t i = 4; i < f.size(); i++) out.append(" ").append(f[i]);
  return out;
}

inline int square(const char* name) { return (name[0] - 'a') + 8 * (name[1] - '1'); }

}  // namespace eval_test
