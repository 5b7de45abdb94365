#!/usr/bin/env python3
"""One-ply error of evaluations against a deeper reference search.

Judges a network before its gate match: every candidate searches each
position to depth 1 (`go depth 1`), a reference engine searches it to a node
limit, and the script prints the mean absolute difference and the
correlation of the two scores, for all positions and by kind of position
(endgames: non-pawn material of both sides at most 24 with N = B = 3,
R = 5, Q = 9; middlegames with both queens on; other middlegames).

Scores are centipawns from the side to move's point of view, held within
+-1000 so that a few won positions do not decide the mean; positions where
the reference sees a mate are left out.

The reference's scores are kept in a cache file (FEN, tab, score), so a
second run with other candidates costs only their one-ply searches.

  Scripts/train/oneply_error.py --positions pos.epd [--sample N] \\
      [--cache ref.tsv] [--reference CMD] [--reference-nodes N] [--jobs J] \\
      --candidate "id7 build/orvex option.NN_File=/path/id7.nn" \\
      --candidate "hce build/orvex -use_hce"

Positions: one per line, the first four fields of a FEN or an EPD line
(for example `orvex -scan_pgn2 games.pgn -o pos.epd` of a match's PGN).
A candidate is one word list: a label, a command and its arguments, and
`option.NAME=VALUE` words, which become `setoption` lines.
"""

import argparse
import math
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

CLIP = 1000
MATE = 100000
PIECE_VALUES = {'n': 3, 'b': 3, 'r': 5, 'q': 9}


def read_positions(path, sample):
    """The distinct positions of the file (first four fields), in file order,
    every `sample`-th one kept."""
    seen, positions = set(), []
    with open(path, encoding='utf-8', errors='replace') as f:
        for line in f:
            fields = line.split()
            if len(fields) < 4 or fields[0].count('/') != 7:
                continue
            fen = ' '.join(fields[:4])
            if fen not in seen:
                seen.add(fen)
                positions.append(fen)
    return positions[::max(1, sample)]


def kind_of(fen):
    board = fen.split()[0]
    material = sum(PIECE_VALUES.get(c.lower(), 0) for c in board)
    if material <= 24:
        return 'endgame'
    if 'Q' in board and 'q' in board:
        return 'middlegame, queens on'
    return 'middlegame, other'


class Uci:
    """A UCI engine over pipes, searching one position at a time."""

    def __init__(self, command, options):
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.send('uci')
        self.wait_for('uciok')
        for name, value in options:
            self.send(f'setoption name {name} value {value}')
        self.send('isready')
        self.wait_for('readyok')

    def send(self, line):
        self.proc.stdin.write(line + '\n')
        self.proc.stdin.flush()

    def wait_for(self, word):
        for line in self.proc.stdout:
            if line.split()[:1] == [word]:
                return
        raise RuntimeError(f'engine ended before "{word}"')

    def score(self, fen, go):
        """The last reported score of a search: centipawns, or +-MATE."""
        self.send(f'position fen {fen}')
        self.send(go)
        score = None
        for line in self.proc.stdout:
            words = line.split()
            if not words:
                continue
            if words[0] == 'bestmove':
                return score
            if words[0] == 'info' and 'score' in words:
                i = words.index('score')
                if i + 2 < len(words) and words[i + 1] in ('cp', 'mate'):
                    if 'upperbound' in words[i + 3:i + 4] or 'lowerbound' in words[i + 3:i + 4]:
                        continue
                    value = int(words[i + 2])
                    score = value if words[i + 1] == 'cp' else (MATE if value > 0 else -MATE)
        raise RuntimeError('engine ended during a search')

    def close(self):
        try:
            self.send('quit')
            self.proc.wait(timeout=5)
        except Exception:
            self.proc.kill()


def split_candidate(words):
    """label, command and options of a --candidate."""
    if len(words) < 2:
        raise SystemExit('--candidate needs a label and a command')
    label, command, options = words[0], [], []
    for w in words[1:]:
        if w.startswith('option.') and '=' in w:
            name, value = w[len('option.'):].split('=', 1)
            options.append((name, value))
        else:
            command.append(w)
    return label, command, options


