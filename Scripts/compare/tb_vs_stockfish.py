#!/usr/bin/env python3
"""Compares the engine's tablebase probes with stockfish's on random positions.

For every table of a tablebase folder, the probe driver (Source/devtools/tb_probe_driver.cpp,
built by `make tools`) makes random legal positions of that material
(either colour orientation and side to move, a third of them with an en-passant
capture when both sides have pawns, fifty-move counters spread over 0..100 with
weight near the limits) and probes them. Stockfish, given the same folder as
SyzygyPath, probes the same positions (its `d` command prints its WDL and DTZ
probe). With --root, stockfish also searches each position to depth 1 and the
class of its score (win, loss, or drawn/held by the fifty-move rule) is compared
with the engine's root probe, which depends on the fifty-move counter.

  Scripts/compare/tb_vs_stockfish.py [--tables DIR] [--count N] [--seed S] [--root] [--only KQvKR,...]

Some differences are expected and counted apart, not as mismatches:
- tables shipped without a DTZ file: the engine gives the distance where it needs
  no DTZ file (a draw, or a capture or pawn move that must be played) and stockfish
  gives none;
- the engine reports no distance (a failed probe, never a wrong value) where
  stockfish gives one: tables without a DTZ file, and positions where a promotion
  leads into a table that is not in the folder;
- the root at the edge of the fifty-move rule: the engine counts a win or loss whose
  zeroing move comes on exactly the 100th half-move (rule50 + |dtz| = 100) as
  decisive and a mate at rule50 100 as drawn; stockfish the other way round.

Prints one line per table and a total; the exit status is 1 on any mismatch.
"""

import argparse
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WDL_WORDS = {"Loss": -2, "Blessed loss": -1, "Draw": 0, "Cursed win": 1, "Win": 2}


class Stockfish:
    def __init__(self, path, tables):
        self.p = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.send("uci")
        self.wait("uciok")
        self.send("setoption name Threads value 1")
        self.send("setoption name SyzygyPath value " + tables)
        self.send("isready")
        self.wait("readyok")

    def send(self, line):
        self.p.stdin.write(line + "\n")

    def wait(self, token):
        lines = []
        while True:
            line = self.p.stdout.readline()
            if not line:
                raise RuntimeError("stockfish ended")
            lines.append(line.rstrip("\n"))
            if line.startswith(token):
                return lines

    def probe(self, fen):
        """(wdl or None, dtz or None) of stockfish's own probe."""
        self.send("position fen " + fen)
        self.send("d")
        self.send("isready")
        wdl = dtz = None
        for line in self.wait("readyok"):
            if line.startswith("Tablebases WDL:"):
                text = line.split(":", 1)[1]
                word, state = text.rsplit("(", 1)
                if "Failed" not in state:
                    wdl = WDL_WORDS[word.strip()]
            elif line.startswith("Tablebases DTZ:"):
                text = line.split(":", 1)[1]
                value, state = text.rsplit("(", 1)
                if "Failed" not in state:
                    dtz = int(value)
        return wdl, dtz

    def root_class(self, fen):
        """'W', 'L' or 'D' from the score of a depth-1 search, None without one."""
        self.send("ucinewgame")
        self.send("position fen " + fen)
        self.send("go depth 1")
        score = None
        for line in self.wait("bestmove"):
            if " score " in line:
                parts = line.split()
                i = parts.index("score")
                score = (parts[i + 1], int(parts[i + 2]))
        if score is None:
            return None
        kind, value = score
        if kind == "mate":
            return "W" if value > 0 else "L"
        return "W" if value >= 5000 else "L" if value <= -5000 else "D"

    def close(self):
        self.send("quit")
        self.p.wait()


def summary(name, s, root):
    text = "%-8s %5d positions (%4d ep, %4d with captures, %4d rule50>=90): wdl %5d same, dtz %5d same" % (
        name, s["positions"], s["ep"], s["captures"], s["rule50"], s["wdl"], s["dtz"])
    text += " (%d both without a value, %d only ours: no DTZ file, %d only stockfish's)" % (
        s["dtz_both_fail"], s["dtz_no_file"], s["dtz_ours_fail"])
    if root:
        text += ", root %d same (%d at the fifty-move edge)" % (s["root"], s["root_edge"])
    return text + ", %d mismatches" % s["bad"]


