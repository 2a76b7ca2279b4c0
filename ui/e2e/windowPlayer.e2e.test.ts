// The real program's own window under its X server (WebKitGTK with GStreamer): a local H.264 file opened through
// the file dialog plays through the agent's /local-preview, and two clips marked with the keys show on the
// timeline. The screenshots are kept with the test output.

import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startDesktop, type Desktop } from './support/desktop';
import { artifactsDir } from './support/paths';
import { waitFor } from './support/wait';
import {
  colourRunsPerRow,
  differingPixels,
  mainWindow,
  openThroughFileDialog,
  pagePainted,
  pressKeys,
  previewShown,
} from './support/xwindow';

let work: string;
let desktop: Desktop;
let fixture: string;

beforeAll(async () => {
  work = mkdtempSync(path.join(os.tmpdir(), 'morvane-e2e-window-player-'));
  fixture = path.join(work, 'local take.mp4');
  const source = (filter: string) => ['-f', 'lavfi', '-i', `${filter}:duration=40`];
  const made = spawnSync(
    'ffmpeg',
    [
      ...['-hide_banner', '-loglevel', 'error', '-y'],
      ...source('testsrc2=size=640x360:rate=25'),
      ...source('sine=frequency=440'),
      ...['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest'],
      ...['-movflags', '+faststart', fixture],
    ],
    { encoding: 'utf8' },
  );
  if (made.status !== 0) throw new Error(made.stderr);
  // Key presses arrive as core X events.
  desktop = await startDesktop({ env: { GDK_CORE_DEVICE_EVENTS: '1' } });
});

afterAll(async () => {
  await desktop?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe('the real window', () => {
  it('plays a local H.264 file through the agent and shows two marked clips', async () => {
    const display = desktop.display;
    mkdirSync(artifactsDir(), { recursive: true });
    const shot = (name: string) => {
      const file = path.join(artifactsDir(), name);
      desktop.screenshot(file);
      return file;
    };
    const main = await mainWindow(display);
    await pagePainted(display, work);
    await openThroughFileDialog(display, main, fixture, work);
    await previewShown(display, work);

    // Playing: the picture keeps changing (the test source's clock and the playhead move).
    pressKeys(display, 'space');
    let last = shot('window-player-a.png');
    const moving = await waitFor('the video to play', () => {
      const next = shot(last.endsWith('-a.png') ? 'window-player-b.png' : 'window-player-a.png');
      const changed = differingPixels(last, next);
      last = next;
      return changed > 2_000 ? changed : undefined;
    });
    expect(moving).toBeGreaterThan(2_000);
    pressKeys(display, 'space');

    // Two clips, 0–10 s and 20–30 s of the 40 s source, apart on the timeline.
    const before = shot('window-player-before-marks.png');
    expect(clipBlocks(before)).toBe(0);
    pressKeys(display, 'Left', 'Left', 'Left', 'Left', 'Left', 'Left', 'Left', 'Left');
    pressKeys(display, 'i', 'Right', 'Right', 'o', 'Right', 'Right', 'i', 'Right', 'Right', 'o');
    const blocks = await waitFor('two clips on the timeline', () => {
      const found = clipBlocks(shot('window-player-two-clips.png'));
      return found >= 2 ? found : undefined;
    });
    expect(blocks).toBe(2);
  }, 240_000);
});

/** Clip blocks side by side on the timeline: the accent at 60 per cent over the track, in either theme. */
const clipBlocks = (file: string) =>
  Math.max(colourRunsPerRow(file, [79, 98, 167]), colourRunsPerRow(file, [160, 178, 249]));
