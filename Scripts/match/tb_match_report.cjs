#!/usr/bin/env node
// Tablebase conversions in a match: for every game of a PGN file, the
// positions in reach of the tables are probed (with their real fifty-move
// counters) by the probe driver, and the games are counted in which a
// player reached a position won for it (the root result: a win with the
// zeroing move inside the fifty-move limit), with how many of those it won,
// and the drawn tablebase positions it reached that it went on to lose.
//
//   node Scripts/match/tb_match_report.cjs --pgn GAMES.pgn --player NAME
//        [--match DIR] [--tables DIR] [--driver PATH]
//
// DIR is the match runner with its node_modules (chess.js), by default this
// folder (run `npm ci` here once); NAME is the player with the tables (its
// opponent is reported beside it). The probe driver is by default the one
// `make tools` builds into build/tools/.

'use strict';
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { createRequire } = require('module');

const root = path.resolve(__dirname, '..', '..');
const opt = {
  match: __dirname, pgn: '', player: '', tables: path.join(root, '..', 'shared', 'syzygy'),
  driver: '',
};
for (let i = 2; i < process.argv.length; i += 2) {
  const key = process.argv[i].replace(/^--/, '');
  if (!(key in opt)) throw new Error('unknown option ' + process.argv[i]);
  opt[key] = process.argv[i + 1];
}
if (!opt.pgn || !opt.player) throw new Error('--pgn and --player are required');
if (!opt.driver) {
  opt.driver = execFileSync(path.join(root, 'Scripts', 'devtool.sh'), ['tb_probe_driver'],
                            { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] }).trim();
}
const { Chess } = createRequire(path.join(path.resolve(opt.match), 'package.json'))('chess.js');

// Largest table in the folder.
const largest = Math.max(...fs.readdirSync(opt.tables).filter((f) => f.endsWith('.rtbw'))
  .map((f) => f.replace(/[v.].*|$/g, '').length + f.split('v')[1].replace(/\..*/, '').length));

const games = fs.readFileSync(opt.pgn, 'utf8').split(/\n(?=\[Event )/).filter((g) => g.includes('[Result'));
const records = [];
const fens = [];
for (const text of games) {
  const tag = (name) => (text.match(new RegExp(`\\[${name} "([^"]*)"\\]`)) || [])[1];
  const chess = new Chess();
  chess.loadPgn(text);
  const start = tag('FEN');
  const replay = start ? new Chess(start) : new Chess();
  const positions = [];
  const consider = () => {
    const fen = replay.fen();
    const men = fen.split(' ')[0].replace(/[^a-zA-Z]/g, '').length;
    if (men <= largest && fen.split(' ')[2] === '-' && !replay.isGameOver()) {
      positions.push({ index: fens.length, side: fen.split(' ')[1] });
      fens.push(fen);
    }
  };
  consider();
  for (const m of chess.history()) {
    replay.move(m);
    consider();
  }
  records.push({ white: tag('White'), black: tag('Black'), result: tag('Result'), positions });
}

const out = execFileSync(opt.driver, [opt.tables, 'probe'], { input: fens.join('\n') + '\n', encoding: 'utf8',
  maxBuffer: 1 << 28 });
const probes = out.split('\n').filter((l) => l && !l.startsWith('info')).map((l) => l.split('|').map((s) => s.trim()));
if (probes.length !== fens.length) throw new Error('driver answered ' + probes.length + ' of ' + fens.length);

function report(name) {
  let reached = 0, converted = 0, heldReached = 0, lostFromDraw = 0;
  const missed = [];
  for (const g of records) {
    const colour = g.white === name ? 'w' : g.black === name ? 'b' : null;
    if (!colour) continue;
    const win = colour === 'w' ? '1-0' : '0-1', loss = colour === 'w' ? '0-1' : '1-0';
    // Root result 0..4 for the side to move, turned to this player's view.
    const mine = (p) => {
      const r = Number(probes[p.index][3]);
      if (r < 0) return -1;
      return p.side === colour ? r : 4 - r;
    };
    const won = g.positions.find((p) => mine(p) === 4);
    if (won) {
      ++reached;
      if (g.result === win) ++converted;
      else missed.push(`${fens[won.index]} (${g.white} - ${g.black} ${g.result})`);
    } else if (g.positions.some((p) => mine(p) >= 1 && mine(p) <= 3)) {
      ++heldReached;
      if (g.result === loss) ++lostFromDraw;
    }
  }
  console.log(`${name}: reached a won tablebase position in ${reached} games, won ${converted} of them; ` +
              `reached a drawn one (and no win) in ${heldReached} games, lost ${lostFromDraw} of them`);
  for (const m of missed.slice(0, 10)) console.log('  not converted from ' + m);
}

const names = new Set();
for (const g of records) names.add(g.white).add(g.black);
console.log(`${records.length} games, ${fens.length} positions probed (up to ${largest} men)`);
report(opt.player);
for (const n of names) if (n !== opt.player) report(n);
