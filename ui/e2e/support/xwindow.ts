// Driving the real window under its X server as a user would: xdotool for windows and keys, ImageMagick for
// pictures of the screen.

import { spawnSync } from 'node:child_process';

export function xdotool(display: string, ...args: string[]): string {
  const run = spawnSync('xdotool', args, { encoding: 'utf8', env: { ...process.env, DISPLAY: display } });
  if (run.status !== 0) throw new Error(`xdotool ${args.join(' ')} failed: ${run.stderr}`);
  return run.stdout.trim();
}

export const visibleWindows = (display: string) =>
  xdotool(display, 'search', '--onlyvisible', '--name', '.*').split('\n').filter(Boolean);

export const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

export async function pressKeys(display: string, ...names: string[]) {
  for (const name of names) {
    xdotool(display, 'key', '--clearmodifiers', name);
    await pause(200);
  }
}

/** How many pixels of two pictures differ. */
export function differingPixels(a: string, b: string): number {
  const run = spawnSync('compare', ['-metric', 'AE', a, b, 'null:'], { encoding: 'utf8' });
  return Number(run.stderr.trim().split(/\s/)[0]) || 0;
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
