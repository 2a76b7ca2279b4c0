// The real program's own window under its X server (WebKitGTK with GStreamer), on pages whose video is encoded as
// sites encode it (x264's defaults with B-frames, AAC ahead of the video) in every form a page serves: a
// progressive mp4, HLS with TS and with fMP4 segments, a page whose <video> plays a bare media playlist, and DASH
// (on-demand files, and segments of a template).
// The frame the picture shows at In is the clip's first frame and the one it shows at Out the first frame after
// the clip, with no frame either way: after seeks and frame steps, and right after a pause. Space plays after a
// click on a button.

import { existsSync, mkdirSync, mkdtempSync, readdirSync, renameSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startDesktop, type Desktop } from './support/desktop';
import { frameNumberIn, framesOf } from './support/frameCode';
import { startMediaServer, type MediaServer } from './support/mediaServer';
import { addNamespaceAddress, PROXY_VISIBLE_HOST } from './support/namespaceAddress';
import { artifactsDir } from './support/paths';
import { decodes } from './support/tools';
import { waitFor } from './support/wait';
import { makeWebMedia, type WebForm } from './support/webMedia';
import {
  accentBlue,
  mainWindow,
  pagePainted,
  pressKeys,
  screenPixel,
  windowPicture,
  xdotool,
  playerPicture,
} from './support/xwindow';

// Where a 1280 x 800 window lays out the export panel's main button for a page, and the Mark button.
const EXPORT_BUTTON = ['1230', '598'] as const;
const MARK_BUTTON = ['136', '696'] as const;
const SECONDS = 30;

const FORMS: [WebForm, string][] = [
  ['mp4', '25'],
  ['hls-ts', '25'],
  ['hls-fmp4', '30'],
  ['hls-page', '30000/1001'],
  ['dash', '30'],
  ['dash-segments', '25'],
];

let work: string;
let media: MediaServer;
let desktop: Desktop;
const addresses = new Map<WebForm, string>();

beforeAll(async () => {
  addNamespaceAddress();
  work = mkdtempSync(path.join(os.tmpdir(), 'morvane-e2e-window-frames-'));
  mkdirSync(artifactsDir(), { recursive: true });
  const mediaDir = path.join(work, 'media');
  for (const [form, rate] of FORMS) addresses.set(form, makeWebMedia(mediaDir, form, SECONDS, rate));
  media = await startMediaServer(mediaDir, PROXY_VISIBLE_HOST);
}, 240_000);

// Each case has a program of its own: an export leaves its panel open, which lays the window out otherwise.
beforeEach(async () => {
  desktop = await startDesktop({ env: { GDK_CORE_DEVICE_EVENTS: '1' } });
});
afterEach(async () => {
  await desktop?.stop();
});

