#!/usr/bin/env python3
"""Checks a book made with `orvex -mkbook` against `polyglot make-book` on the
same games.

polyglot weighs each (position, move) by 2 per win and 1 per draw of the side
that moved and leaves out moves that scored nothing. Three polyglot books of
rewritten copies of the games give the counts of every pair:
  all games drawn        -> weight = games played (n)
  draws turned into 0-1  -> weight = 2 won (white moves) or 2 (won + drawn) (black moves)
  draws turned into 1-0  -> the other way round
so won = min / 2, drawn = (max - min) / 2, lost = n - won - drawn. From these
counts the script predicts our book: the pairs with won + drawn > max(lost, 4),
weight 4 won + drawn - 2 lost (0 when not positive, scaled so that the best of
a position is at most 60000), and compares keys, moves and weights entry by
entry. It also checks that our file is sorted with the best move of each
position first.

usage: Scripts/compare/book_vs_polyglot.py GAMES.pgn [ORVEX] [POLYGLOT]
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import time

MAX_PLY = 36


def read_book(path):
    data = open(path, "rb").read()
    if len(data) % 16:
        raise SystemExit(f"{path}: size {len(data)} is not a multiple of 16")
    return [struct.unpack(">QHHI", data[i:i + 16]) for i in range(0, len(data), 16)]


def polyglot_book(polyglot, pgn, out):
    t0 = time.time()
    r = subprocess.run([polyglot, "make-book", "-pgn", pgn, "-bin", out, "-max-ply", str(MAX_PLY),
                        "-min-game", "1"], capture_output=True, text=True)
    if r.returncode != 0 or not os.path.exists(out):
        raise SystemExit(f"polyglot make-book failed on {pgn}:\n{r.stdout}{r.stderr}")
    weights = {}
    for key, move, weight, _ in read_book(out):
        weights[(key, move)] = weight
    return weights, time.time() - t0


def rewrite_results(src, dst, draw_as):
    """Copy of the games with every result replaced as draw_as says."""
    result_tag = re.compile(r'\[Result "([^"]*)"\]')
    with open(src, "r", encoding="latin-1") as fin, open(dst, "w", encoding="latin-1") as fout:
        for line in fin:
            if line.startswith("["):
                m = result_tag.search(line)
                if m and m.group(1) in draw_as:
                    line = f'[Result "{draw_as[m.group(1)]}"]\n'
            else:
                for old, new in draw_as.items():
                    if old != "*":
                        line = re.sub(r"(?<![\w/-])" + re.escape(old) + r"(?![\w/-])", new, line)
            fout.write(line)


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    pgn = sys.argv[1]
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    orvex = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "build", "orvex")
    polyglot = sys.argv[3] if len(sys.argv) > 3 else "/usr/games/polyglot"
    with tempfile.TemporaryDirectory() as tmp:
        ours_path = os.path.join(tmp, "ours.bin")
        t0 = time.time()
        r = subprocess.run([orvex, "-hash", "1", "-mkbook", pgn, ours_path], capture_output=True, text=True)
        ours_time = time.time() - t0
        if r.returncode != 0:
            raise SystemExit(f"orvex failed:\n{r.stdout}{r.stderr}")
        ours = read_book(ours_path)
        m = re.search(r"ngames= (\d+), nmoves= (\d+)", r.stdout)
        our_pairs = int(m.group(2)) if m else -1

        variants = {
            "drawn": {"1-0": "1/2-1/2", "0-1": "1/2-1/2"},
            "draws_to_black": {"1/2-1/2": "0-1"},
            "draws_to_white": {"1/2-1/2": "1-0"},
        }
        books = {}
        pg_time = 0.0
        for name, table in variants.items():
            copy = os.path.join(tmp, name + ".pgn")
            rewrite_results(pgn, copy, table)
            books[name], secs = polyglot_book(polyglot, copy, os.path.join(tmp, name + ".bin"))
            pg_time += secs
        original, secs = polyglot_book(polyglot, pgn, os.path.join(tmp, "original.bin"))

    played = books["drawn"]
    if any(w >= 65535 for w in played.values()):
        print("note: some polyglot weights reached 65535 (capped); their counts are not exact")
    expected = {}
    groups = {}
    for pair, n in played.items():
        a = books["draws_to_black"].get(pair, 0)
        b = books["draws_to_white"].get(pair, 0)
        won, drawn = min(a, b) // 2, (max(a, b) - min(a, b)) // 2
        lost = n - won - drawn
        if original.get(pair, 0) != 2 * won + drawn:
            print(f"inconsistent counts for {pair[0]:016x} {pair[1]:04x}")
        if won + drawn > max(lost, 4):
            groups.setdefault(pair[0], []).append((pair[1], 4 * won + drawn - 2 * lost))
    for key, moves in groups.items():
        best = max(0, max(s for _, s in moves))
        for move, s in moves:
            expected[(key, move)] = 0 if s <= 0 else (s * 60000 // best if best > 60000 else s)

    problems = 0
    if our_pairs != len(played):
        problems += 1
        print(f"pairs counted: ours {our_pairs}, polyglot {len(played)}")
    for i in range(1, len(ours)):
        if ours[i - 1][0] > ours[i][0] or (ours[i - 1][0] == ours[i][0] and ours[i - 1][2] < ours[i][2]):
            problems += 1
            if problems <= 5:
                print(f"order: entry {i} after {ours[i - 1][:3]} is {ours[i][:3]}")
    got = {(k, m): w for k, m, w, _ in ours}
    if len(got) != len(ours):
        problems += 1
        print("duplicate key-move pairs in our book")
    missing = [p for p in expected if p not in got]
    extra = [p for p in got if p not in expected]
    wrong = [p for p in expected if p in got and got[p] != expected[p]]
    not_played = [p for p in got if p not in played]
    for label, items in (("missing", missing), ("extra", extra), ("wrong weight", wrong),
                         ("key-move never seen by polyglot", not_played)):
        if items:
            problems += len(items)
            print(f"{label}: {len(items)}, e.g. " +
                  ", ".join(f"{k:016x}/{m:04x} ours {got.get((k, m))} expected {expected.get((k, m))}"
                            for k, m in items[:5]))
    print(f"{pgn}: pairs counted: ours {our_pairs}, polyglot {len(played)}; pairs meeting the inclusion rule {len(expected)}, "
          f"our entries {len(ours)}, problems {problems}")
    print(f"time (one run each, including start-up): orvex {ours_time:.2f} s, "
          f"polyglot {secs:.2f} s on the original games")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
