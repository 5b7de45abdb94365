#!/bin/sh
# Search speed beside the Debian peers, all in one run on this machine:
#   1. nodes per second, one thread: orvex -pbench at a fixed depth (default
#      13) over the 20 benchmark positions, then glaurung and toga2 searching
#      the same positions for the same average time per position;
#   2. orvex thread scaling: nps with 1, 2, 4, 8 and 16 threads (UCI,
#      movetime per position);
#   3. depth reached in 1 s per position: orvex, glaurung, toga2.
# Peers run with Threads 1 (glaurung), Ponder off, OwnBook off, Hash 64 as
# the fair settings for these peers. Install them with:
#   apt-get install glaurung toga2
#
#   Scripts/compare/search_vs_peers.sh [depth] [scaling_movetime_ms]
set -e
cd "$(dirname "$0")/../.."
DEPTH=${1:-13}
SCALE_MS=${2:-500}
BUILD=${BUILD:-build-peers}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target orvex >/dev/null
for e in glaurung toga2; do
  if [ ! -x "/usr/games/$e" ]; then
    echo "missing /usr/games/$e (apt-get install -y glaurung toga2)" >&2
    exit 1
  fi
done

python3 - "$BUILD/orvex" "$DEPTH" "$SCALE_MS" <<'PY'
import re, subprocess, sys, time

orvex, depth, scale_ms = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

def bench_fens():
    # The positions of the built-in benchmark, read from its source so the
    # script never drifts from the engine.
    text = open("Source/tools/bench.cpp").read()
    block = text[text.index("bench_fens"):]
    block = block[:block.index("};")]
    return [f.strip() for f in re.findall(r'"([^"]+)"', block)]

FENS = bench_fens()
assert len(FENS) == 20, len(FENS)

class Uci:
    def __init__(self, cmd, options):
        self.p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.send("uci")
        self.wait("uciok")
        for name, value in options:
            self.send(f"setoption name {name} value {value}")
        self.send("isready")
        self.wait("readyok")

    def send(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()

    def wait(self, token):
        lines = []
        while True:
            line = self.p.stdout.readline()
            if not line:
                raise RuntimeError("engine ended")
            lines.append(line.strip())
            if line.startswith(token):
                return lines

    def search(self, fen, movetime_ms):
        self.send("ucinewgame")
        self.send("isready")
        self.wait("readyok")
        self.send(f"position fen {fen}")
        start = time.monotonic()
        self.send(f"go movetime {movetime_ms}")
        lines = self.wait("bestmove")
        wall = time.monotonic() - start
        nodes, depth, etime = 0, 0, 0
        for l in lines:
            if not l.startswith("info"):
                continue
            m = re.search(r"\bnodes (\d+)", l)
            if m:
                nodes = max(nodes, int(m.group(1)))
            m = re.search(r"\btime (\d+)", l)
            if m:
                etime = max(etime, int(m.group(1)))
            m = re.search(r"\bdepth (\d+)", l)
            if m and " pv " in l:
                depth = max(depth, int(m.group(1)))
        return nodes, depth, wall

    def close(self):
        try:
            self.send("quit")
            self.p.wait(timeout=5)
        except Exception:
            self.p.kill()

PEERS = {
    "glaurung": (["/usr/games/glaurung"], [("Threads", 1), ("Ponder", "false"), ("OwnBook", "false"), ("Hash", 64)]),
    "toga2": (["/usr/games/toga2"], [("OwnBook", "false"), ("Ponder", "false"), ("Hash", 64)]),
}

def run_engine(name, cmd, opts, movetime_ms):
    e = Uci(cmd, opts)
    total_nodes, total_time, depths = 0, 0.0, []
    for fen in FENS:
        n, d, t = e.search(fen, movetime_ms)
        total_nodes += n
        total_time += t
        depths.append(d)
    e.close()
    return total_nodes, total_time, depths

print(f"== 1. nodes per second, one thread (orvex -pbench -d {depth}, 64 MB)")
out = subprocess.run([orvex, "-pbench", "-d", str(depth)], capture_output=True, text=True).stdout
m = re.search(r"total time= ([\d.]+) seconds, nodes= (\d+), nps= (\d+)", out)
orvex_time, orvex_nodes, orvex_nps = float(m.group(1)), int(m.group(2)), int(m.group(3))
per_pos_ms = max(50, int(orvex_time / 20 * 1000))
print(f"orvex     depth {depth}: {orvex_nodes} nodes in {orvex_time:.2f} s, {orvex_nps} nps")
peer_nps = {}
for name, (cmd, opts) in PEERS.items():
    n, t, _ = run_engine(name, cmd, opts, per_pos_ms)
    peer_nps[name] = n / t if t > 0 else 0
    print(f"{name:9} movetime {per_pos_ms} ms x 20: {n} nodes in {t:.2f} s, {peer_nps[name]:.0f} nps"
          f"  (orvex/{name} = {orvex_nps / peer_nps[name]:.2f})")

print(f"\n== 2. orvex thread scaling (UCI, movetime {scale_ms} ms x 20 positions)")
base = None
for threads in (1, 2, 4, 8, 16):
    n, t, d = run_engine("orvex", [orvex], [("Threads", threads), ("Hash", 64), ("Ponder", "false")], scale_ms)
    nps = n / t if t > 0 else 0
    base = base or nps
    print(f"threads {threads:2}: {nps:10.0f} nps  x{nps / base:5.2f}  avg depth {sum(d) / len(d):.1f}")

print("\n== 3. depth reached in 1 s per position (movetime 1000, one thread)")
rows = [("orvex", [orvex], [("Threads", 1), ("Hash", 64), ("Ponder", "false")])]
rows += [(k, v[0], v[1]) for k, v in PEERS.items()]
for name, cmd, opts in rows:
    n, t, d = run_engine(name, cmd, opts, 1000)
    print(f"{name:9} avg depth {sum(d) / len(d):5.2f}  (min {min(d)}, max {max(d)})  {n / t:10.0f} nps")
PY
