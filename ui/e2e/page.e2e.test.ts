// The shipped page in Debian's headless Chromium, served from loopback, talking to the real agent of the real
// program (which runs under its own X server in this namespace) with the real yt-dlp and ffprobe.

import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { resolveFailureMessage } from '../src/source/failureMessages';
import { injectShell, pageShot, pasteInto } from './support/browser';
import { AGENT, startDesktop } from './support/desktop';
import { makeMedia } from './support/fixtures';
import { PROXY_VISIBLE_HOST } from './support/namespaceAddress';
import { artifactsDir } from './support/paths';
import { pageSuite } from './support/pageSuite';
import { waitFor } from './support/wait';

let media: { mp4: string; pcmMov: string; hlsMaster: string };

const suite = pageSuite('page', startDesktop, (mediaDir) => {
  media = makeMedia(mediaDir);
});

async function openPage(handlers?: Parameters<typeof injectShell>[1]) {
  const page = await suite.browser.newPage();
  const shell = handlers ? await injectShell(page, handlers) : { calls: [] };
  const errors: string[] = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.goto(`${suite.server.url}/`);
  await page.getByRole('heading', { name: 'Paste a link or load a video file' }).waitFor();
  return { page, shell, errors };
}

describe('the page in Chromium', () => {
  it('shows the empty state outside the shell, without the file button', async () => {
    const { page, errors } = await openPage();
    await expect(page.title()).resolves.toBe('Morvane');
    expect(await page.getByRole('button', { name: 'Load local file' }).count()).toBe(0);
    expect(await page.getByRole('list', { name: 'Supported sources' }).getByRole('listitem').allTextContents()).toEqual(
      ['YouTube', 'Twitch', 'Instagram', 'X', 'TikTok', 'Video files'],
    );
    await pageShot(page, 'ui-empty-state.png');
    expect(errors).toEqual([]);
    await page.close();
  });

  it('runs as shipped: inside the shell it checks for an update once at start', async () => {
    const { page, shell } = await openPage({
      agent_token: () => suite.agent.token,
      'plugin:updater|check': () => null,
    });
    const checks = () => shell.calls.filter((c) => c.cmd === 'plugin:updater|check').length;
    await waitFor('the update check', () => (checks() > 0 ? true : undefined));
    // A development build runs every start-up effect twice; the second call would be queued behind the first.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(checks()).toBe(1);
    await page.close();
  });

  it('resolves a pasted page address and shows its title and duration', async () => {
    const { page, shell, errors } = await openPage({ agent_token: () => suite.agent.token });
    await pasteInto(page, 'URL', `have a look: ${suite.media.url}/media/master.m3u8.`);
    await page.getByTestId('record-title').waitFor({ timeout: 60_000 });
    expect(await page.getByLabel('URL').inputValue()).toBe(`${suite.media.url}/media/master.m3u8`);
    expect(await page.getByTestId('record-title').textContent()).toBe('master');
    expect(await page.getByTestId('record-meta').textContent()).toBe('90p · 0:02');
    expect(shell.calls.filter((c) => c.cmd === 'agent_token')).toHaveLength(1);
    await pageShot(page, 'ui-resolved.png');
    expect(errors).toEqual([]);
    await page.close();
  });

  it('shows the exact message of an address that cannot be reached', async () => {
    const address = `http://${PROXY_VISIBLE_HOST}:9/gone.mp4`;
    const direct = await fetch(`${AGENT}/resolve?url=${encodeURIComponent(address)}`, {
      headers: { 'X-Morvane-Token': suite.agent.token },
    });
    const answer = (await direct.json()) as { error: string; details?: string };
    expect(answer.error).toBe('yt_dlp_failed');
    const { page } = await openPage({ agent_token: () => suite.agent.token });
    await page.getByLabel('URL').fill(address);
    await page.getByRole('button', { name: 'Load', exact: true }).click();
    const panel = page.getByRole('alert');
    await panel.waitFor({ timeout: 60_000 });
    expect(await panel.getByRole('heading').textContent()).toBe('Can’t load this video');
    const shown = await panel.locator('.load-error-message').textContent();
    expect(shown).toBe(resolveFailureMessage(answer.error, answer.details));
    expect(shown).toMatch(/^Could not resolve this video\. Technical details: .*refused/i);
    await page.close();
  });

  it.each([
    ['a page on this machine', () => `${suite.server.url}/media/gone.mp4`, /from this computer or a private network/],
    [
      'a missing page',
      () => `${suite.media.url}/media/gone.mp4`,
      /^This page doesn't exist \(the site answered HTTP 404/,
    ],
  ])('says in its own words why %s does not load, and the log keeps the tool’s text', async (_name, address, said) => {
    const logFile = path.join(suite.agent.home, 'Library', 'Logs', 'Velomarin', 'velomarin.log');
    const logged = () => (existsSync(logFile) ? readFileSync(logFile, 'utf8') : '');
    const before = logged().length;
    const { page } = await openPage({ agent_token: () => suite.agent.token });
    await page.getByLabel('URL').fill(address());
    await page.getByRole('button', { name: 'Load', exact: true }).click();
    const panel = page.getByRole('alert');
    await panel.waitFor({ timeout: 60_000 });
    const shown = (await panel.locator('.load-error-message').textContent()) ?? '';
    expect(shown).toMatch(said);
    expect(shown).not.toMatch(/report this issue|-U\b|github/i);
    expect(logged().slice(before)).toContain('[RESOLVE] yt-dlp: ERROR: ');
    await page.close();
  });

  it.each([
    ['an H.264 .mp4 plays directly', () => media.mp4, [2, 'h264', 'aac', 90, 'k1'], false],
    ['a PCM .mov goes through the compatibility proxy', () => media.pcmMov, [2, 'h264', 'pcm_s16le', 90, 'k2'], true],
  ])('local file: %s', async (_name, file, info, proxy) => {
    const { page, shell } = await openPage({
      agent_token: () => suite.agent.token,
      'plugin:dialog|open': () => file(),
      get_local_video_info: () => info,
    });
    await page.getByRole('button', { name: 'Load local file' }).first().click();
    await page.getByTestId('record-title').waitFor();
    expect(await page.getByTestId('record-title').textContent()).toBe(path.basename(file()));
    expect(shell.calls.find((c) => c.cmd === 'get_local_video_info')?.args).toEqual({ path: file() });
    const preview = await page.locator('[data-preview-url]').getAttribute('data-preview-url');
    expect(preview).toBe(
      `http://localhost:4000/local-preview?path=${encodeURIComponent(file())}&key=${info[4]}${proxy ? '&pcm_fix=1' : ''}`,
    );
    if (!proxy) {
      // The address the page built is one the real agent serves. The agent serves files that the real
      // get_local_video_info has not seen only to a caller with its token; here the information is scripted.
      const status = await page.evaluate(
        async ([url, token]) => {
          const res = await fetch(url, { headers: { Range: 'bytes=0-1023', 'X-Morvane-Token': token } });
          return res.status;
        },
        [preview!, suite.agent.token] as const,
      );
      expect([200, 206]).toContain(status);
    }
    await page.close();
  });
});

describe('the real window', () => {
  it('is shown under the X server, and a screenshot is kept with the test output', async () => {
    const file = path.join(artifactsDir(), 'ui-window.png');
    mkdirSync(artifactsDir(), { recursive: true });
    // The window paints its page shortly after the agent is up: wait until the picture is not a flat colour.
    const colours = await waitFor('the painted window', () => {
      suite.agent.screenshot(file);
      const count = countColours(file);
      return count > 8 ? count : undefined;
    });
    expect(colours).toBeGreaterThan(8);
  });
});

function countColours(file: string): number {
  const run = spawnSync('identify', ['-format', '%k', file], { encoding: 'utf8' });
  return Number(run.stdout.trim()) || 0;
}
