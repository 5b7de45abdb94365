#!/usr/bin/env python3
"""Kills the training program's writers at random moments and runs them into
a full file system, then checks that nothing was lost and that no failure
was reported as success.

  Scripts/train/kill_and_full_disk.py [--trials N] [--train build/orvex-train] [--seed S]

Needs root for the 1 MB tmpfs (mount -t tmpfs); without it the full-disk part
is skipped. About two minutes with the default 20 trials per tool.
For each of datagen, train, export and pgn2bin it prints how many runs were
tried, how many files were lost or left half written, and how many failures
ended with exit status 0.
"""
import argparse, os, random, shutil, signal, subprocess, sys, tempfile, time

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))
ap = argparse.ArgumentParser()
ap.add_argument('--trials', type=int, default=20)
ap.add_argument('--train', default=os.path.join(root, 'build', 'orvex-train'))
ap.add_argument('--seed', type=int, default=1)
args = ap.parse_args()
rng = random.Random(args.seed)
T = args.train
work = tempfile.mkdtemp(prefix='orvex-kill-')
results = {}

def note(tool, kind, ok):
    r = results.setdefault(tool, {'kill runs': 0, 'full-disk runs': 0, 'lost or half files': 0, 'failures reported as success': 0})
    r[kind + ' runs'] += 1
    if ok == 'lost':
        r['lost or half files'] += 1
    elif ok == 'silent':
        r['failures reported as success'] += 1

def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)

def info_ok(path):
    out = run([T, 'info', path])
    return out.returncode == 0, out.stdout

def kill_at(cmd, delay):
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    time.sleep(delay)
    p.send_signal(signal.SIGKILL)
    p.wait()

# Inputs: a small game file, records, a checkpoint and a PGN of scored games.
games_dir = os.path.join(work, 'games')
run([T, 'datagen', '--out', games_dir, '--workers', '2', '--nodes', '300', '--games', '60', '--seed', '9'])
records = os.path.join(work, 'records.bin')
shutil.copy(next(os.path.join(games_dir, f) for f in os.listdir(games_dir) if f.endswith('.games')),
            os.path.join(work, 'one.games'))
run([T, 'convert', '--in', os.path.join(work, 'one.games'), '--out', records])
pgn = os.path.join(work, 'games.pgn')
with open(pgn, 'w') as f:
    for i in range(3000):
        f.write('[Result "1-0"]\n\n1. e4 {+0.30/5} e5 {-0.20/5} 2. Nf3 {+0.25/5} Nc6 {-0.2/5} 1-0\n\n')

# datagen: kill the parent, start again at once; every shard stays whole games.
out = os.path.join(work, 'dg')
for t in range(args.trials):
    kill_at([T, 'datagen', '--out', out, '--workers', '2', '--nodes', '300', '--seed', '4', '--hce'], rng.uniform(0.2, 2.0))
    r = run([T, 'datagen', '--out', out, '--workers', '2', '--nodes', '300', '--seed', '4', '--hce', '--games', str(4 * (t + 1))])
    ok, _ = info_ok(out)
    note('datagen', 'kill', 'ok' if ok and r.returncode == 0 else 'lost')

# train: kill at random; the checkpoints always load and the run goes on.
ck = os.path.join(work, 'ck')
for t in range(args.trials):
    kill_at([T, 'train', '--data', games_dir, '--out', ck, '--hidden', '64', '--epochs', '200', '--threads', '2', '--batch', '256'],
            rng.uniform(0.3, 2.5))
    good = True
    for name in ('latest.ckpt', 'best.ckpt'):
        path = os.path.join(ck, name)
        if os.path.exists(path):
            e = run([T, 'export', '--checkpoint', path, '--out', os.path.join(work, 'check.nn')])
            good = good and e.returncode == 0
    note('train', 'kill', 'ok' if good else 'lost')

