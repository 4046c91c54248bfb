// Node's own URL parser on the same inputs, for comparison with bench_url.
// Usage: node bench_url.mjs DATA_FILE ROUNDS
import { readFileSync } from 'node:fs';

const [file, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText);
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

function measure(list) {
  run(list, Math.max(1, rounds / 10));  // let the JIT settle first
  const start = process.hrtime.bigint();
  const bytes = run(list, rounds);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  return { perSecond: (list.length * rounds) / seconds, seconds, bytes };
}

console.log(JSON.stringify({ all: measure(cases), valid: measure(parses) }));
