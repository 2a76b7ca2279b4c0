import { spawnSync } from 'node:child_process';

/**
 * An address of this run's private network namespace that the agent's proxy does not treat as local (it refuses
 * loopback and private targets): fixtures that must be fetched through the proxy listen here. It lives on the
 * namespace's own loopback interface, so nothing leaves the namespace.
 */
export const PROXY_VISIBLE_HOST = '100.64.0.1';

export function addNamespaceAddress(): void {
  // Only ever inside the namespace that e2e/run.mjs makes: never change the machine's own interfaces.
  if (process.env.MORVANE_E2E_NETNS !== '1') throw new Error('run the suites through npm run e2e (its own namespace)');
  const shown = spawnSync('ip', ['-o', 'addr', 'show', 'dev', 'lo'], { encoding: 'utf8' });
  if (shown.stdout.includes(`${PROXY_VISIBLE_HOST}/`)) return;
  const added = spawnSync('ip', ['addr', 'add', `${PROXY_VISIBLE_HOST}/32`, 'dev', 'lo'], { encoding: 'utf8' });
  if (added.status !== 0) throw new Error(`cannot add ${PROXY_VISIBLE_HOST}: ${added.stderr}`);
}
