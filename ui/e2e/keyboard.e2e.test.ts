// The page in Chromium with the real agent, used as a keyboard-only user and looked at as a Linux desktop shows
// it: the focused control keeps its own keys, a dialog holds the keyboard, the player's controls show under the
// focus, the icons and web fonts render, the notices leave the source bar usable, and a clip of no length says why
// it failed.

import { mkdtempSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { pageShot } from './support/browser';
import { openSource, startRelay } from './support/relay';
import { makeH264 } from './support/tools';
import { pageSuite } from './support/pageSuite';
import { waitFor } from './support/wait';

let file: string;

const suite = pageSuite('keyboard', startRelay, (mediaDir) => {
  file = path.join(mediaDir, 'keyboard take.mp4');
  makeH264(file, 30, '320x180');
});

/** A fresh folder for a page's exports. */
const outDir = () => mkdtempSync(path.join(suite.work, 'out-'));

const video = (page: Page) =>
  page.evaluate(() => {
    const v = document.querySelector('video')!;
    return { time: v.currentTime, paused: v.paused };
  });

/** Presses Tab (or Shift+Tab) until the focused element matches the selector; fails after a page's worth. */
async function tabTo(page: Page, selector: string, backwards = false) {
  for (let i = 0; i < 80; i++) {
    if (await page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector)) return;
    await page.keyboard.press(backwards ? 'Shift+Tab' : 'Tab');
  }
  throw new Error(`the keyboard never reached ${selector}`);
}

/** Marks one clip with the keys: In at the start, Out 5 s later. */
async function markClip(page: Page) {
  await page.locator('body').click({ position: { x: 5, y: 400 } });
  for (const key of ['i', 'ArrowRight', 'o']) await page.keyboard.press(key);
  await page.getByTestId('clip-row').first().waitFor();
}

