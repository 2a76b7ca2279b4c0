import { existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const UI_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const REPO_DIR = path.resolve(UI_DIR, '..');
export const BUILD_DIR = path.resolve(REPO_DIR, process.env.MORVANE_BUILD_DIR ?? 'build');
export const MORVANE_BIN = path.join(BUILD_DIR, 'Morvane.app', 'Contents', 'MacOS', 'morvane');
/** The test build of the program, which runs the script MORVANE_TEST_SCRIPT names in its page after every load. */
export const TEST_HOOKS_BIN = path.join(
  BUILD_DIR,
  'test-hooks',
  'Morvane.app',
  'Contents',
  'MacOS',
  'morvane_test_hooks',
);

/** Where screenshots go: beside the junit file when one is written, else a folder under the system's temp. */
export function artifactsDir(): string {
  return process.env.MORVANE_E2E_ARTIFACTS ?? path.join(os.tmpdir(), 'morvane-e2e-artifacts');
}

/**
 * The page as it ships: ui/out, made by `npm run build` (a production build, as the program embeds it). The suites
 * serve it as it is; e2e/run.mjs makes it before the files run.
 */
export function shippedPage(): string {
  const dir = path.join(UI_DIR, 'out');
  if (!existsSync(path.join(dir, 'index.html'))) throw new Error(`the page is not built: ${dir} (run npm run build)`);
  return dir;
}
