import type { Page } from 'playwright-core';
import { exposeInvoke, type Handler } from './browser';

/**
 * Like injectShell, with events: the page's listen() registers with the shell, and deliver() hands the page an
 * event in the order it is given.
 */
export async function injectEventShell(page: Page, handlers: Record<string, Handler>) {
  const calls = await exposeInvoke(page, handlers);
  await page.addInitScript(() => {
    type Cb = (payload: unknown) => void;
    const w = window as unknown as {
      __e2eInvoke: (cmd: string, args: object) => Promise<{ ok: boolean; value?: unknown; error?: string }>;
      __e2eDeliver: (event: string, payload: unknown) => void;
      __MORVANE__: unknown;
    };
    const listeners = new Map<string, Set<Cb>>();
    w.__e2eDeliver = (event, payload) => {
      for (const cb of [...(listeners.get(event) ?? [])]) cb(payload);
    };
    w.__MORVANE__ = {
      invoke: async (cmd: string, args?: object) => {
        const answer = await w.__e2eInvoke(cmd, args ?? {});
        if (answer.ok) return answer.value;
        throw answer.error;
      },
      listen: (event: string, cb: Cb) => {
        let set = listeners.get(event);
        if (!set) listeners.set(event, (set = new Set()));
        const entry: Cb = (p) => cb(p);
        set.add(entry);
        return () => set.delete(entry);
      },
    };
  });
  let chain = Promise.resolve();
  const deliver = (event: string, payload: unknown) => {
    chain = chain.then(() =>
      page
        .evaluate(
          ([e, p]) => (window as unknown as { __e2eDeliver: (e: string, p: unknown) => void }).__e2eDeliver(e, p),
          [event, payload] as const,
        )
        .catch(() => {}),
    );
    return chain;
  };
  return { calls, deliver };
}
