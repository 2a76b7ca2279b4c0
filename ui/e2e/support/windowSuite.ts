// A suite of the real program's own window under its X server, with a local H.264 fixture to open: started before
// the suite's tests and ended after them.

import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll } from 'vitest';
import { startDesktop, type Desktop } from './desktop';
import { artifactsDir } from './paths';
import { makeH264 } from './tools';

export interface WindowSuite {
  /** The suite's private folder, removed at the end. */
  work: string;
  desktop: Desktop;
  /** A 40-second test picture and tone in `work`. */
  fixture: string;
  /** A picture of the screen kept with the test output as `name`; returns its file. */
  shot(name: string): string;
}

/** Registers the suite's set-up and tear-down; the fields are there once its tests run. */
export function windowSuite(name: string, fixtureName: string, size: string): WindowSuite {
  const suite: Partial<WindowSuite> = {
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
    // Key presses arrive as core X events.
    suite.desktop = await startDesktop({ env: { GDK_CORE_DEVICE_EVENTS: '1' } });
  });
  afterAll(async () => {
    await suite.desktop?.stop();
    if (suite.work) rmSync(suite.work, { recursive: true, force: true });
  });
  return suite as WindowSuite;
}
