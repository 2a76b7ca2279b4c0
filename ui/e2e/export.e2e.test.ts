// Exports from the page in Chromium through the real agent and the real tools: a local H.264 file, clips marked with
// the keys, per-clip progress from the agent's own events, the finish banner, a cancel and a failed clip; and a clip
// of a pasted page address, which the agent fetches from the suite's loopback server with yt-dlp and ffmpeg.

import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { pageShot } from './support/browser';
import { openSource, startRelay } from './support/relay';
import { decodes, makeH264, makeHls, toolsUsing } from './support/tools';
import { pageSuite } from './support/pageSuite';
import { waitFor } from './support/wait';

let shortFile: string;
let longFile: string;
let watchPage: string;

/** Duration in seconds and the stream kinds of a media file, as ffprobe reads it; null when it cannot. */
function probe(file: string): { duration: number; streams: string[] } | null {
  const run = spawnSync(
    'ffprobe',
    ['-v', 'error', '-show_entries', 'format=duration:stream=codec_type', '-of', 'json', file],
    { encoding: 'utf8' },
  );
  if (run.status !== 0) return null;
  const info = JSON.parse(run.stdout) as { format: { duration: string }; streams: { codec_type: string }[] };
  return { duration: Number(info.format.duration), streams: info.streams.map((s) => s.codec_type) };
}

/**
 * A web page whose <video> plays an HLS stream of the test picture (keyframes every 2 s): yt-dlp finds its formats
 * with their heights and codecs, as on a video site. Returns the page's file.
 */
function makeWatchPage(mediaDir: string, seconds: number): string {
  const hls = path.join(mediaDir, 'hls');
  mkdirSync(hls);
  const input = (source: string) => ['-f', 'lavfi', '-i', `${source}:duration=${seconds}`];
  const encode = [...input('testsrc2=size=160x90:rate=25'), ...input('sine=frequency=440')];
  makeHls(hls, [...encode, '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-g', '50'], 2, 'video', 'seg');
  const page = path.join(mediaDir, 'watch.html');
  writeFileSync(
    page,
    '<!doctype html><html><head><title>Loopback watch page</title></head><body>' +
      '<video controls><source src="hls/master.m3u8" type="application/x-mpegURL"></video></body></html>',
  );
  return page;
}

/** The picture at `seconds`, decoded, as 80x45 grey levels. */
function frameAt(file: string, seconds: number): Buffer {
  const run = spawnSync(
    'ffmpeg',
    [
      '-v',
      'error',
      '-ss',
      String(seconds),
      '-i',
      file,
      '-frames:v',
      '1',
      '-vf',
      'scale=80:45,format=gray',
      '-f',
      'rawvideo',
      '-',
    ],
    { maxBuffer: 1 << 20 },
  );
  if (run.status !== 0 || run.stdout.length !== 80 * 45)
    throw new Error(`cannot decode ${file} at ${seconds}s: ${run.stderr}`);
  return run.stdout;
}

const meanDiff = (a: Buffer, b: Buffer) => a.reduce((sum, v, i) => sum + Math.abs(v - b[i]), 0) / a.length;

const suite = pageSuite('export', startRelay, (mediaDir) => {
  shortFile = path.join(mediaDir, 'short take.mp4');
  longFile = path.join(mediaDir, 'long take.mp4');
  makeH264(shortFile, 24, '320x180');
  makeH264(longFile, 90, '1280x720');
  watchPage = makeWatchPage(mediaDir, 12);
});

/** Presses the key; the page handles each press before the next (the keys read the element's time at once). */
async function key(page: Page, name: string, times = 1) {
  for (let i = 0; i < times; i++) await page.keyboard.press(name);
}

/** Marks `count` clips of one step (5 s) each with the keys, one after another from the playhead. */
async function markClips(page: Page, count: number) {
  await page.locator('body').click({ position: { x: 5, y: 400 } });
  for (let i = 0; i < count; i++) {
    await key(page, 'i');
    await key(page, 'ArrowRight');
    await key(page, 'o');
  }
}

const startedIds = (from: number) => [
  ...new Set(
    suite.agent.events
      .slice(from)
      .filter((e) => e.event === 'export-progress')
      .map((e) => (e.payload as { client_export_id: string }).client_export_id),
  ),
];

