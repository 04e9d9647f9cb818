// Source maps made by esbuild from packages under web/node_modules.
//   node maps.mjs fixtures <dir>  small maps plus what @jridgewell/sourcemap-codec
//                                 and trace-mapping read from them, for the unit tests
//   node maps.mjs bench <dir>     large real maps and synthetic ones for the benchmark
import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { decode, encode } from '@jridgewell/sourcemap-codec';
import { TraceMap, originalPositionFor } from '@jridgewell/trace-mapping';

const here = dirname(fileURLToPath(import.meta.url));
const packages = resolve(here, '../../web/node_modules');

async function bundle(entry, { minify, content }) {
  const result = await esbuild.build({
    entryPoints: [join(packages, entry)],
    bundle: true,
    minify,
    format: 'esm',
    platform: 'neutral',
    mainFields: ['module', 'main'],
    sourcemap: 'external',
    sourcesContent: content,
    write: false,
    outdir: '/out',
    logLevel: 'silent',
    external: ['node:*', 'fs', 'path', 'os', 'crypto', 'module', 'url', 'util', 'tty', 'perf_hooks',
      'child_process', 'inspector', 'worker_threads', 'events', 'stream', 'buffer', 'assert', 'net',
      'readline', 'v8', 'vm', 'zlib', 'http', 'https', 'process'],
  });
  const map = result.outputFiles.find((f) => f.path.endsWith('.map'));
  return map.text;
}

// A seeded generator, so that every run samples the same positions.
function random(seed) {
  return () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
}

function expected(text) {
  const raw = JSON.parse(text);
  const lines = decode(raw.mappings);
  const trace = new TraceMap(raw);
  const rnd = random(7);
  const lookups = [];
  for (let i = 0; i < 300 && lines.length > 0; i++) {
    const line = Math.floor(rnd() * lines.length);
    const segs = lines[line];
    const last = segs.length ? segs[segs.length - 1][0] : 0;
    const col = Math.floor(rnd() * (last + 10));
    const p = originalPositionFor(trace, { line: line + 1, column: col });
    if (p.source === null) continue;
    lookups.push([line + 1, col + 1, trace.resolvedSources.indexOf(p.source), p.line, p.column + 1,
      p.name ?? '']);
  }
  const sha = (s) => (s == null ? null : createHash('sha256').update(s, 'utf8').digest('hex'));
  return {
    file: raw.file ?? '',
    sources: raw.sources,
    names: raw.names,
    contents: (raw.sourcesContent ?? []).map(sha),
    lines,
    lookups,
  };
}

const fixtures = [
  ['clsx', 'clsx/dist/clsx.mjs', { minify: true, content: true }],
  ['devalue', 'devalue/src/index.js', { minify: true, content: true }],
  ['mri', 'mri/lib/index.mjs', { minify: false, content: false }],
  ['zimmerframe', 'zimmerframe/src/walk.js', { minify: false, content: true }],
  ['magic-string', 'magic-string/dist/magic-string.es.mjs', { minify: true, content: false }],
];

// Large packages, each with and without sourcesContent.
const large = [
  ['typescript', 'typescript/lib/typescript.js'],
  ['svelte-compiler', 'svelte/src/compiler/index.js'],
  ['rrweb', 'rrweb/dist/rrweb.js'],
  ['acorn', 'acorn/dist/acorn.mjs'],
];

// A map of n segments over `lines` generated lines, 3 sources and 50 names,
// as a minifier would make it: columns rising, source places wandering.
function synthetic(n, perLine) {
  const rnd = random(n);
  const decoded = [];
  let srcLine = 0;
  for (let done = 0; done < n; ) {
    const line = [];
    let col = 0;
    for (let k = 0; k < perLine && done < n; k++, done++) {
      col += 1 + Math.floor(rnd() * 30);
      srcLine = Math.max(0, srcLine + Math.floor(rnd() * 7) - 3);
      const seg = [col, Math.floor(rnd() * 3), srcLine, Math.floor(rnd() * 80)];
      if (rnd() < 0.3) seg.push(Math.floor(rnd() * 50));
      line.push(seg);
    }
    decoded.push(line);
  }
  return JSON.stringify({
    version: 3,
    file: 'synthetic.js',
    sources: ['a.js', 'b.js', 'c.js'],
    names: Array.from({ length: 50 }, (_, i) => `name${i}`),
    mappings: encode(decoded),
  });
}

// 10,000 generated places on lines that have segments, the same for every
// library: a column up to a little beyond the line's last segment.
function queries(text) {
  const lines = decode(JSON.parse(text).mappings);
  const filled = [];
  lines.forEach((segs, i) => segs.length && filled.push(i));
  const rnd = random(11);
  const out = [];
  for (let i = 0; i < 10_000 && filled.length; i++) {
    const line = filled[Math.floor(rnd() * filled.length)];
    const segs = lines[line];
    out.push([line + 1, 1 + Math.floor(rnd() * (segs[segs.length - 1][0] + 10))]);
  }
  return JSON.stringify(out);
}

function writeMap(out, name, text) {
  writeFileSync(join(out, `${name}.map`), text);
  writeFileSync(join(out, `${name}.queries.json`), queries(text));
}

const [mode, out] = process.argv.slice(2);
if (!out || (mode !== 'fixtures' && mode !== 'bench')) {
  console.error('usage: node maps.mjs fixtures|bench <dir>');
  process.exit(2);
}
mkdirSync(out, { recursive: true });
if (mode === 'fixtures') {
  for (const [name, entry, options] of fixtures) {
    const text = await bundle(entry, options);
    writeFileSync(join(out, `${name}.map`), text);
    writeFileSync(join(out, `${name}.expected.json`), JSON.stringify(expected(text)));
  }
} else {
  for (const [name, entry] of large) {
    writeMap(out, name, await bundle(entry, { minify: true, content: true }));
    writeMap(out, `${name}-nocontent`, await bundle(entry, { minify: true, content: false }));
  }
  for (const n of [1_000, 10_000, 100_000, 1_000_000, 10_000_000]) {
    writeMap(out, `synthetic-${n}`, synthetic(n, 2000));
  }
}