def parse_value(text):
    text = text.strip()
    return None if text == "fail" else int(text)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tables", default=os.path.join(ROOT, "..", "shared", "syzygy"))
    ap.add_argument("--count", type=int, default=200, help="positions per table")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--root", action="store_true", help="also compare the root result with a depth-1 search")
    ap.add_argument("--only", default="", help="comma-separated table names")
    ap.add_argument("--stockfish", default="/usr/games/stockfish")
    ap.add_argument("--driver", default="")
    ap.add_argument("--show", type=int, default=5, help="mismatches shown per table")
    args = ap.parse_args()

    tables = os.path.abspath(args.tables)
    driver = args.driver or subprocess.run([os.path.join(ROOT, "Scripts", "devtool.sh"), "tb_probe_driver"],
                                           check=True, stdout=subprocess.PIPE, text=True).stdout.strip()
    names = sorted(f[:-5] for f in os.listdir(tables) if f.endswith(".rtbw"))
    if args.only:
        wanted = set(args.only.split(","))
        names = [n for n in names if n in wanted]
    sf = Stockfish(args.stockfish, tables)
    keys = ["positions", "ep", "captures", "rule50", "wdl", "dtz", "dtz_both_fail", "dtz_no_file", "dtz_ours_fail",
            "root", "root_edge", "bad"]
    totals = dict.fromkeys(keys, 0)
    failed = False
    for n, name in enumerate(names):
        out = subprocess.run([driver, tables, "gen", name, str(args.count), str(args.seed + n)], check=True,
                             capture_output=True, text=True).stdout
        stats = dict.fromkeys(keys, 0)
        has_dtz_file = os.path.exists(os.path.join(tables, name + ".rtbz"))
        shown = shown_fail = 0
        for line in out.splitlines():
            if line.startswith("info string"):
                continue
            fen, wdl, dtz, root, move, captures = [x.strip() for x in line.split("|")]
            wdl, dtz, root = parse_value(wdl), parse_value(dtz), int(root)
            fields = fen.split()
            stats["positions"] += 1
            stats["ep"] += fields[3] != "-"
            stats["captures"] += int(captures) > 0
            stats["rule50"] += int(fields[4]) >= 90
            sf_wdl, sf_dtz = sf.probe(fen)
            problems = []
            if wdl == sf_wdl:
                stats["wdl"] += 1
            else:
                problems.append("wdl %s vs %s" % (wdl, sf_wdl))
            immediate = wdl is not None and dtz == {-2: -1, -1: -101, 0: 0, 1: 101, 2: 1}[wdl]
            if dtz == sf_dtz:
                stats["dtz"] += 1
                stats["dtz_both_fail"] += dtz is None
            elif not has_dtz_file and sf_dtz is None and immediate:
                stats["dtz_no_file"] += 1
            elif dtz is None:
                stats["dtz_ours_fail"] += 1
                if has_dtz_file and shown_fail < 3:
                    print("  %s: no distance (stockfish %s)" % (fen, sf_dtz))
                    shown_fail += 1
            else:
                problems.append("dtz %s vs %s" % (dtz, sf_dtz))
            if args.root and root >= 0:
                ours = "W" if root == 4 else "L" if root == 0 else "D"
                theirs = sf.root_class(fen)
                rule50 = int(fields[4])
                edge = dtz is not None and ((rule50 + abs(dtz) == 100 and ours != "D" and theirs == "D") or
                                            (rule50 >= 100 and dtz == 1 and root == 3 and theirs == "W"))
                if theirs is None or theirs == ours:
                    stats["root"] += 1
                elif edge:
                    stats["root_edge"] += 1
                else:
                    problems.append("root %s (%d) vs %s" % (ours, root, theirs))
            if problems:
                stats["bad"] += 1
                if shown < args.show:
                    print("  %s: %s" % (fen, ", ".join(problems)))
                    shown += 1
        for k in totals:
            totals[k] += stats[k]
        failed |= stats["bad"] > 0
        print(summary(name, stats, args.root), flush=True)
    sf.close()
    print(summary("total", totals, args.root))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
