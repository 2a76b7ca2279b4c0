// The real program under a private X server: its agent answers on 127.0.0.1:4000 inside this test's namespace.

import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { MORVANE_BIN } from './paths';
import { waitFor } from './wait';
import { windowPicture } from './xwindow';

export const AGENT = 'http://127.0.0.1:4000';
const SYSTEM_CA_BUNDLE = '/etc/ssl/certs/ca-certificates.crt';

export interface Desktop {
  /** The program's process. */
  pid: number;
  token: string;
  display: string;
  home: string;
  screenshot(file: string): void;
  stop(): Promise<void>;
}

function stopChild(child: ChildProcess | undefined): Promise<void> {
  if (!child || child.exitCode !== null || child.signalCode !== null || !child.pid || child.pid <= 1) {
    return Promise.resolve();
  }
  return new Promise((resolve) => {
    const force = setTimeout(() => child.kill('SIGKILL'), 5_000);
    child.once('exit', () => {
      clearTimeout(force);
      resolve();
    });
    child.kill('SIGTERM');
  });
}

async function startXvfb(): Promise<{ xvfb: ChildProcess; display: string }> {
  const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let out = '';
  xvfb.stdout!.on('data', (d: Buffer) => (out += d.toString()));
  const number = await waitFor('Xvfb display', () => (/^(\d+)\n/.exec(out) ?? undefined)?.[1], 20_000);
  return { xvfb, display: `:${number}` };
}

export interface DesktopOptions {
  /** Extra environment of the program. */
  env?: Record<string, string>;
  /**
   * A CA bundle the program trusts in place of the system's, through a bind mount in a mount namespace of its own
   * (its HTTP client, yt-dlp and ffmpeg all read the system bundle), so https fixtures of a test CA can stand upstream.
   */
  caBundle?: string;
  /** Another copy of the program, in a bundle of its own (scripted tools); the built one by default. */
  binary?: string;
}

export async function startDesktop(options: DesktopOptions = {}): Promise<Desktop> {
  const binary = options.binary ?? MORVANE_BIN;
  if (!existsSync(binary)) {
    throw new Error(`the program is not built: ${binary} (run scripts/build.sh, or set MORVANE_BUILD_DIR)`);
  }
  const home = mkdtempSync(path.join(os.tmpdir(), 'morvane-e2e-home-'));
  const runtime = path.join(home, 'run');
  mkdirSync(runtime, { mode: 0o700 });
  const { xvfb, display } = await startXvfb();
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_RUNTIME_DIR: runtime,
    TMPDIR: home,
    DISPLAY: display,
    NO_AT_BRIDGE: '1',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    ...options.env,
  };
  delete (env as Record<string, string | undefined>).WAYLAND_DISPLAY;
  const app = options.caBundle
    ? spawn(
        'unshare',
        [
          '-m',
          '--propagation',
          'private',
          '--',
          'sh',
          '-c',
          `mount --bind "$0" ${SYSTEM_CA_BUNDLE} && exec "$1"`,
          options.caBundle,
          binary,
        ],
        { env, stdio: ['ignore', 'pipe', 'pipe'] },
      )
    : spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  app.stdout!.on('data', (d: Buffer) => (output += d.toString()));
  app.stderr!.on('data', (d: Buffer) => (output += d.toString()));

  const stop = async () => {
    await stopChild(app);
    await stopChild(xvfb);
    rmSync(home, { recursive: true, force: true });
  };
  try {
    await waitFor(
      'the agent to answer /ping',
      async () => {
        if (app.exitCode !== null) throw new Error(`the program ended (${app.exitCode}): ${output.slice(-2000)}`);
        const res = await fetch(`${AGENT}/ping`);
        return res.ok ? true : undefined;
      },
      60_000,
    );
    const tokenFile = path.join(home, 'data', 'com.morvane', 'agent-token');
    const token = await waitFor('the agent token file', () => {
      const text = existsSync(tokenFile) ? readFileSync(tokenFile, 'utf8').trim() : '';
      return text || undefined;
    });
    return {
      pid: app.pid!,
      token,
      display,
      home,
      screenshot: (file) => windowPicture(display, 'root', file),
      stop,
    };
  } catch (err) {
    await stop();
    throw err;
  }
}
