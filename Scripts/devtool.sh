#!/bin/sh
# Prints the path of one of the development drivers of Source/devtools
# (perft_driver, tb_probe_driver, soak_driver, selfplay_pgn,
# book_probe_check, board_positions_from_pgn), after `make tools` has
# brought BUILD/tools/ up to date (a no-op when nothing changed), so a script
# never runs a driver older than the engine's sources:
#   driver=$(Scripts/devtool.sh perft_driver)
# The build's output is shown only when it fails. BUILD (default build),
# ARCH (default native) and JOBS (default 2) are handed to make.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
name=${1:?usage: Scripts/devtool.sh NAME (a file name of Source/devtools without .cpp)}
build=${BUILD:-build}
case $build in
  /*) ;;
  *) build=$root/$build ;;
esac
[ -x "$build/tools/$name" ] || echo "building the development drivers (make tools) into $build/tools" >&2
if ! log=$(make -s -C "$root" tools BUILD="$build" JOBS="${JOBS:-2}" 2>&1); then
  printf '%s\n' "$log" >&2
  echo "make tools failed" >&2
  exit 2
fi
if [ ! -x "$build/tools/$name" ]; then
  echo "no development driver $name in $build/tools (see Source/devtools)" >&2
  exit 2
fi
echo "$build/tools/$name"
