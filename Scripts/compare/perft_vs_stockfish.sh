#!/bin/bash
# Times our perft against stockfish's `go perft` on the same positions in the
# same run: start position depth 6 and kiwipete depth 5. Stockfish's time is
# the wall time of one process running the perft, less the time of the same
# process running a depth-1 perft (start-up and network load).
set -e
root="$(cd "$(dirname "$0")/../.." && pwd)"
sf="${STOCKFISH:-/usr/games/stockfish}"
if [ ! -x "$sf" ]; then
  echo "stockfish not found at $sf (apt-get install -y stockfish)" >&2
  exit 2
fi
driver="$("$root/Scripts/devtool.sh" perft_driver)"

now() { date +%s.%N; }

sf_time() {  # fen depth -> seconds
  local fen="$1" depth="$2" t0 t1 t2 t3
  t0=$(now)
  printf 'position fen %s\ngo perft %s\nquit\n' "$fen" "$depth" | "$sf" >/tmp/sf_perft.$$ 2>&1
  t1=$(now)
  printf 'position fen %s\ngo perft 1\nquit\n' "$fen" | "$sf" >/dev/null 2>&1
  t2=$(now)
  grep 'Nodes searched' /tmp/sf_perft.$$ | awk '{print $3}' >/tmp/sf_nodes.$$
  rm -f /tmp/sf_perft.$$
  echo "$(echo "($t1 - $t0) - ($t2 - $t1)" | bc -l)"
}

run() {  # name fen depth
  local name="$1" fen="$2" depth="$3"
  local ours ours_nodes ours_time sf_secs
  ours=$("$driver" "$fen" "$depth")
  ours_nodes=$(echo "$ours" | awk '{print $4}')
  ours_time=$(echo "$ours" | awk '{print $6}')
  sf_secs=$(sf_time "$fen" "$depth")
  sf_nodes=$(cat /tmp/sf_nodes.$$)
  rm -f /tmp/sf_nodes.$$
  printf '%-10s depth %d  orvex %s nodes %.3f s   stockfish %s nodes %.3f s   ratio %.2f\n' \
    "$name" "$depth" "$ours_nodes" "$ours_time" "$sf_nodes" "$sf_secs" "$(echo "$ours_time / $sf_secs" | bc -l)"
}

run start "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1" 6
run kiwipete "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1" 5
