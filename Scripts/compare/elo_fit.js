#!/usr/bin/env node
// Fits orvex's strength-limit model (target speed -> Elo) to stockfish's own
// strength limit, and checks the result.
//
//   play  --nps S --sf E1[,E2..] --games N   orvex throttled to S nodes per
//         second (-nps S) against stockfish at UCI_Elo E1, E2, ...; with
//         --nps full orvex plays unlimited and the point's speed is its
//         calibration speed
//   fit   [--c C]                            estimates the stockfish-scale Elo
//         of every speed played and fits Elo = a * ln(speed - c) + b
//   check --levels X1[,X2..] --games N       orvex at UCI_Elo X against
//         stockfish at UCI_Elo X, and the report of those games
//   report                                   prints the fit data and checks
//   (fit and report take --with-checks yes to use the check games, at the
//   speed each level played, as fit data too; --out may name several
//   folders, split at commas)
//
// Common options: --orvex PATH (default ./orvex; copy the binary elsewhere
// when rebuilding during a run), --stockfish PATH (default
// /usr/games/stockfish), --out DIR (default elo-fit; one JSON record per
// match is kept there and `fit`/`report` read all of them), --concurrency N
// (default 3), --tc TC (default 10+0.1).
//
// Both engines play with 1 thread, Hash 16, Ponder off and no own book;
// the openings are the match runner's bundled set, played in pairs. The
// scale is the one of stockfish's UCI_LimitStrength at the chosen time
// control on the machine that plays the games.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { eloToScore, trinomial } from '../match/lib/stats.js';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const MATCH = path.join(HERE, '..', 'match', 'match.js');
const LN10_400 = Math.log(10) / 400;

function parseArgs(argv) {
  const a = { cmd: argv[0], orvex: './orvex', stockfish: '/usr/games/stockfish', out: 'elo-fit', concurrency: 3, tc: '10+0.1', games: 40 };
  for (let i = 1; i < argv.length; i++) {
    const k = argv[i];
    if (!k.startsWith('--')) throw new Error(`unexpected argument ${k}`);
    const v = argv[++i];
    if (v === undefined) throw new Error(`${k} needs a value`);
    a[k.slice(2)] = v;
  }
  return a;
}

const list = (s) => String(s).split(',').map((x) => Number(x.trim())).filter((x) => Number.isFinite(x));

// Plays one match and keeps its summary with the facts the fit needs.
function playMatch(args, record, orvexKeys) {
  fs.mkdirSync(args.out, { recursive: true });
  let base = path.join(args.out, record.id);
  // A match of the same kind may be running (its PGN exists from the
  // start) or done: this one gets the next free name.
  for (let n = 2; fs.existsSync(`${base}.json`) || fs.existsSync(`${base}.pgn`); n++) base = path.join(args.out, `${record.id}-${n}`);
  fs.writeFileSync(`${base}.pgn`, '');
  const common = ['option.Hash=16', 'option.Threads=1', 'option.Ponder=false'];
  const argv = [
    MATCH,
    '--engine', `cmd=${path.resolve(args.orvex)}`, 'name=orvex', ...orvexKeys, ...common, 'option.OwnBook=false',
    '--engine', `cmd=${args.stockfish}`, `name=sf${record.sfElo}`, ...common,
    'option.UCI_LimitStrength=true', `option.UCI_Elo=${record.sfElo}`,
    '--tc', args.tc, '--games', String(args.games), '--concurrency', String(args.concurrency),
    '--json', `${base}.match.json`, '--pgn', `${base}.pgn`, '--quiet',
  ];
  process.stderr.write(`${path.basename(base)}: ${args.games} games\n`);
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, argv, { stdio: ['ignore', 'inherit', 'inherit'] });
    child.on('error', reject);
    child.on('exit', (code) => {
      if (!fs.existsSync(`${base}.match.json`)) return reject(new Error(`match ended with ${code} and no summary`));
      const sum = JSON.parse(fs.readFileSync(`${base}.match.json`, 'utf8'));
      const out = {
        ...record,
        tc: args.tc,
        wins: sum.wins,
        draws: sum.draws,
        losses: sum.losses,
        games: sum.games,
        orvexTimeLosses: timeLosses(fs.readFileSync(`${base}.pgn`, 'utf8'), 'orvex'),
        orvexNps: sum.engines[0].nps,
        terminations: sum.terminations,
        date: new Date().toISOString(),
      };
      fs.writeFileSync(`${base}.json`, JSON.stringify(out, null, 2) + '\n');
      resolve(out);
    });
  });
}

