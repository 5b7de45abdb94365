// node --test Scripts/compare/: the fit's statistics on results made from a
// known model, and the PGN reading of time losses.

import assert from 'node:assert/strict';
import test from 'node:test';

import { eloToScore } from '../match/lib/stats.js';
import { estimateElo, fitModel, fitSpeed, timeLosses } from './elo_fit.js';

// Results as a model predicts them, in expectation, over many games.
function synthetic(model, plan, games = 4000) {
  return plan.map(([nps, e]) => {
    const p = eloToScore(model.a * Math.log(nps - model.c) + model.b - e);
    return { nps, e, s: p * games, n: games };
  });
}

test('the fit recovers the model the results were made from', () => {
  const model = { a: 130, c: 250, b: 700 };
  const plan = [[400, 1200], [500, 1500], [1000, 1500], [2000, 1700], [8000, 1800], [30000, 2000], [300000, 2500], [900000, 2500]];
  const f = fitModel(synthetic(model, plan));
  assert.ok(Math.abs(f.a - model.a) < 3, `a ${f.a}`);
  assert.ok(Math.abs(f.c - model.c) < 15, `c ${f.c}`);
  assert.ok(Math.abs(f.b - model.b) < 25, `b ${f.b}`);
  // With c given, a and b alone.
  const fixed = fitModel(synthetic(model, plan), 250);
  assert.ok(Math.abs(fixed.a - 130) < 0.5 && Math.abs(fixed.b - 700) < 3, JSON.stringify(fixed));
});

test('a speed that lost every game ends far below its opponent', () => {
  // Its point estimate is only a bound; the fit over the games still uses
  // it and bends the curve down there (an offset at or above the speed
  // gives it no strength at all).
  const model = { a: 130, c: 0, b: 700 };
  const rows = synthetic(model, [[500, 1500], [2000, 1700], [30000, 2000], [900000, 2500]], 200);
  const free = fitModel(rows);
  rows.push({ nps: 300, e: 1500, s: 0, n: 40 });
  const f = fitModel(rows);
  const at300 = f.c >= 300 ? -Infinity : f.a * Math.log(300 - f.c) + f.b;
  assert.ok(at300 < 1500 - 400, `model at 300 nps: ${at300}`);
  assert.ok(f.c > free.c, `c ${f.c} vs ${free.c}`);
});

test('per-speed estimates: logistic over opponents, clean sweeps bounded', () => {
  const even = estimateElo([{ sfElo: 1800, wins: 10, draws: 20, losses: 10 }]);
  assert.ok(Math.abs(even.elo - 1800) < 1e-6 && !even.prior);
  // 75% against 2000 is +191; the same games split over two opponents of
  // 1900 and 2100 give nearly the same.
  assert.ok(Math.abs(estimateElo([{ sfElo: 2000, wins: 30, draws: 0, losses: 10 }]).elo - 2191) < 1);
  const split = estimateElo([{ sfElo: 1900, wins: 16, draws: 0, losses: 4 }, { sfElo: 2100, wins: 14, draws: 0, losses: 6 }]);
  assert.ok(Math.abs(split.elo - 2191) < 30, `${split.elo}`);
  const swept = estimateElo([{ sfElo: 1500, wins: 0, draws: 0, losses: 20 }]);
  assert.ok(swept.prior && Number.isFinite(swept.elo) && swept.elo < 1000);
});

test('records played with the full time stand at a faster speed', () => {
  assert.equal(fitSpeed({ nps: 8500, timeFactor: 1 }), 10000);
  assert.equal(fitSpeed({ nps: 8500, timeFactor: 0.85 }), 8500);
  assert.equal(fitSpeed({ nps: 900000, full: true, timeFactor: 1 }), 900000);
});

test('time losses are counted for the named engine only', () => {
  const game = (white, black, result, termination) =>
    `[Event "x"]\n[White "${white}"]\n[Black "${black}"]\n[Result "${result}"]\n[Termination "${termination}"]\n\n1. e4 e5 ${result}\n`;
  const pgn = [
    game('orvex', 'sf', '0-1', 'time forfeit'),
    game('sf', 'orvex', '0-1', 'time forfeit'), // the opponent lost on time
    game('sf', 'orvex', '1-0', 'time forfeit'),
    game('orvex', 'sf', '0-1', 'adjudication'),
    game('orvex', 'sf', '1/2-1/2', 'time forfeit'), // bare king: a draw
  ].join('\n');
  assert.equal(timeLosses(pgn, 'orvex'), 2);
  assert.equal(timeLosses(pgn, 'sf'), 1);
});
