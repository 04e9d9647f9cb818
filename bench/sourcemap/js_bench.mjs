// One JavaScript library on one map: parse + 10,000 lookups, timed, and the heap
// the parsed map holds afterwards. Run with --expose-gc:
//   node --expose-gc js_bench.mjs trace-mapping|source-map <file.map> <file.queries.json>
// Prints one JSON line: {"ns": mean ns per parse+lookups+free after a warm-up, "firstNs":
// the first run's, "runs": n, "bytes": memory one parsed map holds}.
import { readFileSync, statSync } from 'node:fs';
import { TraceMap, originalPositionFor } from '@jridgewell/trace-mapping';
import { SourceMapConsumer } from 'source-map';
import { copiesFor } from './copies.mjs';

const [lib, mapFile, queryFile] = process.argv.slice(2);
const text = readFileSync(mapFile, 'utf8');
const queries = JSON.parse(readFileSync(queryFile, 'utf8'));

async function parseAndLookup() {
  let found = 0;
  if (lib === 'trace-mapping') {
    const map = new TraceMap(text);
    for (const [line, col] of queries)
      if (originalPositionFor(map, { line, column: col - 1 }).source !== null) found++;
    return { map, found };
  }
  const map = await new SourceMapConsumer(text);
  for (const [line, col] of queries)
    if (map.originalPositionFor({ line, column: col - 1 }).source !== null) found++;
  return { map, found };
}

function release(r) {
  if (lib === 'source-map') r.map.destroy();
}

function held() {
  const m = process.memoryUsage();
  return m.heapUsed + m.external + m.arrayBuffers;
}

// Memory first, on a fresh heap: what a parsed map keeps alive. Small maps are
// held several at once (the same count as the C++ side) and the total divided,
// as one of them is below the heap's accounting noise.
const copies = copiesFor(statSync(mapFile).size);
globalThis.gc();
globalThis.gc();
const before = held();
const t0 = process.hrtime.bigint();
const kept = [await parseAndLookup()];
const firstNs = Number(process.hrtime.bigint() - t0);
for (let i = 1; i < copies; i++) kept.push(await parseAndLookup());
globalThis.gc();
globalThis.gc();
const bytes = (held() - before) / copies;
const found = kept[0].found;
kept.forEach(release);

// Then time: one warm-up run, then runs until a second has passed (at least 3).
// Freeing a map is timed too, as the C++ side's destructor is.
release(await parseAndLookup());
let runs = 0;
let total = 0n;
while (runs < 3 || total < 1_000_000_000n) {
  const t0 = process.hrtime.bigint();
  release(await parseAndLookup());
  total += process.hrtime.bigint() - t0;
  runs++;
  if (runs >= 50) break;
}
console.log(JSON.stringify({ ns: Number(total) / runs, firstNs, runs, bytes, found }));