describe('exporting from the page', () => {
  it('two clips of a local H.264 file: progress, cards, banner, and both files play', async () => {
    const out = mkdtempSync(path.join(suite.work, 'out-'));
    const { page, errors, close } = await openSource(suite, shortFile, out);
    // The title line carries the height that the real information measured.
    expect(await page.getByTestId('record-meta').textContent()).toMatch(/^180p · /);
    await page.locator('body').click({ position: { x: 5, y: 400 } });
    await key(page, 'i');
    await key(page, 'ArrowRight');
    await key(page, 'o');
    await key(page, 'ArrowRight');
    await key(page, 'i');
    await key(page, 'ArrowRight', 2);
    await key(page, 'o');
    await key(page, 'e');
    const panel = page.getByRole('complementary', { name: 'Export' });
    await panel.waitFor();
    const from = suite.agent.events.length;
    await panel.getByRole('button', { name: 'Export 2 clips' }).click();
    const card = page.getByTestId('export-card');
    await card.waitFor();
    expect(await card.getByRole('heading').textContent()).toBe('Exporting 2 clips');
    await pageShot(page, 'export-chromium-running.png');
    const banner = page.getByTestId('export-banner');
    await banner.waitFor({ timeout: 120_000 });
    expect(await banner.textContent()).toContain('2 clips exported');
    await pageShot(page, 'export-chromium-banner.png');

    const seen = suite.agent.events.slice(from).map((e) => e.event);
    expect(seen.filter((e) => e === 'export-clip-done')).toHaveLength(2);
    expect(seen).toContain('export-progress');
    expect(seen.at(-1)).toBe('export-all-done');
    const files = readdirSync(out).filter((f) => !f.startsWith('.'));
    expect(files).toHaveLength(2);
    const lengths = files.map((f) => probe(path.join(out, f)));
    for (const [i, info] of lengths.entries()) {
      expect(info?.streams).toContain('video');
      expect(decodes(path.join(out, files[i]))).toBe(true);
    }
    expect(lengths.map((l) => Math.round(l!.duration)).sort((a, b) => a - b)).toEqual([5, 10]);
    expect(errors).toEqual([]);
    await close();
  });

  it('narrower than the two-column layout, the open panel and its export button are on screen unscrolled', async () => {
    const { page, close } = await openSource(suite, shortFile, mkdtempSync(path.join(suite.work, 'out-')));
    await page.locator('body').click({ position: { x: 5, y: 400 } });
    await key(page, 'i');
    await key(page, 'ArrowRight');
    await key(page, 'o');
    await key(page, 'ArrowRight');
    await key(page, 'i');
    await key(page, 'ArrowRight');
    await key(page, 'o');
    await key(page, 'e');
    const panel = page.getByRole('complementary', { name: 'Export' });
    await panel.waitFor();
    const button = panel.getByRole('button', { name: 'Export 2 clips' });
    for (const width of [960, 1080, 1199]) {
      await page.setViewportSize({ width, height: 800 });
      // What a click at the button's middle would reach, with nothing scrolled.
      const reached = await button.evaluate((el) => {
        const box = el.getBoundingClientRect();
        const scrolled = Array.from(document.querySelectorAll('*')).some((e) => e.scrollTop > 0) || window.scrollY > 0;
        const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
        return {
          scrolled,
          onScreen: box.bottom <= window.innerHeight && box.right <= window.innerWidth,
          hit: hit === el,
        };
      });
      expect({ width, ...reached }).toEqual({ width, scrolled: false, onScreen: true, hit: true });
      // The player keeps a usable size beside it.
      const video = await page.locator('video').boundingBox();
      expect(video!.width, `${width} px`).toBeGreaterThan(300);
    }
    await pageShot(page, 'export-chromium-narrow-panel.png');
    await close();
  });

  it('four clips finish while the pointer rests on the panel: nothing under it moves and a click lands there', async () => {
    const { page, close } = await openSource(suite, shortFile, mkdtempSync(path.join(suite.work, 'out-')));
    await markClips(page, 4);
    await key(page, 'e');
    const panel = page.getByRole('complementary', { name: 'Export' });
    const from = suite.agent.events.length;
    await panel.getByRole('button', { name: 'Export 4 clips' }).click();
    // Where the user reaches while the clips run: the panel's choices, its close button, the clip list.
    const targets = [
      panel.getByRole('radio', { name: 'Audio only' }),
      panel.getByRole('button', { name: 'Close export panel' }),
      page.getByRole('checkbox', { name: 'Select Clip 4' }),
    ];
    const boxes = () => Promise.all(targets.map((t) => t.boundingBox()));
    // The panel turns to its running state once the export has begun; from then on nothing may move.
    await waitFor('the export to begin', () =>
      suite.agent.events.slice(from).some((e) => e.event === 'export-progress') ? true : undefined,
    );
    let seen = '';
    const before = await waitFor('the panel to settle', async () => {
      const now = await boxes();
      const same = JSON.stringify(now) === seen;
      seen = JSON.stringify(now);
      return same ? now : undefined;
    });
    const aim = before[0]!;
    await page.mouse.move(aim.x + aim.width / 2, aim.y + aim.height / 2);
    const centres = before.map((b) => [b!.x + b!.width / 2, b!.y + b!.height / 2]);
    // Each notice shows for a few seconds only, so the places are watched the whole time the clips finish, not
    // once at the end: on a loaded machine the four notices need not all be up at once.
    let moved: unknown = undefined;
    let covered = false;
    let notices = 0;
    const done = () => suite.agent.events.slice(from).filter((e) => e.event === 'export-clip-done').length;
    await waitFor(
      'four finished clips',
      async () => {
        const now = await boxes();
        if (moved === undefined && JSON.stringify(now) !== JSON.stringify(before)) moved = { before, now };
        const shown = await page.getByTestId('clip-toast').count();
        notices = Math.max(notices, shown);
        if (shown > 0) {
          const hits = await page.evaluate(
            (points) =>
              points.map(([x, y]) => document.elementFromPoint(x, y)?.closest('[data-testid="clip-toast"]') !== null),
            centres,
          );
          covered ||= hits.some(Boolean);
        }
        return done() >= 4 && notices > 0 ? true : undefined;
      },
      150_000,
    );
    await pageShot(page, 'export-chromium-four-notices.png');
    expect(moved).toBeUndefined();
    expect(covered).toBe(false);
    expect(await boxes()).toEqual(before);
    await page.mouse.down();
    await page.mouse.up();
    expect(await targets[0].isChecked()).toBe(true);
    await close();
  }, 180_000);

  it('in a 1000 x 800 window the clip list and its Export button stay on screen unscrolled', async () => {
    const { page, close } = await openSource(suite, longFile, mkdtempSync(path.join(suite.work, 'out-')));
    // The window's 800 px less its menu bar.
    await page.setViewportSize({ width: 1000, height: 775 });
    await markClips(page, 4);
    await page.getByTestId('clip-row').nth(3).waitFor();
    const state = () =>
      page.evaluate(() => {
        const scrolled = Array.from(document.querySelectorAll('.content, .main-area')).some((e) => e.scrollTop > 0);
        const check = (el: Element | null) => {
          if (!el) return 'missing';
          const box = el.getBoundingClientRect();
          const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
          return box.bottom <= window.innerHeight && hit !== null && (hit === el || el.contains(hit))
            ? 'on screen'
            : 'hidden';
        };
        return {
          scrolled,
          heading: check(document.querySelector('section[aria-label="Clips"] header')),
          exportButton: check(document.querySelector('.clip-export')),
        };
      });
    // The editor's own notice over the list's foot ("Clip created") goes after its 1.2 s.
    const reached = await waitFor('the clip list and its button', async () => {
      const now = await state();
      return now.exportButton === 'on screen' ? now : undefined;
    });
    await pageShot(page, 'export-chromium-1000x775.png');
    expect(reached).toEqual({ scrolled: false, heading: 'on screen', exportButton: 'on screen' });
    const video = await page.locator('video').boundingBox();
    expect(video!.height).toBeGreaterThanOrEqual(150);
    await close();
  });

  it('a clip of a pasted page address: the agent fetches the section with its tools, and the file holds it', async () => {
    const out = mkdtempSync(path.join(suite.work, 'out-'));
    const { page, errors, close } = await openSource(suite, watchPage, out, 'address');
    await page.locator('body').click({ position: { x: 5, y: 400 } });
    await key(page, 'ArrowRight');
    await key(page, 'i');
    await key(page, 'ArrowRight');
    await key(page, 'o');
    await key(page, 'e');
    const panel = page.getByRole('complementary', { name: 'Export' });
    const from = suite.agent.events.length;
    await panel.getByRole('button', { name: 'Export 1 clip' }).click();
    const banner = page.getByTestId('export-banner');
    await banner.waitFor({ timeout: 120_000 });
    await pageShot(page, 'export-chromium-address.png');
    expect(await banner.textContent()).toContain('1 clip exported');
    expect(suite.agent.events.slice(from).map((e) => e.event)).toContain('export-clip-done');
    const files = readdirSync(out).filter((f) => !f.startsWith('.'));
    expect(files).toHaveLength(1);
    const clip = path.join(out, files[0]);
    const info = probe(clip);
    expect(info?.streams).toEqual(expect.arrayContaining(['video', 'audio']));
    expect(info!.duration).toBeCloseTo(5, 1);
    expect(decodes(clip)).toBe(true);
    // The clip holds the source's seconds 5 to 10: its pictures are the stream's own, half a second in and at the
    // middle (the test picture changes with every frame).
    const stream = path.join(path.dirname(watchPage), 'hls', 'video.m3u8');
    for (const at of [0.5, 2.5]) expect(meanDiff(frameAt(clip, at), frameAt(stream, 5 + at))).toBeLessThan(2);
    expect(errors).toEqual([]);
    await close();
  });

  it("clips of a site gone down fail with the reason each clip's event gave", async () => {
    const out = mkdtempSync(path.join(suite.work, 'out-'));
    const { page, close } = await openSource(suite, watchPage, out, 'address');
    await markClips(page, 2);
    await key(page, 'e');
    // The page and its stream go away between the preview and the export.
    const hls = path.join(path.dirname(watchPage), 'hls');
    renameSync(watchPage, `${watchPage}.gone`);
    renameSync(hls, `${hls}.gone`);
    try {
      const from = suite.agent.events.length;
      await page.getByRole('complementary', { name: 'Export' }).getByRole('button', { name: 'Export 2 clips' }).click();
      const summary = page.getByTestId('export-summary');
      await summary.waitFor({ timeout: 180_000 });
      await pageShot(page, 'export-chromium-site-down.png');
      const failed = suite.agent.events
        .slice(from)
        .filter((e) => e.event === 'export-clip-failed')
        .map((e) => e.payload as { reason: string; details?: string });
      expect(failed).toHaveLength(2);
      expect(await summary.textContent()).toContain('No clips were exported.');
      const reasons = await summary.getByTestId('export-failure-reason').allTextContents();
      expect(reasons.length).toBeGreaterThan(0);
      const shown = reasons.join('\n');
      for (const f of failed) expect(shown).toContain((f.details ?? '').trim().slice(0, 60) || f.reason);
      expect(shown).toMatch(/^Clip 1/);
    } finally {
      renameSync(`${watchPage}.gone`, watchPage);
      renameSync(`${hls}.gone`, hls);
    }
    await close();
  });

  it('Cancel during a long clip ends as cancelled and leaves no tool running', async () => {
    const out = mkdtempSync(path.join(suite.work, 'out-'));
    const { page, close } = await openSource(suite, longFile, out);
    await page.locator('body').click({ position: { x: 5, y: 400 } });
    await key(page, 'i');
    await key(page, 'ArrowRight', 17);
    await key(page, 'o');
    await key(page, 'e');
    const panel = page.getByRole('complementary', { name: 'Export' });
    await panel.getByRole('combobox', { name: 'Format' }).selectOption('hevc');
    const from = suite.agent.events.length;
    await panel.getByRole('button', { name: 'Export 1 clip' }).click();
    await waitFor('a tool working on the clip', () => (toolsUsing(longFile).length > 0 ? true : undefined), 60_000);
    await panel.getByRole('button', { name: 'Cancel', exact: true }).click();
    await page.getByTestId('export-card').waitFor({ state: 'detached', timeout: 60_000 });
    expect(await page.getByTestId('export-summary').count()).toBe(0);
    expect(await page.getByTestId('export-banner').count()).toBe(0);
    await waitFor('every tool to end', () => (toolsUsing(longFile).length === 0 ? true : undefined), 30_000);
    await waitFor('the export to end', () =>
      suite.agent.events.slice(from).some((e) => e.event === 'export-all-done' || e.event === 'export-error')
        ? true
        : undefined,
    );
    expect(suite.agent.events.slice(from).map((e) => e.event)).toContain('export-clip-cancelled');
    expect(readdirSync(out).filter((f) => /\.(mp4|mov)$/.test(f))).toEqual([]);
    await close();
  });

  it('a clip that fails shows the summary, and Retry starts under a new identifier', async () => {
    const out = mkdtempSync(path.join(suite.work, 'out-'));
    const { page, close } = await openSource(suite, shortFile, out);
    await page.locator('body').click({ position: { x: 5, y: 400 } });
    // M twice without moving: a clip of no length, which the local export skips without an event.
    await key(page, 'm', 2);
    await key(page, 'e');
    const panel = page.getByRole('complementary', { name: 'Export' });
    const from = suite.agent.events.length;
    await panel.getByRole('button', { name: 'Export 1 clip' }).click();
    const summary = page.getByTestId('export-summary');
    await summary.waitFor({ timeout: 60_000 });
    expect(await summary.textContent()).toContain('The clip failed to export.');
    await pageShot(page, 'export-chromium-failed.png');
    const first = startedIds(from);
    expect(first).toHaveLength(1);
    await summary.getByRole('button', { name: 'Retry' }).click();
    await waitFor('the retry to start', () => (startedIds(from).length === 2 ? true : undefined), 30_000);
    const [a, b] = startedIds(from);
    expect(b).not.toBe(a);
    await page.getByTestId('export-summary').waitFor({ timeout: 60_000 });
    await close();
  });
});
