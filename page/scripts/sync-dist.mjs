// `node scripts/sync-dist.mjs NEXT DIST`: makes DIST hold exactly what the
// fresh build NEXT holds, writing only the files whose content changed, so an
// unchanged build leaves DIST (and the program that embeds it) untouched.
// Then removes NEXT and marks the build done (.dist-stamp beside DIST).
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';

const [next, dist] = process.argv.slice(2);
if (!next || !dist) {
  console.error('usage: sync-dist.mjs NEXT DIST');
  process.exit(2);
}

function files(root, dir = root) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? files(root, join(dir, e.name)) : [relative(root, join(dir, e.name))],
  );
}

const wanted = new Set(files(next));
let written = 0;
for (const name of wanted) {
  const from = join(next, name);
  const to = join(dist, name);
  if (existsSync(to) && statSync(to).isFile() && readFileSync(to).equals(readFileSync(from))) continue;
  mkdirSync(dirname(to), { recursive: true });
  copyFileSync(from, to);
  written++;
}
let removed = 0;
if (existsSync(dist)) {
  for (const name of files(dist)) {
    if (wanted.has(name)) continue;
    rmSync(join(dist, name));
    removed++;
  }
  // Folders left empty go too.
  const prune = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) if (e.isDirectory()) prune(join(dir, e.name));
    if (dir !== dist && readdirSync(dir).length === 0) rmSync(dir, { recursive: true });
  };
  prune(dist);
}
rmSync(next, { recursive: true, force: true });
writeFileSync(join(dirname(dist), '.dist-stamp'), '');
if (written + removed > 0) console.log(`${dist}: ${written} written, ${removed} removed`);
