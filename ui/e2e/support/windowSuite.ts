// A suite of the real program's own window under its X server, with a local H.264 fixture to open: started before
// the suite's tests and ended after them.

import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll } from 'vitest';
import { startDesktop, type Desktop } from './desktop';
import { startPageProbe, type PageProbe } from './pageProbe';
import { artifactsDir, TEST_HOOKS_BIN } from './paths';
import { makeH264 } from './tools';
import { waitFor } from './wait';
import { mainWindow, openThroughFileDialog, pagePainted, xdotool } from './xwindow';

export interface WindowSuite {
  /** The suite's private folder, removed at the end. */
  work: string;
  desktop: Desktop;
  /** A 40-second test picture and tone in `work`. */
  fixture: string;
  /** A picture of the screen kept with the test output as `name`; returns its file. */
  shot(name: string): string;
  /** With `probe`: the page's own snapshots, from the test build of the program. */
  probe: PageProbe;
  /**
   * With `probe`: waits for the window (sized to `size` when given), opens the fixture through the file dialog and
   * waits until the player shows it; answers the window's id.
   */
  openFixture(size?: [number, number]): Promise<string>;
}

/** Registers the suite's set-up and tear-down; the fields are there once its tests run. */
export function windowSuite(name: string, fixtureName: string, size: string, { probe = false } = {}): WindowSuite {
  const suite: Partial<WindowSuite> = {
    openFixture: async (size) => {
      const { desktop, probe, work, fixture } = suite as WindowSuite;
      const main = await mainWindow(desktop.display);
      await pagePainted(desktop.display, work);
      if (size) {
        xdotool(desktop.display, 'windowsize', '--sync', main, String(size[0]), String(size[1]));
        await waitFor('the page at its width', () => (probe.latest()?.width === size[0] ? true : undefined));
      }
      await openThroughFileDialog(desktop.display, main, fixture, work);
      await waitFor('the preview', () => (probe.latest()?.videoReady ? true : undefined), 60_000);
      return main;
    },
    shot: (shotName) => {
      const file = path.join(artifactsDir(), shotName);
      suite.desktop!.screenshot(file);
      return file;
    },
  };
  beforeAll(async () => {
    const work = mkdtempSync(path.join(os.tmpdir(), `morvane-e2e-${name}-`));
    suite.work = work;
    mkdirSync(artifactsDir(), { recursive: true });
    suite.fixture = path.join(work, fixtureName);
    makeH264(suite.fixture, 40, size);
    if (probe) suite.probe = await startPageProbe(work);
    // Key presses arrive as core X events.
    suite.desktop = await startDesktop({
      env: { GDK_CORE_DEVICE_EVENTS: '1', ...suite.probe?.env },
      binary: probe ? TEST_HOOKS_BIN : undefined,
    });
  });
  afterAll(async () => {
    await suite.desktop?.stop();
    await suite.probe?.close();
    if (suite.work) rmSync(suite.work, { recursive: true, force: true });
  });
  return suite as WindowSuite;
}
