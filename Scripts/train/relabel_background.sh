#!/bin/sh
# Searches the games of a folder again at a higher node count, one
# `orvex-train relabel` process per game file, JOBS at a time, detached at
# the lowest priority. Each input file IN_DIR/X.games becomes OUT_DIR/X.games
# (the same games; the chosen positions' scores deeper). Running the same
# command again resumes every file where it stopped; files already whole
# are read through once and left as they are.
#
# usage: Scripts/train/relabel_background.sh ORVEX_TRAIN IN_DIR OUT_DIR JOBS [relabel switches...]
#   e.g. Scripts/train/relabel_background.sh build/orvex-train /data/gen-7/data /data/deep-7 3 --nodes 40000 --net best.nn
# Progress: OUT_DIR/relabel.log. Stop it (the whole process group) with:
#   kill -- -$(cat OUT_DIR/relabel.pid)
set -e
if [ $# -lt 4 ]; then
  sed -n '2,12p' "$0"
  exit 1
fi
binary=$(realpath "$1")
in=$2
out=$3
jobs=$4
shift 4
mkdir -p "$out"
# The files and switches go to the runner through its environment, so no
# file name is ever read as shell text.
export RELABEL_BINARY="$binary" RELABEL_OUT="$out"
setsid nohup nice -n 19 sh -c '
  echo $$ > "$RELABEL_OUT/relabel.pid"
  jobs=$1
  shift
  find "$0" -maxdepth 1 -name "*.games" -print0 | sort -z |
    xargs -0 -r -P "$jobs" -I{} sh -c '"'"'f=$1; shift; exec "$RELABEL_BINARY" relabel --in "$f" --out "$RELABEL_OUT/$(basename "$f")" "$@"'"'"' relabel {} "$@"
  echo "relabel: every file done"
' "$in" "$jobs" "$@" >>"$out/relabel.log" 2>&1 </dev/null &
sleep 1
echo "relabel started: $(cat "$out/relabel.pid" 2>/dev/null || echo '?'); progress in $out/relabel.log"
