// Node's own URL parser on the same inputs, for comparison with bench_url.
// Usage: node bench_url.mjs DATA_FILE ROUNDS TRIALS
import { readFileSync } from 'node:fs';

const [file, roundsText, trialsText] = process.argv.slice(2);
const rounds = Number(roundsText);
const trials = Number(trialsText);
const cases = JSON.parse(readFileSync(file, 'utf8'))
  .filter((c) => typeof c === 'object')
  .map((c) => [c.input, typeof c.base === 'string' ? c.base : undefined]);
const parses = cases.filter(([input, base]) => URL.parse(input, base) !== null);

function run(list, n) {
  let bytes = 0;
  for (let r = 0; r < n; r++) {
    for (const [input, base] of list) {
      const u = URL.parse(input, base);
      if (u !== null) bytes += u.href.length;
    }
  }
  return bytes;
}

let sink = 0;  // keeps the results observable

// The best of a few trials, as bench_url reports its own figure.
function measure(list) {
  run(list, Math.max(1, rounds / 10));  // let the JIT settle first
  let best = { perSecond: 0, seconds: 0 };
  for (let t = 0; t < trials; t++) {
    const start = process.hrtime.bigint();
    sink += run(list, rounds);
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    const perSecond = (list.length * rounds) / seconds;
    if (perSecond > best.perSecond) best = { perSecond, seconds };
  }
  return best;
}

console.log(JSON.stringify({ all: measure(cases), valid: measure(parses), sink }));
