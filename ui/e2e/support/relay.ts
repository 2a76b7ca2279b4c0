// The real agent with its export events on standard output (the test tool tests/tools/interface_relay), run from
// a copy inside a bundle whose tools are Debian's, so the page under test in Chromium receives the events that the
// desktop shell would hand to its window.

import { spawn, type ChildProcess } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { pageShot, pasteInto, type Handler } from './browser';
import { injectEventShell } from './eventShell';
import type { PageSuite } from './pageSuite';
import { BUILD_DIR } from './paths';
import { waitFor } from './wait';

export const RELAY_PROGRAM = path.join(BUILD_DIR, 'morvane_interface_relay');

export interface RelayEvent {
  event: string;
  payload: unknown;
}

export interface Relay {
  token: string;
  events: RelayEvent[];
  onEvent(handler: (e: RelayEvent) => void): void;
  /** The shell command's answer for a local file, from the real command body; the agent may then serve the file. */
  localVideoInfo(path: string): Promise<unknown>;
  stop(): Promise<void>;
}

export async function startRelay(): Promise<Relay> {
  if (!existsSync(RELAY_PROGRAM)) {
    throw new Error(`the agent test program is not built: ${RELAY_PROGRAM} (build the morvane_interface_relay target)`);
  }
  const root = mkdtempSync(path.join(os.tmpdir(), 'morvane-e2e-relay-'));
  const macos = path.join(root, 'Morvane.app', 'Contents', 'MacOS');
  const bin = path.join(root, 'Morvane.app', 'Contents', 'Resources', 'bin');
  mkdirSync(macos, { recursive: true });
  mkdirSync(bin, { recursive: true });
  for (const tool of ['yt-dlp', 'ffmpeg', 'ffprobe']) symlinkSync(`/usr/bin/${tool}`, path.join(bin, tool));
  const program = path.join(macos, 'morvane-agent');
  copyFileSync(RELAY_PROGRAM, program);
  const data = path.join(root, 'data');
  const tmp = path.join(root, 'tmp');
  mkdirSync(tmp);
  const child: ChildProcess = spawn(program, [], {
    env: { ...process.env, MORVANE_RELAY_DATA: data, HOME: root, TMPDIR: tmp },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const events: RelayEvent[] = [];
  const handlers: ((e: RelayEvent) => void)[] = [];
  let output = '';
  child.stderr!.on('data', (d: Buffer) => (output += d.toString()));
  createInterface({ input: child.stdout! }).on('line', (line) => {
    if (!line.startsWith('{')) return;
    let parsed: RelayEvent;
    try {
      parsed = JSON.parse(line) as RelayEvent;
    } catch {
      return;
    }
    events.push(parsed);
    for (const handler of handlers) handler(parsed);
  });
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null && child.pid && child.pid > 1) {
      await new Promise<void>((resolve) => {
        const force = setTimeout(() => child.kill('SIGKILL'), 10_000);
        child.once('exit', () => {
          clearTimeout(force);
          resolve();
        });
        child.stdin!.end();
      });
    }
    rmSync(root, { recursive: true, force: true });
  };
  try {
    await waitFor('the agent to start', () => {
      if (child.exitCode !== null) throw new Error(`the agent ended (${child.exitCode}): ${output.slice(-2000)}`);
      return events.some((e) => e.event === 'relay-ready') ? true : undefined;
    });
    const token = readFileSync(path.join(data, 'agent-token'), 'utf8').trim();
    let nextId = 0;
    const localVideoInfo = (file: string) =>
      new Promise<unknown>((resolve, reject) => {
        const id = ++nextId;
        handlers.push((e) => {
          const answer = e.payload as { id?: number; value?: unknown; error?: string } | null;
          if (e.event !== 'relay-answer' || answer?.id !== id) return;
          if (answer.error !== undefined) reject(new Error(answer.error));
          else resolve(answer.value);
        });
        child.stdin!.write(`${JSON.stringify({ id, path: file })}\n`);
      });
    return { token, events, onEvent: (h) => handlers.push(h), localVideoInfo, stop };
  } catch (err) {
    await stop();
    throw err;
  }
}

/** The shell commands of a page whose exports run on the relay's agent: the file dialog picks `file`, exports go to `out`. */
export function relayShell(relay: Relay, file: string, out: string): Record<string, Handler> {
  return {
    agent_token: () => relay.token,
    'plugin:dialog|open': () => file,
    get_local_video_info: (args) => relay.localVideoInfo(String(args.path)),
    get_export_path: () => out,
    get_default_export_dir: () => '',
    set_export_path: () => null,
    open_export_folder: () => null,
    'plugin:app|version': () => '0.1.46',
    'plugin:updater|check': () => null,
  };
}

/**
 * A page of the suite in Chromium, inside a shell whose exports run on the relay's agent and go to `outDir`, with
 * `file` loaded: as a local file, or as its page address on the suite's media server. Ready once the preview
 * knows its length; `close` ends the page and stops handing it events.
 */
export async function openSource(
  suite: PageSuite<Relay>,
  file: string,
  outDir: string,
  how: 'address' | 'local' = 'local',
) {
  const page = await suite.browser.newPage();
  const shell = await injectEventShell(page, relayShell(suite.agent, file, outDir));
  const off = { done: false };
  suite.agent.onEvent((e) => {
    if (!off.done && !page.isClosed() && e.event.startsWith('export-')) void shell.deliver(e.event, e.payload);
  });
  const errors: string[] = [];
  page.on('pageerror', (err) => errors.push(err.message));
  page.on('dialog', (d) => void d.dismiss());
  await page.goto(`${suite.server.url}/`);
  if (how === 'local') {
    await page.getByRole('button', { name: 'Load local file' }).first().click();
  } else {
    await pasteInto(page, 'URL', `${suite.media.url}/media/${encodeURIComponent(path.basename(file))}`);
  }
  try {
    await page.getByTestId('record-title').waitFor({ timeout: 60_000 });
  } catch (err) {
    await pageShot(page, `${suite.name}-chromium-load-failed.png`);
    throw err;
  }
  // The keys act on the player's element once it knows the media's length.
  await waitFor(
    'the preview to load',
    () =>
      page.evaluate(() => {
        const v = document.querySelector('video');
        return v && v.readyState >= 1 && Number.isFinite(v.duration) ? true : undefined;
      }),
    60_000,
  );
  return {
    page,
    shell,
    errors,
    close: async () => {
      off.done = true;
      await page.close();
    },
  };
}
