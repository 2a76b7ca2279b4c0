// The real program's own window under its X server (WebKitGTK with GStreamer) plays a page whose preview is an HLS
// playlist: the page fetches the playlist's segments itself from a server in the test's namespace, and the picture
// moves; a clip marked on it holds the frames the picture showed at its In and Out points.

import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startDesktop, type Desktop } from './support/desktop';
import { startMediaServer, type MediaServer } from './support/mediaServer';
import { addNamespaceAddress, PROXY_VISIBLE_HOST } from './support/namespaceAddress';
import { frameCodeInput, frameNumberIn, framesOf } from './support/frameCode';
import { artifactsDir } from './support/paths';
import { decodes, makeHls } from './support/tools';
import { waitFor } from './support/wait';
import {
  differingPixels,
  mainWindow,
  pagePainted,
  accentBlue,
  pressKeys,
  previewShown,
  screenPixel,
  windowPicture,
  xdotool,
} from './support/xwindow';

// Where a 1280 x 800 window lays out the export panel's main button for a page.
const EXPORT_BUTTON = ['1136', '612'] as const;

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
  // 30 s whose frames carry their number, 30 per second, a keyframe at each 2-second segment's start.
  const framesDir = path.join(mediaDir, 'frames');
  mkdirSync(framesDir);
  makeHls(
    framesDir,
    [
      ...frameCodeInput(30, 30),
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
      '60',
    ],
    2,
    'coded',
    'coded',
  );
  media = await startMediaServer(mediaDir, PROXY_VISIBLE_HOST);
  desktop = await startDesktop({ env: { GDK_CORE_DEVICE_EVENTS: '1' } });
});

afterAll(async () => {
  await desktop?.stop();
  await media?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

/** A picture of the player's part of the screen (the video of a 1280 x 800 window beside the clip list). */
function playerShot(name: string): string {
  const file = path.join(artifactsDir(), name);
  const whole = path.join(work, 'screen.png');
  windowPicture(desktop.display, 'root', whole);
  const crop = spawnSync('convert', [whole, '-crop', '800x440+105+155', '+repage', file], { encoding: 'utf8' });
  if (crop.status !== 0) throw new Error(`cannot crop the player: ${crop.stderr}`);
  return file;
}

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

  it('shows at In and Out the frames that the clip of an HLS page starts with and ends before', async () => {
    const display = desktop.display;
    const main = await mainWindow(display);
    await pagePainted(display, work);
    xdotool(display, 'windowfocus', '--sync', main);
    xdotool(display, 'mousemove', '590', '60', 'click', '1');
    pressKeys(display, 'ctrl+a');
    xdotool(display, 'type', '--delay', '20', `${media.url}/frames/master.m3u8`);
    pressKeys(display, 'Return');
    const shown = (name: string) => frameNumberIn(playerShot(name));
    await waitFor('the first frame', () => (shown('window-hls-coded-first.png') === 0 ? true : undefined), 90_000);
    // Out of the address field, so that the keys reach the editor.
    xdotool(display, 'mousemove', '640', '120', 'click', '1');

    /** The frame the picture settles on: the same number in two pictures in a row. */
    const settledFrame = async (name: string) => {
      let last: number | undefined;
      return waitFor(`the picture to settle (${name})`, () => {
        const now = shown(name);
        const same = now !== undefined && now === last;
        last = now;
        return same ? now : undefined;
      });
    };
    const frameSteps = (count: number) => pressKeys(display, ...Array<string>(count).fill('ctrl+Right'));

    // 20 s (a keyframe), then nine frame steps: 20.3 s, which the picture must show and not its keyframe (the
    // video starts a little after the audio, so the frame shown may be the one before).
    pressKeys(display, 'Right', 'Right', 'Right', 'Right');
    frameSteps(9);
    const atIn = await settledFrame('window-hls-coded-in.png');
    expect(Math.abs(atIn - 609)).toBeLessThanOrEqual(1);
    pressKeys(display, 'i');
    frameSteps(10);
    const atOut = await settledFrame('window-hls-coded-out.png');
    expect(atOut - atIn).toBe(10);
    pressKeys(display, 'o', 'e');

    const exportDir = path.join(desktop.home, 'Downloads');
    const exported = () =>
      existsSync(exportDir)
        ? readdirSync(exportDir)
            .filter((f) => f.endsWith('.mp4') && !f.startsWith('.') && !f.startsWith('morvane_'))
            .map((f) => path.join(exportDir, f))
        : [];
    const [x, y] = EXPORT_BUTTON;
    await waitFor('the export panel', () => (accentBlue(screenPixel(display, +x, +y, work)) ? true : undefined));
    windowPicture(display, 'root', path.join(artifactsDir(), 'window-hls-coded-panel.png'));
    xdotool(display, 'mousemove', '--sync', x, y);
    xdotool(display, 'click', '1');
    const [clip] = await waitFor(
      'the exported clip',
      () => (exported().length >= 1 && decodes(exported()[0]) ? exported() : undefined),
      120_000,
    );
    const scratch = mkdtempSync(path.join(work, 'clip-'));
    const frames = framesOf(clip, scratch);
    expect(frames).toEqual(Array.from({ length: atOut - atIn }, (_, k) => atIn + k));
  }, 240_000);
});
