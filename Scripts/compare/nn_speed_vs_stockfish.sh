#!/bin/sh
# Search speed with the network, with the hand-crafted evaluation, and of
# stockfish, in one run: rounds of `orvex -pbench` (network),
# `orvex -pbench -use_hce` and `stockfish bench 16 1 13`, taken in turn so
# that the machine's drift hits all three alike; prints every round's nodes
# per second, the medians and the ratios of the medians.
#
#   Scripts/compare/nn_speed_vs_stockfish.sh [rounds] [depth]
#     rounds: default 3; depth: -pbench depth, default the benchmark's 17
#   ORVEX=path/to/orvex (default ./build/orvex), STOCKFISH (default /usr/games/stockfish)
set -e
# A relative ORVEX names a file from where the script was started; the runs
# themselves happen in a scratch folder.
[ -n "${ORVEX:-}" ] && [ -e "$ORVEX" ] && ORVEX=$(realpath "$ORVEX")
cd "$(dirname "$0")/../.."
ROUNDS=${1:-3}
DEPTH=${2:-}
ORVEX=${ORVEX:-$PWD/build/orvex}
STOCKFISH=${STOCKFISH:-/usr/games/stockfish}
[ -x "$ORVEX" ] || { echo "no engine at $ORVEX (build it first)" >&2; exit 1; }
[ -x "$STOCKFISH" ] || { echo "no stockfish at $STOCKFISH (apt-get install stockfish)" >&2; exit 1; }
python3 - "$ORVEX" "$STOCKFISH" "$ROUNDS" "$DEPTH" <<'PY'
import re, statistics, subprocess, sys, tempfile

orvex, stockfish, rounds, depth = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
work = tempfile.mkdtemp()

def orvex_nps(extra):
    args = [orvex, "-pbench"] + (["-d", depth] if depth else []) + extra
    out = subprocess.run(args, cwd=work, capture_output=True, text=True).stdout
    m = re.search(r"nodes= (\d+), nps= (\d+)", out)
    return int(m.group(2)), int(m.group(1))

def stockfish_nps():
    p = subprocess.run([stockfish, "bench", "16", "1", "13"], cwd=work, capture_output=True, text=True)
    text = p.stdout + p.stderr
    return int(re.search(r"Nodes/second\s*:\s*(\d+)", text).group(1)), int(re.search(r"Nodes searched\s*:\s*(\d+)", text).group(1))

runs = {"orvex network": [], "orvex -use_hce": [], "stockfish bench 16 1 13": []}
for r in range(rounds):
    for name, fn in (("orvex network", lambda: orvex_nps([])), ("orvex -use_hce", lambda: orvex_nps(["-use_hce"])),
                     ("stockfish bench 16 1 13", stockfish_nps)):
        nps, nodes = fn()
        runs[name].append(nps)
        print(f"round {r + 1}  {name:24s} nps {nps:9d}  nodes {nodes}", flush=True)
med = {k: statistics.median(v) for k, v in runs.items()}
print()
for k, v in med.items():
    print(f"median {k:24s} nps {v:11.0f}")
sf = med["stockfish bench 16 1 13"]
print(f"network / stockfish  {med['orvex network'] / sf:.2f}")
print(f"-use_hce / stockfish {med['orvex -use_hce'] / sf:.2f}")
print(f"network / -use_hce   {med['orvex network'] / med['orvex -use_hce']:.2f}")
PY
