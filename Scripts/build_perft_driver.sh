#!/bin/bash
# Builds the command-line perft driver into build-perft/perft_driver (or $1)
# straight from the board sources and prints its path.
set -e
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build-perft/perft_driver}"
mkdir -p "$(dirname "$out")"
arch="${ARCH:-native}"
${CXX:-g++} -O3 -DNDEBUG -march="$arch" -std=c++20 -I"$root/Source" \
  "$root/Scripts/perft_driver.cpp" "$root"/Source/board/*.cpp \
  "$root/Source/core/output.cpp" "$root/Source/core/settings.cpp" \
  "$root/Source/platform/files.cpp" -o "$out"
echo "$out"
