// The real program's own window under its X server (WebKitGTK with GStreamer) plays a page whose preview is an HLS
// playlist: the page fetches the playlist's segments itself from a server in the test's namespace, and the picture
// moves. (Clips marked on HLS pages are proven frame by frame in windowFrames.)

import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startDesktop, type Desktop } from './support/desktop';
import { startMediaServer, type MediaServer } from './support/mediaServer';
import { addNamespaceAddress, PROXY_VISIBLE_HOST } from './support/namespaceAddress';
import { artifactsDir } from './support/paths';
import { makeHls } from './support/tools';
import { waitFor } from './support/wait';
import {
  differingPixels,
  mainWindow,
  pagePainted,
  pressKeys,
  previewShown,
  xdotool,
  playerPicture,
} from './support/xwindow';

let work: string;
let media: MediaServer;
let desktop: Desktop;

beforeAll(async () => {
  addNamespaceAddress();
  work = mkdtempSync(path.join(os.tmpdir(), 'morvane-e2e-window-hls-'));
  mkdirSync(artifactsDir(), { recursive: true });
  const mediaDir = path.join(work, 'media');
  mkdirSync(mediaDir);
  // 30 s of the test picture in 2-second segments: playback has to go on fetching.
  makeHls(
    mediaDir,
    [
      '-f',
      'lavfi',
      '-i',
      'testsrc2=size=640x360:rate=25:duration=30',
      '-f',
      'lavfi',
      '-i',
      'sine=frequency=440:duration=30',
      '-c:v',
      'libx264',
      '-preset',
      'ultrafast',
      '-pix_fmt',
      'yuv420p',
      '-g',
      '50',
    ],
    2,
    'show',
    'part',
  );
  media = await startMediaServer(mediaDir, PROXY_VISIBLE_HOST);
  desktop = await startDesktop({ env: { GDK_CORE_DEVICE_EVENTS: '1' } });
});

afterAll(async () => {
  await desktop?.stop();
  await media?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const playerShot = (name: string) => playerPicture(desktop.display, work, path.join(artifactsDir(), name));

/** The highest segment number fetched for the window (by its page through the agent's proxy, not by the tools). */
const lastSegmentOfWindow = () =>
  Math.max(
    -1,
    ...media.requests
      .filter((r) => !r.agent.startsWith('Lavf'))
      .map((r) => /^\/part(\d+)\.ts$/.exec(r.path)?.[1])
      .filter((n): n is string => n !== undefined)
      .map(Number),
  );

describe('the real window', () => {
  it('plays an HLS page: later segments are fetched and the picture moves', async () => {
    const display = desktop.display;
    const main = await mainWindow(display);
    await pagePainted(display, work);
    xdotool(display, 'windowfocus', '--sync', main);
    // The URL field of the source bar, then the address typed as a user would.
    xdotool(display, 'mousemove', '590', '60', 'click', '1');
    xdotool(display, 'type', '--delay', '20', `${media.url}/master.m3u8`);
    pressKeys(display, 'Return');
    // The first frame of the playlist in the player: the window's GStreamer reads HLS.
    await previewShown(display, work);
    playerShot('window-hls-first-frame.png');

    // A click on the video plays it: segments beyond the first ones arrive and the picture keeps changing.
    xdotool(display, 'mousemove', '500', '400', 'click', '1');
    let last = playerShot('window-hls-a.png');
    let changes = 0;
    await waitFor(
      'the window to play on into later segments',
      () => {
        const next = playerShot(last.endsWith('-a.png') ? 'window-hls-b.png' : 'window-hls-a.png');
        if (differingPixels(last, next) > 2_000) changes++;
        last = next;
        return lastSegmentOfWindow() >= 6 && changes >= 3 ? true : undefined;
      },
      90_000,
    );
    expect(lastSegmentOfWindow()).toBeGreaterThanOrEqual(6);
    expect(changes).toBeGreaterThanOrEqual(3);
  }, 240_000);
});
