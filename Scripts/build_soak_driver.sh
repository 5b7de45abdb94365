#!/bin/bash
# Builds the search-limit soak driver into build-soak/soak_driver (or $1)
# straight from the board sources and prints its path. The driver starts the
# engine itself; see the top of Scripts/soak_driver.cpp for its switches, or
# run Scripts/soak_limits.sh to build both and soak build/orvex.
set -e
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build-soak/soak_driver}"
mkdir -p "$(dirname "$out")"
arch="${ARCH:-native}"
${CXX:-g++} -O2 -g -march="$arch" -std=c++20 -Wall -Wextra -I"$root/Source" \
  "$root/Scripts/soak_driver.cpp" "$root"/Source/board/*.cpp \
  "$root/Source/core/output.cpp" "$root/Source/core/settings.cpp" \
  "$root/Source/platform/files.cpp" -o "$out"
echo "$out"
