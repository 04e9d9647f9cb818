// Runs the C++ benchmark and both JavaScript libraries on every map of a
// directory and prints them side by side with the ratios. Each side is timed
// the same way: the map's text already in memory, parse + 10,000 lookups +
// freeing the map, repeated after a warm-up for at least a second; the first
// run is shown apart. Memory is what a parsed map holds once the heap settles.
//   node run.mjs <sourcemap_bench binary> <maps dir>
import { execFileSync } from 'node:child_process';
import { readdirSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const [binary, dir] = process.argv.slice(2);
const libs = ['trace-mapping', 'source-map'];

// Our side on one map, in its own run just before the JavaScript libraries on
// the same map, so that all three meet the same load on the machine.
function ours(name) {
  const out = JSON.parse(execFileSync(binary, ['--benchmark_format=json',
    `--benchmark_filter=^parse\\+lookups/${name}/`, '--benchmark_min_time=1'], {
    env: { ...process.env, TVN_SOURCEMAP_MAPS: dir, TVN_SOURCEMAP_ONLY: name },
    maxBuffer: 1 << 26,
    stdio: ['ignore', 'pipe', 'inherit'],
  }));
  const b = out.benchmarks[0];
  return { ns: b.real_time * 1e6, first: b.first_ns, bytes: b.held_bytes, size: b.size };
}

const mb = (n) => (n / 1048576).toFixed(1);
// Memory in KB below a megabyte, so that the small maps' ratios can be read.
const mem = (n) => (n < 1048576 ? `${(n / 1024).toFixed(0)} KB` : `${mb(n)} MB`);
const ms = (n) => (n / 1e6).toFixed(1);
const rows = [];
const order = (n) => (n.startsWith('synthetic-') ? 1e12 + Number(n.split('-')[1]) : 0);
const maps = readdirSync(dir).filter((f) => f.endsWith('.map')).map((f) => f.slice(0, -4))
  .sort((a, b) => order(a) - order(b) || a.localeCompare(b));
for (const name of maps) {
  const o = ours(name);
  const js = {};
  for (const lib of libs) {
    const out = execFileSync(process.execPath, ['--expose-gc', '--max-old-space-size=16384',
      join(here, 'js_bench.mjs'), lib, join(dir, `${name}.map`), join(dir, `${name}.queries.json`)],
      { maxBuffer: 1 << 20 });
    js[lib] = JSON.parse(out);
  }
  const fastest = Math.min(...libs.map((l) => js[l].ns));
  const leanest = Math.min(...libs.map((l) => js[l].bytes));
  rows.push({
    map: name,
    'map MB': mb(statSync(join(dir, `${name}.map`)).size),
    'C++ ms': ms(o.ns),
    'trace-mapping ms': ms(js['trace-mapping'].ns),
    'source-map ms': ms(js['source-map'].ns),
    'speed-up vs fastest JS': (fastest / o.ns).toFixed(1) + 'x',
    'first run: C++ / TM / SM ms': [o.first, js['trace-mapping'].firstNs, js['source-map'].firstNs]
      .map(ms).join(' / '),
    'C++ held': mem(o.bytes),
    'Size()': mem(o.size),
    'held/Size': (o.bytes / o.size).toFixed(2),
    'trace-mapping held': mem(js['trace-mapping'].bytes),
    'source-map held': mem(js['source-map'].bytes),
    'memory vs leanest JS': (o.bytes / leanest).toFixed(2) + 'x',
  });
  console.error(`${name} done`);
}
console.table(rows);
