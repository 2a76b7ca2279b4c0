#!/usr/bin/env node
// Runs the end-to-end suites inside a private network namespace, so the real agent can own port 4000 and several
// runs (or a running Morvane) never meet. Extra arguments go to vitest (for example --reporter=junit --outputFile=x).
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(here, '..');
const args = process.argv.slice(2);

if (!process.env.MORVANE_E2E_NETNS) {
  const env = { ...process.env, MORVANE_E2E_NETNS: '1' };
  const asRoot = process.getuid?.() === 0;
  const unshare = asRoot ? ['-n'] : ['-r', '-n'];
  const result = spawnSync('unshare', [...unshare, process.execPath, fileURLToPath(import.meta.url), ...args], {
    stdio: 'inherit',
    env,
  });
  if (result.error) {
    console.error('cannot create a network namespace:', result.error.message);
    process.exit(1);
  }
  process.exit(result.status ?? 1);
}

const up = spawnSync('ip', ['link', 'set', 'lo', 'up'], { stdio: 'inherit' });
if (up.status !== 0) {
  console.error('cannot bring up the loopback interface in the namespace');
  process.exit(1);
}
// Screenshots go beside the junit file when one is asked for.
const outputFile = args.find((a) => a.startsWith('--outputFile='))?.slice('--outputFile='.length);
const artifacts = outputFile ? path.dirname(path.resolve(process.cwd(), outputFile)) : undefined;
const vitest = path.join(uiDir, 'node_modules', 'vitest', 'vitest.mjs');
const run = spawnSync(process.execPath, [vitest, 'run', '--config', 'vitest.e2e.config.ts', ...args], {
  cwd: uiDir,
  stdio: 'inherit',
  env: artifacts ? { ...process.env, MORVANE_E2E_ARTIFACTS: artifacts } : process.env,
});
process.exit(run.status ?? 1);
