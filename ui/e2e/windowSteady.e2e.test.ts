// The real program's own window under its X server at 1000 x 800, measured in its page (the test build's probe):
// marking three clips and running their export, with its notices, never moves the timeline or the mark controls,
// and no control ever lies over another.

import { existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import type { Snapshot } from './support/pageProbe';
import { waitFor } from './support/wait';
import { windowSuite } from './support/windowSuite';
import { pressKeys, xdotool } from './support/xwindow';

const suite = windowSuite('window-steady', 'steady take.mp4', '640x360', { probe: true });

/** Where the timeline and the mark button stand in a snapshot (the button's width follows its label). */
const places = (s: Snapshot) => ({
  timeline: s.timeline,
  markButton: s.markButton && { x: s.markButton.x, y: s.markButton.y, height: s.markButton.height },
});

/** Waits until a second's snapshots agree on the places and answers the last one. */
const settledPlaces = (what: string) =>
  waitFor(what, () => {
    const last = suite.probe.snapshots.slice(-10);
    const same = last.every((s) => s.timeline && JSON.stringify(places(s)) === JSON.stringify(places(last[0])));
    return last.length === 10 && same ? last[9] : undefined;
  });

describe('the real window at 1000 x 800', () => {
  it('keeps the timeline and the mark controls in place, and no control over another', async () => {
    const display = suite.desktop.display;
    const probe = suite.probe;
    const main = await suite.openFixture([1000, 800]);

    const idle = await settledPlaces('the loaded page');
    suite.shot('window-steady-idle.png');
    let from = probe.snapshots.length;
    pressKeys(display, ...['i', 'Right', 'o', 'i', 'Right', 'o', 'i', 'Right', 'o']);
    await waitFor('three clips', () => (probe.latest()?.clips === 3 ? true : undefined));
    await settledPlaces('the marked page');
    suite.shot('window-steady-marked.png');
    const marking = probe.snapshots.slice(from);
    expect(marking.map((s) => s.content)).toEqual(marking.map(() => idle.content));
    expect(marking.map(places)).toEqual(marking.map(() => places(idle)));
    expect(marking.flatMap((s) => s.overlaps)).toEqual([]);

    pressKeys(display, 'e');
    await waitFor('the export panel', () => (probe.latest()?.exportButton ? true : undefined));
    const open = await settledPlaces('the export panel to settle');
    from = probe.snapshots.length;
    // The panel's Export button, from the page's box to the screen: the page sits at the window's bottom, under the
    // menu bar.
    const geometry = xdotool(display, 'getwindowgeometry', '--shell', main);
    const value = (name: string) => Number(new RegExp(`${name}=(\\d+)`).exec(geometry)![1]);
    const button = open.exportButton!;
    const x = value('X') + button.x + Math.round(button.width / 2);
    const y = value('Y') + value('HEIGHT') - open.height + button.y + Math.round(button.height / 2);
    xdotool(display, 'mousemove', '--sync', String(x), String(y));
    xdotool(display, 'click', '1');

    const exportDir = path.join(suite.desktop.home, 'Downloads');
    const exported = () =>
      existsSync(exportDir) ? readdirSync(exportDir).filter((f) => f.endsWith('.mp4') && !f.startsWith('.')) : [];
    await waitFor(
      'three exported clips and their notices',
      () => (exported().length >= 3 && probe.snapshots.slice(from).some((s) => s.toasts > 0) ? true : undefined),
      120_000,
    );
    // The notices come and go over the player: wait for them to go.
    await waitFor('the notices to time out', () => (probe.latest()?.toasts === 0 ? true : undefined), 30_000);
    suite.shot('window-steady-after.png');
    const exporting = probe.snapshots.slice(from);
    expect(Math.max(...exporting.map((s) => s.toasts))).toBeGreaterThanOrEqual(1);
    expect(exporting.map(places)).toEqual(exporting.map(() => places(open)));
    expect(exporting.flatMap((s) => s.overlaps)).toEqual([]);
  }, 300_000);
});