// The calibration speed orvex measures at start-up, the median of five
// start-ups (it varies with the load of the machine).
async function calibrationSpeed(orvex) {
  const once = () =>
    new Promise((resolve, reject) => {
      const child = spawn(path.resolve(orvex), [], { stdio: ['pipe', 'pipe', 'inherit'] });
      let out = '';
      child.stdout.on('data', (d) => (out += d));
      child.on('error', reject);
      child.on('exit', () => {
        const m = out.match(/calibration nps= (\d+)/);
        if (m) resolve(Number(m[1]));
        else reject(new Error('orvex printed no calibration speed'));
      });
      child.stdin.end('quit\n');
    });
  const speeds = [];
  for (let i = 0; i < 5; i++) speeds.push(await once());
  return speeds.sort((a, b) => a - b)[2];
}

// The Elo that `orvex -nps S` prints: the strength limit it plays with, on
// the model of that binary.
async function printedElo(orvex, nps) {
  return new Promise((resolve, reject) => {
    const child = spawn(path.resolve(orvex), ['-nps', String(nps), '-mkconfig'], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.on('error', reject);
    child.on('exit', () => {
      const m = out.match(/Elo= (-?\d+)/);
      if (m) resolve(Number(m[1]));
      else reject(new Error('orvex -nps printed no Elo'));
    });
  });
}

// The engine plans 15% less time per move at UCI_Elo 2399 and below, so a
// speed's strength depends on that Elo too: the share of the time a record
// was played with.
export const timeFactor = (uciElo) => (uciElo <= 2399 ? 0.85 : 1);

// Games the named engine lost on time, from the PGN headers.
export function timeLosses(pgn, name) {
  let n = 0;
  for (const game of pgn.split(/\n(?=\[Event )/)) {
    const h = (k) => (game.match(new RegExp(`\\[${k} "([^"]*)"\\]`)) || [])[1];
    if (h('Termination') !== 'time forfeit') continue;
    const result = h('Result');
    if ((result === '0-1' && h('White') === name) || (result === '1-0' && h('Black') === name)) n++;
  }
  return n;
}

function readRecords(dirs) {
  return String(dirs)
    .split(',')
    .filter((dir) => fs.existsSync(dir))
    .flatMap((dir) =>
      fs
        .readdirSync(dir)
        .filter((f) => f.endsWith('.json') && !f.endsWith('.match.json'))
        .map((f) => JSON.parse(fs.readFileSync(path.join(dir, f), 'utf8'))),
    );
}

// Maximum-likelihood Elo of one player from results against opponents of
// known Elo (logistic model, a draw is half a point). Only a clean sweep
// (all points won, or none) has no finite estimate: then one draw against
// each opponent is added so that it stays finite (and `prior` says so).
// The error is the sandwich estimate from the observed score variance
// against each opponent.
export function estimateElo(results) {
  const points = results.reduce((a, r) => a + r.wins + r.draws / 2, 0);
  const games = results.reduce((a, r) => a + r.wins + r.draws + r.losses, 0);
  const prior = points === 0 || points === games ? 1 : 0;
  const rows = results.map((r) => ({ e: r.sfElo, n: r.wins + r.draws + r.losses + prior, s: r.wins + (r.draws + prior) / 2, raw: r }));
  const slope = (x) => rows.reduce((acc, r) => acc + r.s - r.n * eloToScore(x - r.e), 0);
  let lo = -2000, hi = 6000;
  for (let i = 0; i < 200; i++) {
    const mid = (lo + hi) / 2;
    if (slope(mid) > 0) lo = mid;
    else hi = mid;
  }
  const elo = (lo + hi) / 2;
  let info = 0, variance = 0;
  for (const r of rows) {
    const p = eloToScore(elo - r.e);
    info += r.n * p * (1 - p) * LN10_400;
    const { wins, draws, losses } = r.raw;
    const n = wins + draws + losses;
    const mean = (wins + draws / 2) / n;
    const v = n ? (wins + draws / 4) / n - mean * mean : p * (1 - p);
    variance += n * Math.max(v, 0.05);
  }
  return { elo, error: Math.sqrt(variance) / info, games, prior: prior > 0 };
}

// The model is fitted to the games themselves (maximum likelihood over all
// matches, logistic, a draw half a point), not to the per-speed estimates:
// a speed that lost every game still says how weak it is, where its point
// estimate is only a bound. For a fixed c the log-likelihood is concave in
// (a, b), so Newton's method finds them; c is searched on a grid below the
// slowest speed that scored, and a speed at or below c counts as certain to
// lose.
function fitFixedC(matches, c) {
  let a = 100, b = 1000;
  const rows = matches.map((m) => ({ ...m, x: m.nps > c ? Math.log(m.nps - c) : null }));
  if (rows.some((r) => r.x === null && r.s > 0)) return null;
  const live = rows.filter((r) => r.x !== null);
  const ll = (a, b) =>
    live.reduce((acc, r) => {
      const p = eloToScore(a * r.x + b - r.e);
      return acc + (r.s > 0 ? r.s * Math.log(p) : 0) + (r.n - r.s > 0 ? (r.n - r.s) * Math.log(1 - p) : 0);
    }, 0);
  for (let it = 0; it < 100; it++) {
    let ga = 0, gb = 0, haa = 0, hab = 0, hbb = 0;
    for (const r of live) {
      const p = eloToScore(a * r.x + b - r.e);
      const g = LN10_400 * (r.s - r.n * p);
      const h = LN10_400 * LN10_400 * r.n * p * (1 - p);
      ga += g * r.x; gb += g;
      haa += h * r.x * r.x; hab += h * r.x; hbb += h;
    }
    const det = haa * hbb - hab * hab;
    if (!(det > 0)) break;
    let da = (hbb * ga - hab * gb) / det, db = (haa * gb - hab * ga) / det;
    // Step halving keeps the iteration from overshooting far from the optimum.
    const before = ll(a, b);
    let step = 1;
    while (step > 1e-6 && ll(a + step * da, b + step * db) < before) step /= 2;
    a += step * da; b += step * db;
    if (Math.abs(step * da) < 1e-7 && Math.abs(step * db) < 1e-5) break;
  }
  return { a, b, c, logLikelihood: ll(a, b) };
}

export function fitModel(matches, fixedC) {
  if (new Set(matches.map((m) => m.nps)).size < 2) throw new Error('the fit needs at least two speeds');
  if (fixedC !== undefined) return fitFixedC(matches, fixedC);
  const scoring = matches.filter((m) => m.s > 0).map((m) => m.nps);
  const top = Math.min(...scoring) - 1;
  let best = null;
  for (let c = 0; c <= top; c += Math.max(1, top / 1000)) {
    const f = fitFixedC(matches, c);
    if (f && (!best || f.logLikelihood > best.logLikelihood)) best = f;
  }
  return best;
}

// One row per match for the fit: speed, opponent, points, games.
// The model constants of this tree, as the engine is built with them.
function treeModel() {
  const text = fs.readFileSync(path.join(HERE, '..', '..', 'Source', 'search', 'time.h'), 'utf8');
  const get = (name) => Number((text.match(new RegExp(`${name} = ([-0-9.e]+);`)) || [])[1]);
  const m = { a: get('ELO_SLOPE'), c: get('ELO_OFFSET'), b: get('ELO_BASE') };
  if (![m.a, m.c, m.b].every(Number.isFinite)) throw new Error('cannot read the model constants from Source/search/time.h');
  return m;
}

let withChecks = false;
const fitData = (r) => r.kind === 'fit' || (withChecks && r.kind === 'check' && Number.isFinite(r.nps));

// Every throttled level the fit serves is at 2399 or below and plays with
// 85% of the time, so a record played with the full time at speed S had the
// nodes per move that such a level has at S / 0.85: that is its speed in
// the fit. Full-speed records keep the calibration speed. (Levels from 2400
// up to the top get the full time and so play a little above the model.)
export function fitSpeed(r) {
  if (r.full) return r.nps;
  return Math.round((r.nps * (r.timeFactor ?? 0.85)) / 0.85);
}

function fitRows(records) {
  return records
    .filter(fitData)
    .map((r) => ({ nps: fitSpeed(r), e: r.sfElo, s: r.wins + r.draws / 2, n: r.wins + r.draws + r.losses }));
}

function speedPoints(records) {
  const bySpeed = new Map();
  for (const r of records.filter(fitData)) {
    const nps = fitSpeed(r);
    if (!bySpeed.has(nps)) bySpeed.set(nps, []);
    bySpeed.get(nps).push(r);
  }
  return [...bySpeed.entries()]
    .sort((x, y) => x[0] - y[0])
    .map(([nps, rs]) => ({ nps, ...estimateElo(rs), results: rs }));
}

function printFit(records, fixedC) {
  const points = speedPoints(records);
  console.log('speed (nps, at 85% time) | vs stockfish UCI_Elo: W/D/L | games | Elo (stockfish scale)');
  for (const p of points) {
    const rs = p.results
      .sort((x, y) => x.sfElo - y.sfElo)
      .map((r) => `${r.sfElo}: ${r.wins}/${r.draws}/${r.losses}`)
      .join(', ');
    console.log(`${String(p.nps).padStart(24)} | ${rs.padEnd(28)} | ${String(p.games).padStart(5)} | ${p.elo.toFixed(0)} +- ${(1.96 * p.error).toFixed(0)}${p.prior ? ' (clean sweep: bounded by one added draw)' : ''}`);
  }
  const tl = records.filter(fitData).reduce((a, r) => a + r.orvexTimeLosses, 0);
  console.log(`orvex time losses in these games: ${tl}`);
  if (points.length < 2) return;
  const rows = fitRows(records);
  const f = fitModel(rows, fixedC);
  console.log(`\nfit: Elo = ${f.a.toFixed(2)} * ln(speed - ${f.c.toFixed(1)}) + ${f.b.toFixed(1)}   (log-likelihood ${f.logLikelihood.toFixed(2)} over ${rows.length} matches)`);
  // The likelihood profile over c: how well the data pin the offset down.
  const cs = [0, 0.25, 0.5, 0.75, 0.9, 1].map((q) => Math.round(q * (Math.min(...rows.filter((r) => r.s > 0).map((r) => r.nps)) - 1)));
  console.log('  profile: ' + cs.map((c) => `c=${c}: ${fitFixedC(rows, c)?.logLikelihood.toFixed(2) ?? '-'}`).join(', '));
  for (const p of points) {
    const m = p.nps > f.c ? f.a * Math.log(p.nps - f.c) + f.b : -Infinity;
    console.log(`  ${String(p.nps).padStart(9)} nps: model ${m.toFixed(0)}, measured ${p.elo.toFixed(0)} +- ${(1.96 * p.error).toFixed(0)}`);
  }
  for (const x of [1500, 2000, 2500, 2800]) console.log(`  UCI_Elo ${x}: ${(f.c + Math.exp((x - f.b) / f.a)).toFixed(0)} nps`);
}

function printChecks(records) {
  // Matches at the same level and speed (a level split over several runs)
  // add up; checks of different models stay apart.
  const byLevel = new Map();
  for (const r of records.filter((x) => x.kind === 'check')) {
    const key = `${r.orvexElo} ${r.full ? 'full' : r.nps}`;
    const sum = byLevel.get(key) ?? { orvexElo: r.orvexElo, speed: r.full ? 'full' : r.nps, wins: 0, draws: 0, losses: 0, games: 0, orvexTimeLosses: 0, npsGames: 0, npsSum: 0 };
    for (const k of ['wins', 'draws', 'losses', 'games', 'orvexTimeLosses']) sum[k] += r[k];
    if (Number.isFinite(r.orvexNps)) {
      sum.npsSum += r.orvexNps * r.games;
      sum.npsGames += r.games;
    }
    byLevel.set(key, sum);
  }
  const checks = [...byLevel.values()].sort((x, y) => x.orvexElo - y.orvexElo || String(x.speed).localeCompare(String(y.speed)));
  if (!checks.length) return;
  console.log('\norvex UCI_Elo X vs stockfish UCI_Elo X');
  console.log('   X | target nps | games | W/D/L        | Elo (orvex) +- 95% | orvex time losses | orvex nps');
  for (const r of checks) {
    const t = trinomial(r);
    const err = Number.isFinite(t.eloError) ? t.eloError.toFixed(0) : '-';
    const nps = r.npsGames ? (r.npsSum / r.npsGames).toFixed(0) : '-';
    console.log(`${String(r.orvexElo).padStart(4)} | ${String(r.speed).padStart(10)} | ${String(r.games).padStart(5)} | ${`${r.wins}/${r.draws}/${r.losses}`.padEnd(12)} | ${t.elo.toFixed(0).padStart(5)} +- ${err.padEnd(9)} | ${String(r.orvexTimeLosses).padStart(17)} | ${nps}`);
  }
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  if (args.cmd === 'play') {
    for (const sf of list(args.sf)) {
      if (args.nps === 'full') {
        // Full speed: the model places the calibration speed of the run at
        // the strength measured here, so that speed is the point's speed.
        const nps = Math.round(await calibrationSpeed(args.orvex));
        await playMatch(args, { kind: 'fit', id: `fit-full-sf${sf}`, nps, full: true, sfElo: sf }, []);
      } else {
        const nps = Number(args.nps);
        const uciElo = await printedElo(args.orvex, nps);
        await playMatch(args, { kind: 'fit', id: `fit-nps${nps}-sf${sf}`, nps, uciElo, timeFactor: timeFactor(uciElo), sfElo: sf }, ['arg=-nps', `arg=${nps}`]);
      }
    }
    printFit(readRecords(args.out));
  } else if (args.cmd === 'check') {
    // The speed each level plays at, from the model in this tree (the binary
    // is meant to be built from it): `fit --with-checks` can then use the
    // check games as fit data too. A level at or above the calibrated top
    // plays at full speed, which the model places at the calibration speed.
    const model = treeModel();
    const calibration = await calibrationSpeed(args.orvex);
    for (const x of list(args.levels)) {
      const target = model.c + Math.exp((x - model.b) / model.a);
      const full = target > calibration - 30;
      const nps = Math.round(full ? calibration : target);
      const tf = full ? 1 : timeFactor(x);
      await playMatch(args, { kind: 'check', id: `check-elo${x}`, orvexElo: x, sfElo: x, nps, full, timeFactor: tf, model }, ['option.UCI_LimitStrength=true', `option.UCI_Elo=${x}`]);
    }
    printChecks(readRecords(args.out));
  } else if (args.cmd === 'fit' || args.cmd === 'report') {
    withChecks = args['with-checks'] === 'yes';
    const records = readRecords(args.out);
    printFit(records, args.c === undefined ? undefined : Number(args.c));
    printChecks(records);
  } else {
    process.stderr.write('usage: elo_fit.js play|fit|check|report [options]; see the comment at the top of the file\n');
    return 2;
  }
  return 0;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  main().then(
    (code) => (process.exitCode = code),
    (err) => {
      process.stderr.write(`error: ${err.message}\n`);
      process.exitCode = 1;
    },
  );
}
