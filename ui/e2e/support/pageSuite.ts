// The shipped page, served from loopback with its media beside it and the media again from the namespace's test
// address, an agent and Chromium: started before the suite's tests and ended after them, in the opposite order.

import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll } from 'vitest';
import { launchBrowser, type Browser } from './browser';
import { addNamespaceAddress, PROXY_VISIBLE_HOST } from './namespaceAddress';
import { shippedPage } from './paths';
import { startStaticServer, type StaticServer } from './staticServer';

export interface PageSuite<Agent> {
  /** Names the suite's folders and screenshots. */
  name: string;
  /** The suite's private folder, removed at the end. */
  work: string;
  /** Serves the page at / and the media folder at /media/, on loopback (the agent accepts the page's Origin). */
  server: StaticServer;
  /** The same from the test address: the page addresses that the agent's tools fetch (they refuse loopback). */
  media: StaticServer;
  agent: Agent;
  browser: Browser;
}

/**
 * Registers the suite's set-up and tear-down; the fields are there once its tests run. `makeMedia` fills the
 * media folder (work/media) before the server starts.
 */
export function pageSuite<Agent extends { stop(): Promise<void> }>(
  name: string,
  startAgent: () => Promise<Agent>,
  makeMedia: (mediaDir: string) => void,
): PageSuite<Agent> {
  const suite: Partial<PageSuite<Agent>> = { name };
  beforeAll(async () => {
    const work = mkdtempSync(path.join(os.tmpdir(), `morvane-e2e-${name}-`));
    suite.work = work;
    const mediaDir = path.join(work, 'media');
    mkdirSync(mediaDir);
    makeMedia(mediaDir);
    suite.server = await startStaticServer({ page: shippedPage(), media: mediaDir });
    addNamespaceAddress();
    suite.media = await startStaticServer({ page: shippedPage(), media: mediaDir }, PROXY_VISIBLE_HOST);
    suite.agent = await startAgent();
    suite.browser = await launchBrowser();
  });
  afterAll(async () => {
    await suite.browser?.close();
    await suite.agent?.stop();
    await suite.media?.close();
    await suite.server?.close();
    if (suite.work) rmSync(suite.work, { recursive: true, force: true });
  });
  return suite as PageSuite<Agent>;
}
