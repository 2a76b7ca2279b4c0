// Driving the real window under its X server as a user would: xdotool for windows and keys, ImageMagick for
// pictures of the screen. Steps wait for what the screen shows, never for a fixed time.

import { spawnSync } from 'node:child_process';
import path from 'node:path';
import type { Region } from './ocr';
import { waitFor } from './wait';

export function xdotool(display: string, ...args: string[]): string {
  const run = spawnSync('xdotool', args, { encoding: 'utf8', env: { ...process.env, DISPLAY: display } });
  if (run.status !== 0) throw new Error(`xdotool ${args.join(' ')} failed: ${run.stderr}`);
  return run.stdout.trim();
}

export const visibleWindows = (display: string) =>
  xdotool(display, 'search', '--onlyvisible', '--name', '.*').split('\n').filter(Boolean);

/** Waits for the program's main window to be shown; answers its id. */
export const mainWindow = (display: string) =>
  waitFor(
    'the window',
    () => xdotool(display, 'search', '--onlyvisible', '--name', '^Morvane$').split('\n')[0] || undefined,
  );

/** Presses the keys one after another, at a typist's pace; the window takes them in order. */
export function pressKeys(display: string, ...names: string[]) {
  xdotool(display, 'key', '--clearmodifiers', '--delay', '60', ...names);
}

/** A picture of one window (or of the whole screen for "root") into the file. */
export function windowPicture(display: string, window: string, file: string) {
  const shot = spawnSync('import', ['-display', display, '-window', window, file], { encoding: 'utf8' });
  if (shot.status !== 0) throw new Error(`screenshot failed: ${shot.stderr}`);
}

/**
 * Waits until the window has drawn what the last input asked for: two pictures in a row that differ in no more
 * than a blinking caret's pixels. The pictures go to the scratch folder.
 */
export async function settled(display: string, window: string, what: string, scratch: string) {
  let last: string | undefined;
  let count = 0;
  await waitFor(`${what} to settle`, () => {
    const file = path.join(scratch, `settle-${count++ % 2}.png`);
    windowPicture(display, window, file);
    const same = last !== undefined && differingPixels(last, file) < 100;
    last = file;
    return same ? true : undefined;
  });
}

/**
 * In the main window showing the empty page, opens a file as a user does: "Load local file" by the keyboard, then
 * the file dialog's location field. Returns once the dialog has closed.
 */
export async function openThroughFileDialog(display: string, main: string, file: string, scratch: string) {
  const existing = new Set(visibleWindows(display));
  xdotool(display, 'windowfocus', '--sync', main);
  // On the empty page the last control is "Load local file".
  pressKeys(display, 'shift+Tab', 'Return');
  const dialog = await waitFor('the file dialog', () => visibleWindows(display).find((w) => !existing.has(w)));
  xdotool(display, 'windowfocus', '--sync', dialog);
  await settled(display, dialog, 'the file dialog', scratch);
  // The location field first: typed straight into the list, the leading "/" opens it and eats the next keys.
  pressKeys(display, 'ctrl+l');
  await settled(display, dialog, 'the location field', scratch);
  xdotool(display, 'type', '--delay', '20', file);
  await settled(display, dialog, 'the typed location', scratch);
  // The first Return may only settle the location field's completion.
  const closed = () => (visibleWindows(display).includes(dialog) ? undefined : true);
  for (const key of ['Return', 'Return', 'alt+o']) {
    pressKeys(display, key);
    try {
      await waitFor('the dialog to close', closed, 5_000);
      break;
    } catch {
      // still open: the next key
    }
  }
  await waitFor('the dialog to close', closed);
  xdotool(display, 'windowfocus', '--sync', main);
}

/**
 * A picture of the player's part of the screen into the file (the video of a 1280 x 800 window beside the clip
 * list); the whole screen's picture goes to the scratch folder.
 */
export function playerPicture(display: string, scratch: string, file: string): string {
  const whole = path.join(scratch, 'screen.png');
  windowPicture(display, 'root', whole);
  const crop = spawnSync('convert', [whole, '-crop', '800x440+105+155', '+repage', file], { encoding: 'utf8' });
  if (crop.status !== 0) throw new Error(`cannot crop the player: ${crop.stderr}`);
  return file;
}

/** The colour of one pixel of the screen, as [r, g, b]; the picture goes to the scratch folder. */
export function screenPixel(display: string, x: number, y: number, scratch: string): [number, number, number] {
  const file = path.join(scratch, 'probe.png');
  windowPicture(display, 'root', file);
  const run = spawnSync('convert', [file, '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-'], { encoding: 'utf8' });
  const m = /\((\d+),(\d+),(\d+)/.exec(run.stdout);
  if (!m) throw new Error(`cannot read a pixel: ${run.stderr}`);
  return [Number(m[1]), Number(m[2]), Number(m[3])];
}

// Colours the window paints where the suites look: the accent of the sidebar's logo and the main buttons, and the
// red bar at the left of the test picture in the player.
export const accentBlue = ([r, g, b]: number[]) => b > 200 && r < 140 && g < 160;
export const red = ([r, g, b]: number[]) => r > 200 && g < 80 && b < 80;

/** Waits until the main window has painted the page: the sidebar's logo. */
export const pagePainted = (display: string, scratch: string) =>
  waitFor('the page', () => (accentBlue(screenPixel(display, 24, 66, scratch)) ? true : undefined));

/** Waits until the player shows the test picture's first frame: the keys act once the preview knows its length. */
export const previewShown = (display: string, scratch: string) =>
  waitFor('the preview', () => (red(screenPixel(display, 130, 300, scratch)) ? true : undefined));

/** How many pixels of two pictures differ. */
export function differingPixels(a: string, b: string): number {
  const run = spawnSync('compare', ['-metric', 'AE', a, b, 'null:'], { encoding: 'utf8' });
  return Number(run.stderr.trim().split(/\s/)[0]) || 0;
}

/** How many pixels of one region differ between two pictures of the same size. */
export function differingPixelsIn(a: string, b: string, { x, y, width, height }: Region): number {
  const crop = `[${width}x${height}+${x}+${y}]`;
  return differingPixels(a + crop, b + crop);
}

/**
 * The longest count of separate horizontal runs (each at least minRun pixels) of one colour, within a tolerance
 * per channel, in any row of the picture: how many blocks of that colour stand side by side.
 */
export function colourRunsPerRow(file: string, rgb: [number, number, number], tolerance = 12, minRun = 12): number {
  const dims = spawnSync('identify', ['-format', '%w %h', file], { encoding: 'utf8' }).stdout.trim().split(' ');
  const [width, height] = dims.map(Number);
  const raw = spawnSync('convert', [file, '-depth', '8', 'rgb:-'], { maxBuffer: 64 * 1024 * 1024 }).stdout as Buffer;
  let best = 0;
  for (let y = 0; y < height; y++) {
    let runs = 0;
    let length = 0;
    for (let x = 0; x <= width; x++) {
      const i = (y * width + x) * 3;
      const match =
        x < width &&
        Math.abs(raw[i] - rgb[0]) <= tolerance &&
        Math.abs(raw[i + 1] - rgb[1]) <= tolerance &&
        Math.abs(raw[i + 2] - rgb[2]) <= tolerance;
      if (match) length++;
      else {
        if (length >= minRun) runs++;
        length = 0;
      }
    }
    best = Math.max(best, runs);
  }
  return best;
}
