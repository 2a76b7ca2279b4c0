// The real program's own window under its X server at 1000 x 800, the smallest usual size: with four clips marked,
// the stacked player leaves the clip list's heading and its Export button on screen.

import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startDesktop, type Desktop } from './support/desktop';
import { startMediaServer, type MediaServer } from './support/mediaServer';
import { addNamespaceAddress, PROXY_VISIBLE_HOST } from './support/namespaceAddress';
import { artifactsDir } from './support/paths';
import { readLine } from './support/ocr';
import { makeH264 } from './support/tools';
import { waitFor } from './support/wait';
import { mainWindow, pagePainted, pressKeys, red, settled, windowPicture, xdotool } from './support/xwindow';

let work: string;
let media: MediaServer;
let desktop: Desktop;

beforeAll(async () => {
  addNamespaceAddress();
  work = mkdtempSync(path.join(os.tmpdir(), 'morvane-e2e-window-narrow-'));
  mkdirSync(artifactsDir(), { recursive: true });
  const mediaDir = path.join(work, 'media');
  mkdirSync(mediaDir);
  makeH264(path.join(mediaDir, 'take.mp4'), 40, '640x360');
  media = await startMediaServer(mediaDir, PROXY_VISIBLE_HOST);
  desktop = await startDesktop({ env: { GDK_CORE_DEVICE_EVENTS: '1' } });
});

afterAll(async () => {
  await desktop?.stop();
  await media?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const shot = (name: string) => {
  const file = path.join(artifactsDir(), name);
  windowPicture(desktop.display, 'root', file);
  return file;
};

/** Whether a row of the screen shows the test picture's red bar anywhere between x and x + width. */
function redInRow(file: string, x: number, y: number, width: number): boolean {
  const raw = spawnSync('convert', [file, '-crop', `${width}x1+${x}+${y}`, '-depth', '8', 'rgb:-']).stdout as Buffer;
  for (let i = 0; i + 2 < raw.length; i += 3) if (red([raw[i], raw[i + 1], raw[i + 2]])) return true;
  return false;
}

// Bands where a 1000 x 800 window with four clips lays out the clip list's heading and its Export button.
const HEADING = { x: 90, y: 505, width: 140, height: 30 };
const EXPORT = { x: 96, y: 745, width: 880, height: 35 };

describe('the real window', () => {
  it('at 1000 x 800 keeps the clip list and its Export button on screen', async () => {
    const display = desktop.display;
    const main = await mainWindow(display);
    await pagePainted(display, work);
    xdotool(display, 'windowsize', '--sync', main, '1000', '800');
    await settled(display, main, 'the narrower window', work);
    xdotool(display, 'windowfocus', '--sync', main);
    xdotool(display, 'mousemove', '300', '60', 'click', '1');
    xdotool(display, 'type', '--delay', '20', `${media.url}/take.mp4`);
    pressKeys(display, 'Return');
    // The keys act once the player shows the picture (and so knows the length).
    await waitFor(
      'the preview',
      () => (redInRow(shot('window-narrow-loaded.png'), 96, 300, 880) ? true : undefined),
      60_000,
    );
    // The title line takes the click: neither the player nor a control.
    xdotool(display, 'mousemove', '500', '124', 'click', '1');
    pressKeys(display, ...['i', 'Right', 'o', 'i', 'Right', 'o', 'i', 'Right', 'o', 'i', 'Right', 'o']);
    const clips = await waitFor('the clip list and its button', () => {
      const file = shot('window-narrow-clips.png');
      return /Clips 4/.test(readLine(file, HEADING)) && /Export/.test(readLine(file, EXPORT)) ? file : undefined;
    });
    expect(readLine(clips, EXPORT)).toMatch(/^Export$/);
  }, 240_000);
});
