import type { NativeBridge } from '../bridge/bridge';
import { COMMANDS } from '../bridge/commands';

/**
 * One lookup of the agent token per page life. A failed lookup empties the cache so the next request asks anew;
 * outside the shell the answer is "no token", once and for all.
 */
export function createTokenCache(bridge: NativeBridge): () => Promise<string | null> {
  let cached: Promise<string | null> | null = null;
  return () => {
    if (cached) return cached;
    if (!bridge.inShell) return (cached = Promise.resolve(null));
    const lookup = bridge.invoke<unknown>(COMMANDS.agentToken).then(
      (token) => {
        if (typeof token === 'string' && token !== '') return token;
        cached = null;
        return null;
      },
      (err: unknown) => {
        console.warn('[agent] token lookup failed:', err);
        cached = null;
        return null;
      },
    );
    cached = lookup;
    return lookup;
  };
}
