#!/bin/bash
# Builds the tablebase probe driver into build-tb/tb_probe_driver (or $1)
# straight from the board, tablebase and platform sources and prints its path.
set -e
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build-tb/tb_probe_driver}"
mkdir -p "$(dirname "$out")"
arch="${ARCH:-native}"
${CXX:-g++} -O2 -g -march="$arch" -std=c++20 ${TB_DRIVER_FLAGS:-} -I"$root/Source" \
  "$root/Scripts/tb_probe_driver.cpp" "$root"/Source/board/*.cpp "$root"/Source/tablebase/*.cpp \
  "$root/Source/core/output.cpp" "$root/Source/core/settings.cpp" \
  "$root/Source/platform/files.cpp" "$root/Source/platform/mapping.cpp" -o "$out" -lpthread
echo "$out"
