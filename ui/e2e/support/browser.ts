import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { artifactsDir } from './paths';

const CHROMIUM = '/usr/bin/chromium';
const ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export interface Browser {
  context: BrowserContext;
  newPage(): Promise<Page>;
  close(): Promise<void>;
}

/** Debian's Chromium, headless, with a fresh profile folder of its own. */
export async function launchBrowser(): Promise<Browser> {
  const profile = mkdtempSync(path.join(os.tmpdir(), 'morvane-e2e-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ARGS,
    viewport: { width: 1280, height: 800 },
  });
  return {
    context,
    newPage: () => context.newPage(),
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Keeps a screenshot of the page, named `name`, with the test output. */
export async function pageShot(page: Page, name: string) {
  mkdirSync(artifactsDir(), { recursive: true });
  await page.screenshot({ path: path.join(artifactsDir(), name) });
}

export type Handler = (args: Record<string, unknown>) => unknown;

/**
 * Answers the page's `__e2eInvoke(cmd, args)` in this process by the handler of that name; a handler that throws
 * answers with the thrown text. Returns the list every call is recorded in.
 */
export async function exposeInvoke(
  page: Page,
  handlers: Record<string, Handler>,
): Promise<{ cmd: string; args: Record<string, unknown> }[]> {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  await page.exposeFunction('__e2eInvoke', async (cmd: string, args: Record<string, unknown>) => {
    calls.push({ cmd, args });
    const handler = handlers[cmd];
    if (!handler) return { ok: false, error: `unknown command: ${cmd}` };
    try {
      return { ok: true, value: (await handler(args)) ?? null };
    } catch (err) {
      return { ok: false, error: err instanceof Error ? err.message : String(err) };
    }
  });
  return calls;
}

/**
 * Gives the page a scripted shell before any of its scripts run: each command is answered in this process by the
 * handler of that name; a handler that throws makes the command reject with the thrown text.
 */
export async function injectShell(
  page: Page,
  handlers: Record<string, Handler>,
): Promise<{ calls: { cmd: string; args: unknown }[] }> {
  const calls = await exposeInvoke(page, handlers);
  await page.addInitScript(() => {
    const w = window as unknown as {
      __e2eInvoke: (cmd: string, args: object) => Promise<{ ok: boolean; value?: unknown; error?: string }>;
      __MORVANE__: unknown;
    };
    w.__MORVANE__ = {
      invoke: async (cmd: string, args?: object) => {
        const answer = await w.__e2eInvoke(cmd, args ?? {});
        if (answer.ok) return answer.value;
        throw answer.error;
      },
      listen: () => () => {},
    };
  });
  return { calls };
}

/** Pastes the text into the element as a user's paste would arrive: a cancelable paste event with the text. */
export async function pasteInto(page: Page, label: string, text: string) {
  await page.getByLabel(label).evaluate((field, pasted) => {
    const data = new DataTransfer();
    data.setData('text/plain', pasted);
    field.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}