afterAll(async () => {
  await media?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const playerShot = (name: string) => playerPicture(desktop.display, work, path.join(artifactsDir(), name));

const shown = (name: string) => frameNumberIn(playerShot(name));

/** The frame the picture settles on: the same number in three pictures in a row. */
async function settledFrame(name: string) {
  let last: number | undefined;
  let same = 0;
  return waitFor(`the picture to settle (${name})`, () => {
    const now = shown(name);
    same = now !== undefined && now === last ? same + 1 : 0;
    last = now;
    return same >= 2 ? now : undefined;
  });
}

const frameSteps = (count: number) => pressKeys(desktop.display, ...Array<string>(count).fill('ctrl+Right'));

/** Plays until the picture is past `frame`, then pauses. */
async function playPast(frame: number, name: string) {
  pressKeys(desktop.display, 'space');
  await waitFor(`playback past frame ${frame}`, () => ((shown(name) ?? -1) > frame ? true : undefined), 60_000);
  pressKeys(desktop.display, 'space');
}

/** Types the address into the source bar and waits for the first frame. */
async function load(address: string, name: string) {
  const display = desktop.display;
  const main = await mainWindow(display);
  await pagePainted(display, work);
  xdotool(display, 'windowfocus', '--sync', main);
  xdotool(display, 'mousemove', '590', '60', 'click', '1');
  pressKeys(display, 'ctrl+a');
  xdotool(display, 'type', '--delay', '20', address);
  pressKeys(display, 'Return');
  try {
    await waitFor('the first frame', () => (shown(`${name}-first.png`) === 0 ? true : undefined), 90_000);
  } finally {
    windowPicture(display, 'root', path.join(artifactsDir(), `${name}-loaded.png`));
  }
  // Out of the address field, so that the keys reach the editor.
  xdotool(display, 'mousemove', '640', '120', 'click', '1');
}

const exportDir = () => path.join(desktop.home, 'Downloads');
const exported = () =>
  existsSync(exportDir())
    ? readdirSync(exportDir())
        .filter((f) => f.endsWith('.mp4') && !f.startsWith('.') && !f.startsWith('morvane_'))
        .map((f) => path.join(exportDir(), f))
    : [];

/** Exports the marked clips; answers the frames of each clip, moved out of the export folder. */
async function exportClips(name: string, count: number): Promise<(number | undefined)[][]> {
  const display = desktop.display;
  pressKeys(display, 'e');
  const [x, y] = EXPORT_BUTTON;
  try {
    await waitFor('the export panel', () => (accentBlue(screenPixel(display, +x, +y, work)) ? true : undefined));
  } finally {
    windowPicture(display, 'root', path.join(artifactsDir(), `${name}-panel.png`));
  }
  xdotool(display, 'mousemove', '--sync', x, y);
  xdotool(display, 'click', '1');
  const clips = await waitFor(
    `${count} exported clips`,
    () => {
      const files = exported();
      return files.length >= count && files.every(decodes) ? files : undefined;
    },
    180_000,
  );
  const kept = mkdtempSync(path.join(work, `${name}-`));
  return clips.map((file) => {
    const moved = path.join(kept, path.basename(file));
    renameSync(file, moved);
    const scratch = mkdtempSync(path.join(kept, 'frames-'));
    return framesOf(moved, scratch);
  });
}

const run = (from: number, to: number) => Array.from({ length: to - from }, (_, k) => from + k);

describe('the real window, on sources encoded as sites encode them', () => {
  it.each(FORMS)(
    '%s (%s fps): the frames shown at In and Out bound the clip, after seeks and steps and right after a pause',
    async (form) => {
      const name = `window-frames-${form}`;
      await load(`${media.url}/${addresses.get(form)}`, name);

      // A seek to 20 s, frame steps, In; frame steps, Out.
      pressKeys(desktop.display, 'Right', 'Right', 'Right', 'Right');
      frameSteps(11);
      const steppedIn = await settledFrame(`${name}-stepped-in.png`);
      pressKeys(desktop.display, 'i');
      frameSteps(10);
      const steppedOut = await settledFrame(`${name}-stepped-out.png`);
      pressKeys(desktop.display, 'o');
      expect(steppedOut).toBeGreaterThan(steppedIn);

      // Played on and paused: In at once; played on and paused again: Out at once.
      await playPast(steppedOut + 15, `${name}-playing.png`);
      const pausedIn = await settledFrame(`${name}-paused-in.png`);
      pressKeys(desktop.display, 'i');
      await playPast(pausedIn + 20, `${name}-playing.png`);
      const pausedOut = await settledFrame(`${name}-paused-out.png`);
      pressKeys(desktop.display, 'o');

      const clips = await exportClips(name, 2);
      const byStart = clips.sort((a, b) => (a[0] ?? 0) - (b[0] ?? 0));
      expect(byStart).toEqual([run(steppedIn, steppedOut), run(pausedIn, pausedOut)]);
    },
    420_000,
  );

  it('plays with Space after a click on the Mark button, which makes no clip of it', async () => {
    const display = desktop.display;
    await load(`${media.url}/${addresses.get('mp4')}`, 'window-space');
    const [x, y] = MARK_BUTTON;
    xdotool(display, 'mousemove', '--sync', x, y);
    xdotool(display, 'click', '1');
    pressKeys(display, 'space');
    await waitFor('playback', () => ((shown('window-space-playing.png') ?? -1) > 30 ? true : undefined), 60_000);
    pressKeys(display, 'space');
    const paused = await settledFrame('window-space-paused.png');
    expect(paused).toBeGreaterThan(30);
    // The click marked In at 0: an Out now makes one clip from 0 to here, so Space made no mark of its own.
    pressKeys(display, 'o');
    const [clip] = await exportClips('window-space', 1);
    expect(clip).toEqual(run(0, paused));
  }, 300_000);
});
