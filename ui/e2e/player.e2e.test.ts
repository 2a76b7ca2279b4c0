// The preview player and the editor of the built page in Debian's headless Chromium, against the real agent of the
// real program: every preview road with media made by ffmpeg, the fallbacks, the error overlay and the keyboard.

import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { injectShell, launchBrowser, pageShot, type Browser } from './support/browser';
import { startDesktop, type Desktop } from './support/desktop';
import { startMediaServer, type MediaServer } from './support/mediaServer';
import { addNamespaceAddress, PROXY_VISIBLE_HOST } from './support/namespaceAddress';
import { shippedPage } from './support/paths';
import { makePlayerMedia } from './support/playerMedia';
import { makeTestCa } from './support/testCa';
import { startStaticServer, type StaticServer } from './support/staticServer';
import { waitFor } from './support/wait';

declare global {
  interface Window {
    __HARVELON_VIDEO__?: HTMLVideoElement | null;
  }
}

let work: string;
let pages: StaticServer;
/** https: the agent labels and streams only https formats. */
let media: MediaServer;
/** http: the HLS master, which the page plays from its own address. */
let plain: MediaServer;
let desktop: Desktop;
let browser: Browser;

beforeAll(async () => {
  addNamespaceAddress();
  work = mkdtempSync(path.join(os.tmpdir(), 'morvane-e2e-player-'));
  const mediaDir = path.join(work, 'media');
  mkdirSync(mediaDir);
  const made = makePlayerMedia(mediaDir);
  // Each road gets its own page address, so no agent cache carries over from one test to the next.
  copyFileSync(made.mpd, path.join(mediaDir, 'fallback.mpd'));
  // The refused master names a rendition of its own: the agent's proxy keeps what it once fetched.
  copyFileSync(path.join(mediaDir, 'hls.m3u8'), path.join(mediaDir, 'refused-hls.m3u8'));
  const master = readFileSync(made.hlsMaster, 'utf8');
  writeFileSync(path.join(mediaDir, 'refused.m3u8'), master.replace('hls.m3u8', 'refused-hls.m3u8'));
  const ca = makeTestCa(work, PROXY_VISIBLE_HOST);
  pages = await startStaticServer({ page: shippedPage() });
  media = await startMediaServer(mediaDir, PROXY_VISIBLE_HOST, ca);
  plain = await startMediaServer(mediaDir, PROXY_VISIBLE_HOST);
  desktop = await startDesktop({ caBundle: ca.bundle });
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await desktop?.stop();
  await media?.close();
  await plain?.close();
  await pages?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

async function openPage(handlers: Parameters<typeof injectShell>[1] = {}) {
  const page = await browser.newPage();
  await injectShell(page, { agent_token: () => desktop.token, ...handlers });
  const errors: string[] = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.goto(`${pages.url}/`);
  await page.getByRole('heading', { name: 'Paste a link or load a video file' }).waitFor();
  return { page, errors };
}

async function load(page: Page, address: string) {
  await page.getByLabel('URL').fill(address);
  await page.getByRole('button', { name: 'Load', exact: true }).click();
  await page.getByTestId('record-title').waitFor({ timeout: 60_000 });
  // The record shows while the load is still ending; the progress line above the view goes a moment later and the
  // whole view moves up. Pointer work at fixed places must wait for that.
  await page.getByText('Resolving video…').waitFor({ state: 'hidden' });
}

const mediaAddress = (page: Page) => page.locator('.player-box').getAttribute('data-media-address');

/** Starts playback (muted, as autoplay rules allow) and waits until the position has moved on by a second. */
async function playsOn(page: Page) {
  const start = await page.evaluate(async () => {
    const v = window.__HARVELON_VIDEO__!;
    v.muted = true;
    await v.play();
    return v.currentTime;
  });
  return waitFor(
    'the video to advance',
    async () => {
      const t = await page.evaluate(() => window.__HARVELON_VIDEO__!.currentTime);
      return t > start + 1 ? t : undefined;
    },
    45_000,
  );
}

/** Puts the paused video at a position and waits for the element to get there. */
async function at(page: Page, seconds: number) {
  await page.evaluate(async (t) => {
    const v = window.__HARVELON_VIDEO__!;
    v.pause();
    if (Math.abs(v.currentTime - t) < 1e-6) return;
    await new Promise<void>((resolve) => {
      v.addEventListener('seeked', () => resolve(), { once: true });
      v.currentTime = t;
    });
  }, seconds);
}

describe('preview roads', () => {
  it('a muxed H.264/AAC mp4 plays through the stream proxy', async () => {
    const { page, errors } = await openPage();
    const address = `${media.url}/muxed.mp4`;
    await load(page, address);
    expect(await mediaAddress(page)).toBe(`http://localhost:4000/preview-stream?url=${encodeURIComponent(address)}`);
    await playsOn(page);
    await pageShot(page, 'player-stream-proxy.png');
    expect(errors).toEqual([]);
    await page.close();
  });

  it('an HLS master plays from its own address', async () => {
    const { page } = await openPage();
    await load(page, `${plain.url}/master.m3u8`);
    expect(await mediaAddress(page)).toBe(`${plain.url}/hls.m3u8`);
    await playsOn(page);
    await page.close();
  });

  it('a DASH page plays from the synthesised manifest', async () => {
    const { page, errors } = await openPage();
    const address = `${media.url}/show.mpd`;
    await load(page, address);
    expect(await mediaAddress(page)).toBe(`http://localhost:4000/yt-dash.mpd?url=${encodeURIComponent(address)}`);
    expect(await page.evaluate(() => window.__HARVELON_VIDEO__!.getAttribute('src'))).toBeNull();
    await playsOn(page);
    expect(await page.evaluate(() => window.__HARVELON_VIDEO__!.videoHeight)).toBe(360);
    expect(errors).toEqual([]);
    await page.close();
  });

  it('a manifest answering 502 falls back to the prepared files: low quality first, then high at the same place', async () => {
    const { page } = await openPage();
    const address = `${media.url}/fallback.mpd`;
    // The audio index cannot be read, so the agent answers the manifest with 502 ("audio_unindexed").
    media.fail('a.m4a', 500);
    await load(page, address);
    const manifest = await page.evaluate(
      async (url) => (await fetch(url)).status,
      `http://localhost:4000/yt-dash.mpd?url=${encodeURIComponent(address)}`,
    );
    expect(manifest).toBe(502);
    await waitFor('the page to leave the manifest', async () =>
      (await mediaAddress(page))?.includes('/yt-dash.mpd') ? undefined : true,
    );
    media.fail('a.m4a', null);
    expect(await page.getByTestId('preview-preparing').textContent()).toContain('Preparing preview…');
    const low = await waitFor(
      'the low-quality file',
      async () => {
        const a = await mediaAddress(page);
        return a?.startsWith('http://localhost:4000/local-preview?path=') ? a : undefined;
      },
      90_000,
    );
    await page.getByTestId('player').waitFor();
    await playsOn(page);
    await page.evaluate(() => {
      const w = window as unknown as { __switches: { before: number; src: string; after?: number }[] };
      w.__switches = [];
      const v = window.__HARVELON_VIDEO__!;
      let last = v.currentTime;
      v.addEventListener('timeupdate', () => (last = v.currentTime));
      new MutationObserver(() => {
        w.__switches.push({ before: last, src: v.src });
        v.addEventListener('seeked', () => (w.__switches.at(-1)!.after = v.currentTime), { once: true });
      }).observe(v, { attributes: true, attributeFilter: ['src'] });
    });
    const high = await waitFor(
      'the high-quality file',
      async () => {
        const a = await mediaAddress(page);
        return a && a !== low ? a : undefined;
      },
      90_000,
    );
    expect(high).toMatch(/^http:\/\/localhost:4000\/local-preview\?path=/);
    const change = await waitFor(
      'the resumed position',
      async () => {
        const s = await page.evaluate(
          () => (window as unknown as { __switches: { before: number; after?: number }[] }).__switches,
        );
        return s.length > 0 && s[0].after !== undefined ? s[0] : undefined;
      },
      30_000,
    );
    expect(change.before).toBeGreaterThan(1);
    expect(Math.abs(change.after! - change.before)).toBeLessThanOrEqual(0.5);
    await page.close();
  });
});

describe('error overlay', () => {
  it('shows the text of the agent’s error answer after "Details: "', async () => {
    const file = path.join(work, 'never-opened.mp4');
    const { page } = await openPage({
      'plugin:dialog|open': () => file,
      get_local_video_info: () => [4, 'h264', 'aac'],
    });
    await page.getByRole('button', { name: 'Load local file' }).first().click();
    const overlay = page.getByTestId('preview-error');
    await overlay.waitFor({ timeout: 30_000 });
    const text = await overlay.locator('.player-error-text').innerText();
    expect(text).toContain('Detected audio codec: aac');
    expect(text).toContain('Details: not_a_file');
    expect(text).toContain('Workaround: export/clip from this local file');
    await pageShot(page, 'player-error-overlay.png');
    await page.close();
  });

  it('shows "http_" and the status for an empty error answer', async () => {
    const { page } = await openPage();
    // yt-dlp still reads the playlist; the page gets an empty 404, through the agent's proxy (its browser's user
    // agent) and then by itself.
    plain.fail('refused-hls.m3u8', 404, ['HeadlessChrome', 'Macintosh; Intel Mac OS X']);
    await load(page, `${plain.url}/refused.m3u8`);
    const overlay = page.getByTestId('preview-error');
    await overlay.waitFor({ timeout: 30_000 });
    expect(await overlay.locator('.player-error-text').innerText()).toContain('Details: http_404');
    plain.fail('refused-hls.m3u8', null);
    await page.close();
  });
});

describe('marking with the keyboard', () => {
  const rows = (page: Page) => page.getByTestId('clip-row');
  const toast = (page: Page) => page.getByTestId('toast');
  const points = (page: Page) =>
    page.evaluate(() =>
      Array.from(document.querySelectorAll('[data-testid="clip-row"]')).map((row) =>
        Array.from(row.querySelectorAll('.point-btn'))
          .map((b) => b.textContent)
          .join('–'),
      ),
    );

  it('marks, refuses a too-short clip, edits, renames, deletes, undoes and redoes', async () => {
    const { page, errors } = await openPage();
    await load(page, `${media.url}/muxed.mp4`);
    await page.waitForFunction(() => (window.__HARVELON_VIDEO__?.readyState ?? 0) >= 1, null, { timeout: 30_000 });
    await page.locator('body').click({ position: { x: 5, y: 400 } });

    await at(page, 10);
    await page.keyboard.press('i');
    expect(await toast(page).textContent()).toBe('Mark IN');
    await at(page, 10.03);
    await page.keyboard.press('o');
    expect(await toast(page).textContent()).toBe('Move the playhead past the IN point');
    expect(await rows(page).count()).toBe(0);
    await page.keyboard.press('m');
    expect(await toast(page).textContent()).toBe('Clip created');
    expect(await rows(page).count()).toBe(1);

    await page.keyboard.press('Control+z');
    expect(await toast(page).textContent()).toBe('Undo');
    expect(await rows(page).count()).toBe(0);
    await page.keyboard.press('Control+Shift+z');
    expect(await toast(page).textContent()).toBe('Redo');
    expect(await rows(page).count()).toBe(1);
    await page.keyboard.press('Control+z');

    await at(page, 20);
    await page.keyboard.press('i');
    await at(page, 12);
    await page.keyboard.press('o');
    expect(await points(page)).toEqual(['0:12–0:20']);

    // The Mark button gives the same clip from the same two positions and keeps the marked range drawn.
    await at(page, 20);
    await page.getByRole('button', { name: 'Mark In' }).click();
    await at(page, 12);
    await page.getByRole('button', { name: 'Mark Out' }).click();
    expect(await points(page)).toEqual(['0:12–0:20', '0:12–0:20']);
    expect(await page.getByRole('button', { name: 'Mark In' }).count()).toBe(1);

    // Move the second clip's In past its Out with the keys of edit mode.
    await page.getByTitle('Move the In point').nth(1).click();
    expect(await page.getByRole('button', { name: 'Editing IN' }).count()).toBe(1);
    await at(page, 25);
    await page.keyboard.press('Enter');
    expect(await toast(page).textContent()).toBe('Edit applied');
    expect(await points(page)).toEqual(['0:12–0:20', '0:20–0:25']);

    const name = page.getByRole('textbox', { name: 'Clip name' }).first();
    await name.fill('   ');
    // ⌘Z in the field is the field's own: the clips stay as they are.
    await name.press('Control+z');
    expect(await toast(page).allTextContents()).not.toContain('Undo');
    expect(await points(page)).toEqual(['0:12–0:20', '0:20–0:25']);
    await name.fill('   ');
    await name.press('Enter');
    expect(await toast(page).textContent()).toBe('Rename clip');
    expect(await page.getByRole('textbox', { name: 'Clip name' }).first().inputValue()).toBe('Clip');

    await page.getByRole('checkbox', { name: 'Select Clip', exact: true }).check();
    await page.getByRole('checkbox', { name: 'Select Clip 2' }).check();
    await page.getByRole('button', { name: 'Delete selected' }).click();
    expect(await toast(page).textContent()).toBe('Delete clips');
    expect(await rows(page).count()).toBe(0);
    await page.getByRole('button', { name: 'Undo' }).click();
    expect(await rows(page).count()).toBe(2);
    await page.getByRole('button', { name: 'Redo' }).click();
    expect(await rows(page).count()).toBe(0);
    await page.getByRole('button', { name: 'Undo' }).click();
    await pageShot(page, 'player-two-clips.png');
    expect(errors).toEqual([]);
    await page.close();
  });

  it('scrubs the real video by dragging on the track, and plays one clip to its end', async () => {
    const { page } = await openPage();
    await load(page, `${media.url}/muxed.mp4`);
    await page.waitForFunction(() => (window.__HARVELON_VIDEO__?.readyState ?? 0) >= 1, null, { timeout: 30_000 });
    const track = page.getByTestId('timeline-track');
    // The locator's pointer work waits until the track stands still and is what the pointer hits there.
    const { width, height } = (await track.boundingBox())!;
    await track.hover({ position: { x: width * 0.2, y: height / 2 } });
    const box = (await track.boundingBox())!;
    const y = box.y + box.height / 2;
    await page.mouse.down();
    // Past the right end of the track: the drag follows the pointer anywhere in the window and stops at the end.
    await page.mouse.move(box.x + box.width * 0.5, y, { steps: 5 });
    await page.mouse.move(box.x + box.width + 200, y + 150, { steps: 5 });
    await page.mouse.up();
    await page.mouse.move(box.x + box.width * 0.5, y + 300);
    const end = await waitFor('the seek to the end', async () => {
      const t = await page.evaluate(() => window.__HARVELON_VIDEO__!.currentTime);
      return t > 29.5 ? t : undefined;
    });
    expect(end).toBeLessThanOrEqual(30.1);
    await track.click({ position: { x: width * 0.5, y: height / 2 } });
    await waitFor('the seek to the middle', async () => {
      const t = await page.evaluate(() => window.__HARVELON_VIDEO__!.currentTime);
      return Math.abs(t - 15) < 0.5 ? t : undefined;
    });

    await at(page, 2);
    await page.keyboard.press('i');
    await at(page, 4);
    await page.keyboard.press('o');
    await page.evaluate(() => (window.__HARVELON_VIDEO__!.muted = true));
    await page.getByRole('button', { name: 'Play Clip 1' }).click();
    const stopped = await waitFor(
      'the clip to stop at its end',
      () =>
        page.evaluate(() => {
          const v = window.__HARVELON_VIDEO__!;
          return v.paused && v.currentTime > 3 ? v.currentTime : undefined;
        }),
      30_000,
    );
    expect(stopped).toBeGreaterThanOrEqual(3.97);
    expect(stopped).toBeLessThan(4.3);
    await page.close();
  });
});