# export and pgn2bin: killed, the output is the previous one or a whole new one.
net = os.path.join(work, 'net.nn')
run([T, 'export', '--checkpoint', os.path.join(ck, 'latest.ckpt'), '--out', net])
net_size = os.path.getsize(net)
bins = os.path.join(work, 'pgn.bin')
run([T, 'pgn2bin', '--pgn', pgn, '--out', bins])
bin_size = os.path.getsize(bins)
for t in range(args.trials):
    kill_at([T, 'export', '--checkpoint', os.path.join(ck, 'latest.ckpt'), '--out', net], rng.uniform(0.0, 0.3))
    note('export', 'kill', 'ok' if os.path.getsize(net) == net_size else 'lost')
    kill_at([T, 'pgn2bin', '--pgn', pgn, '--out', bins], rng.uniform(0.0, 0.15))
    note('pgn2bin', 'kill', 'ok' if os.path.getsize(bins) == bin_size else 'lost')
leftovers = [f for f in os.listdir(work) if '.tmp' in f]

# Full disk: a 1 MB tmpfs filled to a random level; each writer must fail
# with a non-zero status and leave the previous file as it was.
full = os.path.join(work, 'full')
os.makedirs(full)
mounted = os.geteuid() == 0 and run(['mount', '-t', 'tmpfs', '-o', 'size=1m', 'tmpfs', full]).returncode == 0
if mounted:
    try:
        for t in range(args.trials):
            for name in os.listdir(full):
                p = os.path.join(full, name)
                shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)
            with open(os.path.join(full, 'previous.nn'), 'wb') as f:
                f.write(b'x' * 1000)
            with open(os.path.join(full, 'filler'), 'wb') as f:
                f.write(b'\0' * rng.randint(900000, 1040000))
            e = run([T, 'export', '--checkpoint', os.path.join(ck, 'latest.ckpt'), '--out', os.path.join(full, 'previous.nn')])
            intact = os.path.getsize(os.path.join(full, 'previous.nn')) == 1000
            note('export', 'full-disk', 'silent' if e.returncode == 0 else ('ok' if intact else 'lost'))
            p = run([T, 'pgn2bin', '--pgn', pgn, '--out', os.path.join(full, 'previous.nn')])
            intact = os.path.getsize(os.path.join(full, 'previous.nn')) == 1000
            note('pgn2bin', 'full-disk', 'silent' if p.returncode == 0 else ('ok' if intact else 'lost'))
            d = run([T, 'datagen', '--out', os.path.join(full, 'dg'), '--workers', '2', '--nodes', '300', '--seed', '5',
                     '--hce', '--games', '100000'])
            ok, _ = info_ok(os.path.join(full, 'dg'))
            note('datagen', 'full-disk', 'silent' if d.returncode == 0 else ('ok' if ok else 'lost'))
            c = run([T, 'train', '--data', games_dir, '--out', os.path.join(full, 'ck'), '--hidden', '64', '--epochs', '3',
                     '--threads', '2', '--batch', '256'])
            good = True
            for name in ('latest.ckpt', 'best.ckpt'):
                path = os.path.join(full, 'ck', name)
                if os.path.exists(path):
                    good = good and run([T, 'export', '--checkpoint', path, '--out', os.path.join(work, 'check.nn')]).returncode == 0
            note('train', 'full-disk', 'silent' if c.returncode == 0 else ('ok' if good else 'lost'))
    finally:
        run(['umount', full])
else:
    print('not root or no tmpfs: full-disk runs skipped')

cols = ['kill runs', 'full-disk runs', 'lost or half files', 'failures reported as success']
print('| tool | ' + ' | '.join(cols) + ' |')
print('|---' * (len(cols) + 1) + '|')
bad = 0
for tool in ('datagen', 'train', 'export', 'pgn2bin'):
    r = results.get(tool, {})
    print(f'| {tool} | ' + ' | '.join(str(r.get(c, 0)) for c in cols) + ' |')
    bad += r.get('lost or half files', 0) + r.get('failures reported as success', 0)
print(f'temporary files left behind: {len(leftovers)} {" ".join(leftovers)}')
shutil.rmtree(work, ignore_errors=True)
sys.exit(1 if bad or leftovers else 0)
