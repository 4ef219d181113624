// The size of the built page: every file of dist/, raw, gzip (level 9) and Brotli
// (quality 11, as the desktop program embeds it).
// Run from page/: `node bench/size.mjs` (after `npm run build`).
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';
import { distDir } from '../e2e/serve.mjs';

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

export function sizes(dir = distDir) {
  return files(dir)
    .sort()
    .map((path) => {
      const data = readFileSync(path);
      return {
        file: relative(dir, path),
        raw: data.length,
        gzip: gzipSync(data, { level: 9 }).length,
        brotli: brotliCompressSync(data, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length,
      };
    });
}

const kB = (n) => (n / 1000).toFixed(1).padStart(8);

/** The table of `dir`'s files; with `label`, only its total, so named. */
export function printSizes(dir = distDir, label = undefined) {
  const rows = sizes(dir);
  const total = rows.reduce((t, r) => ({ raw: t.raw + r.raw, gzip: t.gzip + r.gzip, brotli: t.brotli + r.brotli }), {
    raw: 0,
    gzip: 0,
    brotli: 0,
  });
  if (label !== undefined) {
    console.log(`${label.padEnd(20)}${kB(total.raw)}${kB(total.gzip)}${kB(total.brotli)}`);
    return;
  }
  const name = (file) => file.replace(/-[a-z0-9]{8}\./, '-*.').padEnd(20);
  console.log(`${'page bundle (kB)'.padEnd(20)}${'raw'.padStart(8)}${'gzip'.padStart(8)}${'brotli'.padStart(8)}`);
  for (const r of rows) console.log(`${name(r.file)}${kB(r.raw)}${kB(r.gzip)}${kB(r.brotli)}`);
  console.log(`${'total'.padEnd(20)}${kB(total.raw)}${kB(total.gzip)}${kB(total.brotli)}   (${total.raw} bytes raw; budget: under 50 kB)`);
}

if (import.meta.url === `file://${process.argv[1]}`) printSizes();
