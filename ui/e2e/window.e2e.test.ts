// The real program's own window under its X server, driven by the keyboard as a user would: open a local file
// through the file dialog, mark two clips with the keys, open the export panel, export, and get the banner.
// Screenshots of the run and of the banner are kept with the test output.

import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startDesktop, type Desktop } from './support/desktop';
import { readLine } from './support/ocr';
import { artifactsDir } from './support/paths';
import { decodes, makeH264, toolsUsing } from './support/tools';
import { waitFor } from './support/wait';

let work: string;
let desktop: Desktop;
let fixture: string;

function xdotool(...args: string[]): string {
  const run = spawnSync('xdotool', args, { encoding: 'utf8', env: { ...process.env, DISPLAY: desktop.display } });
  if (run.status !== 0) throw new Error(`xdotool ${args.join(' ')} failed: ${run.stderr}`);
  return run.stdout.trim();
}

const windows = () => xdotool('search', '--onlyvisible', '--name', '.*').split('\n').filter(Boolean);
const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function keys(...names: string[]) {
  for (const name of names) {
    xdotool('key', '--clearmodifiers', name);
    await pause(150);
  }
}

/** The colour of one pixel of the screen, as [r, g, b]. */
function pixel(x: number, y: number): [number, number, number] {
  const file = path.join(work, 'probe.png');
  desktop.screenshot(file);
  const run = spawnSync('convert', [file, '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-'], { encoding: 'utf8' });
  const m = /\((\d+),(\d+),(\d+)/.exec(run.stdout);
  if (!m) throw new Error(`cannot read a pixel: ${run.stderr}`);
  return [Number(m[1]), Number(m[2]), Number(m[3])];
}

// Where a 1280 x 800 window paints what the test waits for: the sidebar's logo, the red bar at the left of the
// test picture in the player, the export panel's main button and the banner's "Open folder" button.
const accentBlue = ([r, g, b]: number[]) => b > 200 && r < 140 && g < 160;
const red = ([r, g, b]: number[]) => r > 200 && g < 80 && b < 80;

beforeAll(async () => {
  work = mkdtempSync(path.join(os.tmpdir(), 'morvane-e2e-window-'));
  fixture = path.join(work, 'window take.mp4');
  makeH264(fixture, 40, '1280x720');
  // Key presses arrive as core X events.
  process.env.GDK_CORE_DEVICE_EVENTS = '1';
  desktop = await startDesktop();
});

afterAll(async () => {
  await desktop?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe('the real window', () => {
  it('opens a local file, marks two clips with the keys, exports them and shows the banner', async () => {
    mkdirSync(artifactsDir(), { recursive: true });
    const shot = (name: string) => desktop.screenshot(path.join(artifactsDir(), name));
    const main = await waitFor(
      'the window',
      () => xdotool('search', '--onlyvisible', '--name', '^Morvane$').split('\n').filter(Boolean)[0],
      30_000,
    );
    const existing = new Set(windows());
    // The page is ready once it is painted; then the last control of the page is "Load local file".
    await waitFor('the page', () => (accentBlue(pixel(24, 66)) ? true : undefined), 30_000);
    // The empty state's key hints, in the line a 1280 x 800 window lays them out, name the keys of this desktop.
    const empty = path.join(artifactsDir(), 'window-empty-state.png');
    desktop.screenshot(empty);
    expect(readLine(empty, { x: 72, y: 345, width: 1208, height: 50 })).toMatch(/^Ctrl\+V paste and load/);
    xdotool('windowfocus', '--sync', main);
    await keys('shift+Tab', 'Return');
    const dialog = await waitFor('the file dialog', () => windows().find((w) => !existing.has(w)), 30_000);
    xdotool('windowfocus', '--sync', dialog);
    await pause(1_000);
    // The location field first: typed straight into the list, the leading "/" opens it and eats the next keys.
    await keys('ctrl+l');
    await pause(800);
    xdotool('type', '--delay', '20', fixture);
    await pause(500);
    shot('window-file-dialog.png');
    // The first Return may only settle the location field's completion.
    for (const key of ['Return', 'Return', 'alt+o']) {
      if (!windows().includes(dialog)) break;
      await keys(key);
      await pause(1_000);
    }
    await waitFor('the dialog to close', () => (windows().includes(dialog) ? undefined : true), 30_000);
    xdotool('windowfocus', '--sync', main);
    // The keys move the playhead once the preview knows the media's length: wait for its first picture.
    await waitFor('the preview', () => (red(pixel(130, 300)) ? true : undefined), 30_000);
    shot('window-loaded.png');
    await keys('i', 'Right', 'o', 'Right', 'i', 'Right', 'Right', 'o', 'e');
    await waitFor('the export panel', () => (accentBlue(pixel(1176, 454)) ? true : undefined), 30_000);
    shot('window-panel.png');
    // Without a chosen folder, exports go to the user's Downloads, made for them in this fresh home.
    const exportDir = path.join(desktop.home, 'Downloads');
    const exported = () =>
      existsSync(exportDir)
        ? readdirSync(exportDir)
            // The export's own working files carry its job stamp ("morvane_export_<ms>_…") and go away.
            .filter((f) => f.endsWith('.mp4') && !f.startsWith('.') && !f.startsWith('morvane_'))
            .map((f) => path.join(exportDir, f))
        : [];
    expect(exported()).toEqual([]);
    // The panel's main button, where a 1280 x 800 window lays it out for a local file (no resolution, no full video).
    xdotool('mousemove', '--sync', '1176', '454');
    await pause(300);
    xdotool('click', '1');
    await pause(300);
    shot('window-export-running.png');
    const outputs = await waitFor(
      'two exported clips and no tool left',
      () => (exported().length >= 2 && toolsUsing(fixture).length === 0 ? exported() : undefined),
      120_000,
    );
    await waitFor('the banner', () => (accentBlue(pixel(634, 779)) ? true : undefined), 30_000);
    shot('window-export-banner.png');
    expect(outputs).toHaveLength(2);
    for (const file of outputs) {
      expect(statSync(file).size).toBeGreaterThan(0);
      expect(decodes(file)).toBe(true);
    }
  }, 240_000);
});
