#!/usr/bin/env python3
"""Tablebase probe speed beside stockfish's, on the same positions in the same run.

  Scripts/compare/tb_speed.py [--tables DIR] [--count 100] [--seconds 5] [--nodes 20000]

1. The probe driver makes --count random positions of every table of the folder.
2. The engine's prober probes them all again and again for --seconds each (warm:
   every file is mapped and read once first): WDL probes per second, then DTZ.
3. Stockfish (one thread, the same folder as SyzygyPath) and the engine (build/orvex,
   or --engine) search each position to --nodes nodes; tablebase hits per second are
   the sum of the reported tbhits over the sum of the reported search times.
4. The cost of the first mapping of each file (Source/devtools/tb_probe_driver.cpp mapcost).
"""

import argparse
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def search_all(cmd, tables, fens, node_limit):
    """Searches every position to node_limit nodes; sums of tbhits, nodes, ms."""
    p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)

    def send(line):
        p.stdin.write(line + "\n")

    def wait(token):
        lines = []
        while True:
            line = p.stdout.readline()
            if not line:
                raise RuntimeError(cmd[0] + " ended")
            lines.append(line)
            if line.startswith(token):
                return lines

    send("uci")
    wait("uciok")
    send("setoption name Threads value 1")
    send("setoption name Hash value 16")
    send("setoption name SyzygyPath value " + tables)
    send("isready")
    wait("readyok")
    hits = nodes = ms = 0
    for fen in fens:
        send("ucinewgame")
        send("position fen " + fen)
        send("go nodes %d" % node_limit)
        last = None
        for line in wait("bestmove"):
            if line.startswith("info") and " tbhits " in line and " time " in line:
                last = line.split()
        if last:
            hits += int(last[last.index("tbhits") + 1])
            nodes += int(last[last.index("nodes") + 1])
            ms += int(last[last.index("time") + 1])
    send("quit")
    p.wait()
    return hits, nodes, ms


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tables", default=os.path.join(ROOT, "..", "shared", "syzygy"))
    ap.add_argument("--count", type=int, default=100)
    ap.add_argument("--seconds", type=float, default=5)
    ap.add_argument("--nodes", type=int, default=20000)
    ap.add_argument("--stockfish", default="/usr/games/stockfish")
    ap.add_argument("--engine", default=os.path.join(ROOT, "build", "orvex"))
    args = ap.parse_args()
    tables = os.path.abspath(args.tables)
    driver = subprocess.run([os.path.join(ROOT, "Scripts", "devtool.sh"), "tb_probe_driver"], check=True,
                            stdout=subprocess.PIPE, text=True).stdout.strip()

    fens = []
    names = sorted(f[:-5] for f in os.listdir(tables) if f.endswith(".rtbw"))
    for n, name in enumerate(names):
        out = subprocess.run([driver, tables, "gen", name, str(args.count), str(100 + n)], check=True,
                             capture_output=True, text=True).stdout
        fens += [line.split("|")[0].strip() for line in out.splitlines() if not line.startswith("info")]
    with tempfile.NamedTemporaryFile("w", suffix=".fen", delete=False) as f:
        f.write("\n".join(fens) + "\n")
        fen_file = f.name

    print("positions: %d (%d per table, %d tables)" % (len(fens), args.count, len(names)))
    out = subprocess.run([driver, tables, "speed", fen_file, str(args.seconds)], check=True, capture_output=True,
                         text=True).stdout
    for line in out.splitlines():
        if not line.startswith("info"):
            print("orvex " + line)

    for name, cmd in (("stockfish", [args.stockfish]), ("orvex", [args.engine])):
        hits, nodes, ms = search_all(cmd, tables, fens, args.nodes)
        print("%s search: %d tbhits in %d ms of search = %.0f tbhits per second (%d nodes, %.0f nps)" %
              (name, hits, ms, hits / (ms / 1000.0), nodes, nodes / (ms / 1000.0)))

    out = subprocess.run([driver, tables, "mapcost"], check=True, capture_output=True, text=True).stdout
    print("orvex first mapping: " + [l for l in out.splitlines() if "files: total" in l][0])
    os.unlink(fen_file)
    return 0


if __name__ == "__main__":
    sys.exit(main())
