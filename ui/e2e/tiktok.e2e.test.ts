// A TikTok page against the real agent, whose yt-dlp is a script (TikTok's answers cannot be made offline): the
// page's stream fails to play through the proxy, the player asks for the whole file, and when that download fails
// too the unavailable panel is shown.

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { injectShell, launchBrowser, type Browser } from './support/browser';
import { startDesktop, type Desktop } from './support/desktop';
import { startMediaServer, type MediaServer } from './support/mediaServer';
import { addNamespaceAddress, PROXY_VISIBLE_HOST } from './support/namespaceAddress';
import { artifactsDir, shippedPage } from './support/paths';
import { scriptedBundle } from './support/scriptedBundle';
import { startStaticServer, type StaticServer } from './support/staticServer';

const PAGE = 'https://www.tiktok.com/@someone/video/7301';

let work: string;
let pages: StaticServer;
let cdn: MediaServer;
let desktop: Desktop;
let browser: Browser;

beforeAll(async () => {
  addNamespaceAddress();
  work = mkdtempSync(path.join(os.tmpdir(), 'morvane-e2e-tiktok-'));
  const cdnDir = path.join(work, 'cdn');
  mkdirSync(cdnDir);
  writeFileSync(path.join(cdnDir, 'v.mp4'), 'never served');
  pages = await startStaticServer({ page: shippedPage() });
  cdn = await startMediaServer(cdnDir, PROXY_VISIBLE_HOST);
  // The stream address refuses every request, as a TikTok media host does once its signature has expired.
  cdn.fail('v.mp4', 403);
  const info = {
    id: '7301',
    title: 'A TikTok take',
    duration: 12,
    formats: [
      {
        format_id: 'h264_540p',
        url: `${cdn.url}/v.mp4`,
        protocol: 'https',
        ext: 'mp4',
        vcodec: 'h264',
        acodec: 'aac',
        width: 576,
        height: 1024,
      },
    ],
  };
  writeFileSync(path.join(work, 'info.json'), JSON.stringify(info));
  const program = scriptedBundle(
    path.join(work, 'bundle'),
    [
      `printf '%s\\n' "$*" >> '${path.join(work, 'yt-dlp.calls')}'`,
      'for a in "$@"; do',
      `  if [ "$a" = --dump-single-json ]; then cat '${path.join(work, 'info.json')}'; exit 0; fi`,
      'done',
      'echo "ERROR: [TikTok] 7301: Unable to download video: HTTP Error 403: Forbidden" >&2',
      'exit 1',
    ].join('\n'),
  );
  desktop = await startDesktop({ binary: program });
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await desktop?.stop();
  await cdn?.close();
  await pages?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe('a TikTok page', () => {
  it('asks for the whole file when its stream fails, then shows the unavailable panel', async () => {
    const page = await browser.newPage();
    await injectShell(page, { agent_token: () => desktop.token });
    const warnings: string[] = [];
    page.on('console', (m) => {
      if (m.type() === 'warning') warnings.push(m.text());
    });
    const requests: string[] = [];
    page.on('request', (r) => requests.push(r.url()));
    await page.goto(`${pages.url}/`);
    await page.getByLabel('URL').fill(PAGE);
    await page.getByRole('button', { name: 'Load', exact: true }).click();
    await page.getByTestId('record-title').waitFor({ timeout: 60_000 });
    expect(await page.getByTestId('record-title').textContent()).toBe('A TikTok take');

    const panel = page.getByTestId('preview-unavailable');
    await panel.waitFor({ timeout: 60_000 });
    expect(await panel.textContent()).toContain('Unable to load preview stream');
    const encoded = encodeURIComponent(PAGE);
    expect(requests).toContain(`http://localhost:4000/preview-stream?url=${encodeURIComponent(`${cdn.url}/v.mp4`)}`);
    expect(requests).toContain(`http://localhost:4000/yt-preview-cache?url=${encoded}&full=1`);
    expect(warnings.some((w) => w.startsWith('[local preview] yt-preview-cache failed:'))).toBe(true);
    expect(cdn.log.some((line) => line.endsWith('/v.mp4'))).toBe(true);
    mkdirSync(artifactsDir(), { recursive: true });
    await page.screenshot({ path: path.join(artifactsDir(), 'player-tiktok-unavailable.png') });
    await page.close();
  });
});
