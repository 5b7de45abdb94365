#!/bin/sh
# Times our perft against stockfish's `go perft` on the same positions in the
# same run: start position depth 6 and kiwipete depth 5. Both are timed
# inside a running process (ours by the perft driver around its perft call,
# stockfish's from `go perft` to its "Nodes searched" line in one process
# kept open for the whole run), so neither start-up counts. The two engines
# take turns, round after round, so that the machine's drift hits both
# alike; prints every run, the medians, and the ratio of the medians.
#
#   Scripts/compare/perft_vs_stockfish.sh [rounds]     rounds: default 5
#   STOCKFISH (default /usr/games/stockfish)
set -e
root="$(cd "$(dirname "$0")/../.." && pwd)"
sf="${STOCKFISH:-/usr/games/stockfish}"
if [ ! -x "$sf" ]; then
  echo "stockfish not found at $sf (apt-get install -y stockfish)" >&2
  exit 2
fi
driver="$("$root/Scripts/devtool.sh" perft_driver)"
python3 - "$driver" "$sf" "${1:-5}" <<'PY'
import statistics, subprocess, sys, time

driver, sf, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
cases = [("start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 6),
         ("kiwipete", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 5)]

engine = subprocess.Popen([sf], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)

def send(text):
    engine.stdin.write(text)
    engine.stdin.flush()

def wait_for(prefix):
    while True:
        line = engine.stdout.readline()
        if not line:
            sys.exit("stockfish ended early")
        if line.startswith(prefix):
            return line

send("uci\nisready\n")
wait_for("readyok")

def ours(fen, depth):
    out = subprocess.run([driver, fen, str(depth)], capture_output=True, text=True, check=True).stdout.split()
    return float(out[5]), int(out[3])  # "perft D nodes N time T s nps X"

def theirs(fen, depth):
    send(f"position fen {fen}\nisready\n")
    wait_for("readyok")
    t0 = time.monotonic()
    send(f"go perft {depth}\n")
    nodes = int(wait_for("Nodes searched").split(":")[1])
    return time.monotonic() - t0, nodes

times = {(name, who): [] for name, _, _ in cases for who in ("orvex", "stockfish")}
for r in range(rounds):
    for name, fen, depth in cases:
        for who, fn in (("orvex", ours), ("stockfish", theirs)):
            secs, nodes = fn(fen, depth)
            times[(name, who)].append(secs)
            print(f"round {r + 1}  {name:9s} depth {depth}  {who:9s} {nodes} nodes  {secs:.3f} s", flush=True)
send("quit\n")
engine.wait()
print()
for name, _, depth in cases:
    a = statistics.median(times[(name, "orvex")])
    b = statistics.median(times[(name, "stockfish")])
    print(f"median {name:9s} depth {depth}  orvex {a:.3f} s  stockfish {b:.3f} s  ratio {a / b:.2f}")
PY
