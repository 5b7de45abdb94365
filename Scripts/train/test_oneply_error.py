#!/usr/bin/env python3
"""Checks Scripts/train/oneply_error.py against scripted UCI engines.

  python3 -m unittest Scripts/train/test_oneply_error.py
"""

import contextlib
import io
import os
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oneply_error  # noqa: E402

# Answers every search with a score from its table, then a bound line of a
# deeper iteration (to be ignored): the position's first field -> "cp N" or "mate N". Counts
# its searches in the file named by its second argument.
FAKE_ENGINE = textwrap.dedent('''\
    import sys
    table = dict(line.split('=', 1) for line in sys.argv[1].split(';'))
    fen = None
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == 'uci':
            print('id name fake'); print('uciok', flush=True)
        elif words[0] == 'isready':
            print('readyok', flush=True)
        elif words[0] == 'position':
            fen = words[2]
        elif words[0] == 'go':
            with open(sys.argv[2], 'a') as f:
                f.write('x')
            print('info depth 1 score ' + table[fen].replace('_', ' '))
            print('info depth 2 score cp 5000 lowerbound')
            print('bestmove 0000', flush=True)
        elif words[0] == 'quit':
            break
''')

QUEENS = 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR'
NO_QUEENS = 'rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNB1KBNR'
ENDGAME = '4k3/8/8/8/8/8/4P3/R3K3'
MATED = '6k1/5ppp/8/8/8/8/8/R5K1'


class OnePlyError(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        d = self.dir.name
        self.engine = os.path.join(d, 'fake.py')
        with open(self.engine, 'w') as f:
            f.write(FAKE_ENGINE)
        self.positions = os.path.join(d, 'pos.epd')
        with open(self.positions, 'w') as f:
            for board in (QUEENS, NO_QUEENS, ENDGAME, MATED):
                f.write(f'{board} w - - ce 10; gr 0.5;\n')
            f.write(f'{QUEENS} w - - ce 12;\n')  # the same position again: counted once
            f.write('not a position\n')
        self.cache = os.path.join(d, 'ref.tsv')
        self.count = os.path.join(d, 'searches')

    def tearDown(self):
        self.dir.cleanup()

    def fake(self, table):
        text = ';'.join(f'{k}={v}' for k, v in table.items())
        return f'{sys.executable} {self.engine} "{text}" {self.count}'

    def run_tool(self, candidate_table):
        reference = self.fake({QUEENS: 'cp_100', NO_QUEENS: 'cp_-40', ENDGAME: 'cp_3000', MATED: 'mate_2'})
        argv = ['--positions', self.positions, '--cache', self.cache, '--reference', reference, '--jobs', '2',
                '--candidate', 'c ' + self.fake(candidate_table)]
        out = io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
            self.assertEqual(oneply_error.main(argv), 0)
        return out.getvalue()

    def searches(self):
        with open(self.count) as f:
            return len(f.read())

    def test_errors_by_kind_with_clipping_bounds_and_mates_left_out(self):
        table = {QUEENS: 'cp_70', NO_QUEENS: 'cp_-40', ENDGAME: 'cp_900', MATED: 'cp_50'}
        out = self.run_tool(table)
        rows = [line for line in out.splitlines() if line.startswith('| c |')]
        self.assertEqual(len(rows), 1, out)
        cells = [c.strip() for c in rows[0].strip('|').split('|')][1:]
        # all: |100-70| + 0 + |1000-900| over three positions (the mate is out)
        self.assertTrue(cells[0].startswith('43.3 cp,') and cells[0].endswith('(3)'), cells)
        self.assertTrue(cells[1].startswith('30.0 cp,') and cells[1].endswith('(1)'), cells)
        self.assertTrue(cells[2].startswith('0.0 cp,') and cells[2].endswith('(1)'), cells)
        self.assertTrue(cells[3].startswith('100.0 cp,') and cells[3].endswith('(1)'), cells)
        # four reference searches and four candidate searches: no repeats
        self.assertEqual(self.searches(), 8)

    def test_the_cache_spares_the_reference_on_a_second_run(self):
        table = {QUEENS: 'cp_100', NO_QUEENS: 'cp_-40', ENDGAME: 'cp_1000', MATED: 'cp_0'}
        first = self.run_tool(table)
        second = self.run_tool(table)
        self.assertEqual(first, second)
        self.assertEqual(self.searches(), 4 + 4 + 4)
        with open(self.cache) as f:
            self.assertEqual(len(f.read().splitlines()), 4)


if __name__ == '__main__':
    unittest.main()
