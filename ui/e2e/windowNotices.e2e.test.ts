// The real program's own window under its X server: four clips finish exporting while the pointer rests on the
// export panel, and their notices, floating over the player, move nothing of the panel; the clicks land on the
// buttons aimed at.

import { existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { waitFor } from './support/wait';
import { windowSuite } from './support/windowSuite';
import {
  accentBlue,
  differingPixelsIn,
  mainWindow,
  openThroughFileDialog,
  pagePainted,
  pressKeys,
  previewShown,
  screenPixel,
  xdotool,
} from './support/xwindow';

const suite = windowSuite('window-notices', 'notices take.mp4', '640x360');

// Where a 1280 x 800 window lays out the panel of a local file, and the notices over the player.
const EXPORT_BUTTON = [1176, 438];
const AUDIO_ONLY = [1150, 207];
const CLOSE_PANEL = [1227, 141];
const PANEL_CHOICES = { x: 874, y: 114, width: 380, height: 190 };
const NOTICES = { x: 192, y: 114, width: 320, height: 240 };

describe('the real window', () => {
  it('moves nothing under the pointer when four clips finish', async () => {
    const display = suite.desktop.display;
    const pixel = (x: number, y: number) => screenPixel(display, x, y, suite.work);
    const click = ([x, y]: number[]) => {
      xdotool(display, 'mousemove', '--sync', String(x), String(y));
      xdotool(display, 'click', '1');
    };
    const main = await mainWindow(display);
    await pagePainted(display, suite.work);
    await openThroughFileDialog(display, main, suite.fixture, suite.work);
    await previewShown(display, suite.work);
    pressKeys(display, ...['i', 'Right', 'o', 'i', 'Right', 'o', 'i', 'Right', 'o', 'i', 'Right', 'o'], 'e');
    await waitFor('the export panel', () => (accentBlue(pixel(EXPORT_BUTTON[0], EXPORT_BUTTON[1])) ? true : undefined));
    const idle = suite.shot('window-notices-panel.png');

    click(EXPORT_BUTTON);
    xdotool(display, 'mousemove', '--sync', String(AUDIO_ONLY[0]), String(AUDIO_ONLY[1]));
    // The panel as it stands under the pointer (its hover drawn): two pictures in a row alike there.
    let last = suite.shot('window-notices-before-a.png');
    const before = await waitFor('the panel under the pointer', () => {
      const next = suite.shot(last.endsWith('-a.png') ? 'window-notices-before-b.png' : 'window-notices-before-a.png');
      const same = differingPixelsIn(last, next, PANEL_CHOICES) < 50;
      last = next;
      return same ? next : undefined;
    });
    const after = await waitFor(
      'the clip-done notices',
      () => {
        const shot = suite.shot('window-notices-after.png');
        return differingPixelsIn(idle, shot, NOTICES) > 20_000 ? shot : undefined;
      },
      120_000,
    );
    expect(differingPixelsIn(before, after, PANEL_CHOICES)).toBeLessThan(50);

    // The pointer never moved: the click lands on "Audio only", and the panel offers the audio formats.
    xdotool(display, 'click', '1');
    await waitFor('the audio choices', () =>
      differingPixelsIn(after, suite.shot('window-notices-audio.png'), PANEL_CHOICES) > 500 ? true : undefined,
    );
    const exportDir = path.join(suite.desktop.home, 'Downloads');
    const exported = () =>
      existsSync(exportDir) ? readdirSync(exportDir).filter((f) => f.endsWith('.mp4') && !f.startsWith('.')) : [];
    await waitFor('four exported clips', () => (exported().length >= 4 ? true : undefined), 120_000);
    expect(exported()).toHaveLength(4);

    // The panel's close button takes the click where it always was.
    click(CLOSE_PANEL);
    await waitFor('the panel to close', () =>
      accentBlue(pixel(EXPORT_BUTTON[0], EXPORT_BUTTON[1])) ? undefined : true,
    );
  }, 300_000);
});