def search_all(command, options, positions, go, jobs):
    """Scores of every position, the positions split over `jobs` engines."""
    chunks = [positions[i::jobs] for i in range(jobs)]

    def run(chunk):
        engine = Uci(command, options)
        try:
            return {fen: engine.score(fen, go) for fen in chunk}
        finally:
            engine.close()

    scores = {}
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        for part in pool.map(run, [c for c in chunks if c]):
            scores.update(part)
    return scores


def load_cache(path):
    cache = {}
    if path and os.path.exists(path):
        with open(path, encoding='utf-8') as f:
            for line in f:
                fen, _, value = line.rstrip('\n').partition('\t')
                if value:
                    cache[fen] = int(value)
    return cache


def save_cache(path, cache):
    # Whole or not at all: written beside the old file, then renamed over it.
    temporary = path + '.tmp'
    with open(temporary, 'w', encoding='utf-8') as f:
        for fen, value in cache.items():
            f.write(f'{fen}\t{value}\n')
    os.replace(temporary, path)


def clip(v):
    return max(-CLIP, min(CLIP, v))


def statistics(pairs):
    """Count, mean absolute error and correlation of (reference, candidate) pairs."""
    n = len(pairs)
    if n == 0:
        return 0, float('nan'), float('nan')
    mae = sum(abs(r - c) for r, c in pairs) / n
    mr = sum(r for r, _ in pairs) / n
    mc = sum(c for _, c in pairs) / n
    srr = sum((r - mr) ** 2 for r, _ in pairs)
    scc = sum((c - mc) ** 2 for _, c in pairs)
    src = sum((r - mr) * (c - mc) for r, c in pairs)
    corr = src / math.sqrt(srr * scc) if srr > 0 and scc > 0 else float('nan')
    return n, mae, corr


def report(positions, reference, candidates):
    kinds = ['all', 'middlegame, queens on', 'middlegame, other', 'endgame']
    rows = []
    for label, scores in candidates:
        pairs = {k: [] for k in kinds}
        for fen in positions:
            r, c = reference.get(fen), scores.get(fen)
            if r is None or c is None or abs(r) >= MATE:
                continue
            pair = (clip(r), clip(c))
            pairs['all'].append(pair)
            pairs[kind_of(fen)].append(pair)
        rows.append((label, {k: statistics(pairs[k]) for k in kinds}))
    print('| candidate | ' + ' | '.join(kinds) + ' |')
    print('|---|' + '---|' * len(kinds))
    for label, stats in rows:
        cells = [f'{mae:.1f} cp, r {corr:.3f} ({n})' for n, mae, corr in (stats[k] for k in kinds)]
        print(f'| {label} | ' + ' | '.join(cells) + ' |')
    return rows


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    p.add_argument('--positions', required=True)
    p.add_argument('--sample', type=int, default=1, help='keep every N-th position')
    p.add_argument('--cache', help='reference scores kept between runs')
    p.add_argument('--reference', default='/usr/games/stockfish', help='reference engine command')
    p.add_argument('--reference-nodes', type=int, default=120000)
    p.add_argument('--jobs', type=int, default=2)
    p.add_argument('--candidate', action='append', default=[], metavar='"LABEL COMMAND ..."')
    args = p.parse_args(argv)
    if not args.candidate:
        p.error('at least one --candidate')

    positions = read_positions(args.positions, args.sample)
    print(f'{len(positions)} positions from {args.positions}', file=sys.stderr)
    reference = load_cache(args.cache)
    missing = [fen for fen in positions if fen not in reference]
    if missing:
        print(f'reference: {len(missing)} positions at {args.reference_nodes} nodes', file=sys.stderr)
        found = search_all(shlex.split(args.reference), [('Threads', '1'), ('Hash', '16')], missing,
                           f'go nodes {args.reference_nodes}', args.jobs)
        reference.update({fen: s for fen, s in found.items() if s is not None})
        if args.cache:
            save_cache(args.cache, reference)

    candidates = []
    for words in args.candidate:
        label, command, options = split_candidate(shlex.split(words))
        scores = search_all(command, options, positions, 'go depth 1', args.jobs)
        candidates.append((label, scores))
    report(positions, reference, candidates)
    return 0


if __name__ == '__main__':
    sys.exit(main())