describe('keyboard-only use', () => {
  it('ticks a clip with Space without playing, deletes it, and changes the format with ArrowDown', async () => {
    const { page } = await openSource(suite, file, outDir());
    await markClip(page);
    await page.keyboard.press('e');
    await page.getByRole('complementary', { name: 'Export' }).waitFor();
    const before = await video(page);

    await tabTo(page, 'input[type="checkbox"][aria-label="Select Clip 1"]');
    await page.keyboard.press('Space');
    expect(await page.getByRole('checkbox', { name: 'Select Clip 1' }).isChecked()).toBe(true);
    expect(await video(page)).toEqual({ ...before, paused: true });

    const format = page.getByRole('combobox', { name: 'Format' });
    await tabTo(page, 'select.export-select');
    expect(await format.inputValue()).toBe('universal');
    await page.keyboard.press('ArrowDown');
    expect(await format.inputValue()).toBe('hevc');
    expect((await video(page)).time).toBe(before.time);

    await tabTo(page, 'button[title="Delete selected"]', true);
    await page.keyboard.press('Enter');
    await waitFor('the clip to go', async () =>
      (await page.getByTestId('clip-row').count()) === 0 ? true : undefined,
    );
    await page.close();
  });

  it('a dialog keeps the editor keys, closes on Escape and gives the focus back to the gear', async () => {
    const { page } = await openSource(suite, file, outDir());
    await tabTo(page, 'button[aria-label="Settings"]');
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    await dialog.waitFor();
    expect(await page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'))).toBe(true);
    await page.keyboard.press('m');
    await page.keyboard.press('m');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect(await page.getByTestId('clip-row').count()).toBe(0);
    expect(await page.getByTestId('in-line').count()).toBe(0);
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Settings');
    await page.close();
  });
});

describe('what the page shows on a Linux desktop', () => {
  it('shows the player controls under the focus, draws icons, loads both web fonts', async () => {
    const { page } = await openSource(suite, file, outDir());
    await tabTo(page, '.player-controls button[aria-label="Play"]');
    const controls = page.getByTestId('player-controls');
    await waitFor('the controls to show', () =>
      controls.evaluate((el) => (getComputedStyle(el).opacity === '1' ? true : undefined)),
    );
    await page.keyboard.press('Tab');
    await page.getByRole('slider', { name: 'Volume' }).waitFor();
    expect(await page.getByRole('button', { name: 'Mute' }).locator('svg').count()).toBe(1);
    await tabTo(page, 'input[aria-label="Volume"]');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    // The element takes the slider's value on the page's next render: wait for it rather than read it at once.
    await waitFor('the volume to follow the keys', () =>
      page.evaluate(() => (Math.abs(document.querySelector('video')!.volume - 0.98) < 1e-5 ? true : undefined)),
    );

    const fonts = await page.evaluate(async () => {
      await document.fonts.ready;
      const loaded = new Set<string>();
      document.fonts.forEach((f) => {
        if (f.status === 'loaded') loaded.add(f.family.replace(/"/g, ''));
      });
      return {
        loaded: [...loaded].sort(),
        check: document.fonts.check('14px Inter') && document.fonts.check('12px "JetBrains Mono"'),
      };
    });
    expect(fonts).toEqual({ loaded: ['Inter', 'JetBrains Mono'], check: true });
    await pageShot(page, 'keyboard-chromium-controls.png');
    await page.close();
  });

  it('ends a long clip name with an ellipsis, shows it whole on focus, and keeps ruler labels apart', async () => {
    const { page } = await openSource(suite, file, outDir());
    await markClip(page);
    const long = 'The whole speech from the opening remarks to the very last round of applause';
    const field = page.getByRole('textbox', { name: 'Clip name' });
    await field.fill(long);
    await field.press('Enter');
    const look = await field.evaluate((el: HTMLInputElement) => ({
      overflow: getComputedStyle(el).textOverflow,
      cut: el.scrollWidth > el.clientWidth,
      title: el.title,
    }));
    expect(look).toEqual({ overflow: 'ellipsis', cut: true, title: long });
    await field.focus();
    expect(await page.getByTestId('clip-full-name').textContent()).toBe(long);

    // A narrow track: labels that would run together are dropped, the rest keep a gap between them.
    await page.getByTestId('timeline').evaluate((el) => (el.style.width = '150px'));
    const labels = await waitFor('the ruler to fit', () =>
      page.evaluate(() => {
        const all = Array.from(document.querySelectorAll<HTMLElement>('.tick-label'));
        const shown = all.filter((l) => getComputedStyle(l).visibility !== 'hidden');
        return shown.length < all.length ? shown.map((l) => l.getBoundingClientRect()) : undefined;
      }),
    );
    for (let i = 1; i < labels.length; i++) expect(labels[i].left).toBeGreaterThan(labels[i - 1].right);
    await page.close();
  });

  it('no clip-done notice covers the source bar, and a clip of no length says why it failed', async () => {
    const { page, shell } = await openSource(suite, file, outDir());
    for (let i = 1; i <= 4; i++) {
      await shell.deliver('export-clip-done', { clip_name: `Take ${i}`, export_dir: suite.work, clipIndex: i });
    }
    // Three at a time, and a count of the rest.
    await waitFor('the notices', async () =>
      (await page.getByTestId('clip-toast').count()) === 3 &&
      (await page.getByTestId('clip-toast-more').textContent()) === '1 more'
        ? true
        : undefined,
    );
    for (const name of ['Load', 'Load local file']) {
      const button = page.getByRole('button', { name, exact: true }).first();
      const box = (await button.boundingBox())!;
      const hit = await page.evaluate(
        ([x, y]) => document.elementFromPoint(x, y)?.closest('button')?.textContent ?? null,
        [box.x + box.width / 2, box.y + box.height / 2],
      );
      expect(hit).toBe(name);
    }
    await pageShot(page, 'keyboard-chromium-notices.png');

    await page.locator('body').click({ position: { x: 5, y: 400 } });
    await page.keyboard.press('m');
    await page.keyboard.press('m');
    await page.keyboard.press('e');
    await page.getByRole('button', { name: 'Export 1 clip' }).click();
    const reason = page.getByTestId('export-failure-reason');
    await reason.waitFor({ timeout: 60_000 });
    expect(await reason.textContent()).toMatch(/^Clip 1: A clip needs an Out point after its In point\./);
    await page.close();
  });
});
