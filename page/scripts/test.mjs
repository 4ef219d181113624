// `npm test`: the model's unit tests, then the browser tests against a fresh build.
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';

const root = new URL('..', import.meta.url).pathname;

function newest(path) {
  const info = statSync(path);
  if (!info.isDirectory()) return info.mtimeMs;
  return Math.max(0, ...readdirSync(path).map((name) => newest(join(path, name))));
}

function run(label, command, args) {
  console.log(`\n== ${label}`);
  const started = Date.now();
  const { status } = spawnSync(command, args, { cwd: root, stdio: 'inherit' });
  const ok = status === 0;
  results.push(`${ok ? 'PASS' : 'FAIL'}  ${label} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
  return ok;
}

const results = [];
const built = join(root, 'dist/index.html');
// Marked by each build, which leaves unchanged files in dist/ as they were.
const stamp = join(root, '.dist-stamp');
const sources = ['src', 'public', 'index.html', 'vite.config.ts', 'tsconfig.json', 'package.json', 'package-lock.json'].map((p) => join(root, p));
const stale = !existsSync(built) || !existsSync(stamp) || Math.max(...sources.map(newest)) > statSync(stamp).mtimeMs;

let ok = run('unit tests (model)', 'npx', ['vitest', 'run', '--project', 'unit']);
if (stale) ok = run('page build', 'npm', ['run', '--silent', 'build']) && ok;
ok = (existsSync(built) && run('browser tests (built page in Chromium)', 'npx', ['vitest', 'run', '--project', 'browser'])) && ok;

console.log('\n== page test summary');
for (const line of results) console.log(line);
process.exit(ok ? 0 : 1);
