// The real program's own window under its X server, driven by the keyboard as a user would: open a local file
// through the file dialog, mark two clips with the keys, open the export panel, export, and get the banner.
// Screenshots of the run and of the banner are kept with the test output.

import { existsSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { decodes, mediaSeconds, toolsUsing } from './support/tools';
import { waitFor } from './support/wait';
import { windowSuite } from './support/windowSuite';
import {
  accentBlue,
  differingPixels,
  mainWindow,
  openThroughFileDialog,
  pagePainted,
  pressKeys,
  previewShown,
  screenPixel,
  xdotool,
} from './support/xwindow';
import { readLine } from './support/ocr';

const suite = windowSuite('window', 'window take.mp4', '1280x720');

describe('the real window', () => {
  it('opens a local file, marks two clips with the keys, exports them and shows the banner', async () => {
    const display = suite.desktop.display;
    const pixel = (x: number, y: number) => screenPixel(display, x, y, suite.work);
    const main = await mainWindow(display);
    await pagePainted(display, suite.work);
    // The empty state's key hints, in the line a 1280 x 800 window lays them out, name the keys of this desktop.
    const empty = suite.shot('window-empty-state.png');
    expect(readLine(empty, { x: 72, y: 345, width: 1208, height: 50 })).toMatch(/^Ctrl\+V paste and load/);
    await openThroughFileDialog(display, main, suite.fixture, suite.work);
    await previewShown(display, suite.work);
    suite.shot('window-loaded.png');
    pressKeys(display, 'i', 'Right', 'o', 'Right', 'i', 'Right', 'Right', 'o', 'e');
    await waitFor('the export panel', () => (accentBlue(pixel(1176, 454)) ? true : undefined));
    const panel = suite.shot('window-panel.png');
    // Without a chosen folder, exports go to the user's Downloads, made for them in this fresh home.
    const exportDir = path.join(suite.desktop.home, 'Downloads');
    const exported = () =>
      existsSync(exportDir)
        ? readdirSync(exportDir)
            // The export's own working files carry its job stamp ("morvane_export_<ms>_…") and go away.
            .filter((f) => f.endsWith('.mp4') && !f.startsWith('.') && !f.startsWith('morvane_'))
            .map((f) => path.join(exportDir, f))
        : [];
    expect(exported()).toEqual([]);
    // The panel's main button, where a 1280 x 800 window lays it out for a local file (no resolution, no full video).
    xdotool(display, 'mousemove', '--sync', '1176', '454');
    xdotool(display, 'click', '1');
    await waitFor('the export to show', () =>
      differingPixels(panel, suite.shot('window-export-running.png')) > 1_000 ? true : undefined,
    );
    const outputs = await waitFor(
      'two exported clips and no tool left',
      () => (exported().length >= 2 && toolsUsing(suite.fixture).length === 0 ? exported() : undefined),
      120_000,
    );
    // The banner's "Open folder" button, over the top right of the player.
    await waitFor('the banner', () => (accentBlue(pixel(400, 186)) ? true : undefined));
    suite.shot('window-export-banner.png');
    expect(outputs).toHaveLength(2);
    for (const file of outputs) {
      expect(statSync(file).size).toBeGreaterThan(0);
      expect(decodes(file)).toBe(true);
    }
    // The keys marked 0–5 s and 10–20 s of the source.
    const lengths = outputs.map(mediaSeconds).sort((a, b) => a - b);
    expect(lengths[0]).toBeCloseTo(5, 0);
    expect(lengths[1]).toBeCloseTo(10, 0);
  }, 240_000);
});
