// The real program's own window under its X server (WebKitGTK with GStreamer): a local H.264 file opened through
// the file dialog plays through the agent's /local-preview, and two clips marked with the keys show on the
// timeline. The screenshots are kept with the test output.

import { describe, expect, it } from 'vitest';
import { waitFor } from './support/wait';
import { windowSuite } from './support/windowSuite';
import {
  colourRunsPerRow,
  differingPixels,
  mainWindow,
  openThroughFileDialog,
  pagePainted,
  pressKeys,
  previewShown,
} from './support/xwindow';

const suite = windowSuite('window-player', 'local take.mp4', '640x360');

describe('the real window', () => {
  it('plays a local H.264 file through the agent and shows two marked clips', async () => {
    const display = suite.desktop.display;
    const main = await mainWindow(display);
    await pagePainted(display, suite.work);
    await openThroughFileDialog(display, main, suite.fixture, suite.work);
    await previewShown(display, suite.work);

    // Playing: the picture keeps changing (the test source's clock and the playhead move).
    pressKeys(display, 'space');
    let last = suite.shot('window-player-a.png');
    const moving = await waitFor('the video to play', () => {
      const next = suite.shot(last.endsWith('-a.png') ? 'window-player-b.png' : 'window-player-a.png');
      const changed = differingPixels(last, next);
      last = next;
      return changed > 2_000 ? changed : undefined;
    });
    expect(moving).toBeGreaterThan(2_000);
    pressKeys(display, 'space');

    // Two clips, 0–10 s and 20–30 s of the 40 s source, apart on the timeline.
    const before = suite.shot('window-player-before-marks.png');
    expect(clipBlocks(before)).toBe(0);
    pressKeys(display, 'Left', 'Left', 'Left', 'Left', 'Left', 'Left', 'Left', 'Left');
    pressKeys(display, 'i', 'Right', 'Right', 'o', 'Right', 'Right', 'i', 'Right', 'Right', 'o');
    const blocks = await waitFor('two clips on the timeline', () => {
      const found = clipBlocks(suite.shot('window-player-two-clips.png'));
      return found >= 2 ? found : undefined;
    });
    expect(blocks).toBe(2);
  }, 240_000);
});

/** Clip blocks side by side on the timeline: the accent at 60 per cent over the track, in either theme. */
const clipBlocks = (file: string) =>
  Math.max(colourRunsPerRow(file, [79, 98, 167]), colourRunsPerRow(file, [160, 178, 249]));
