// The real program's own window under its X server: when the page's web process dies (killed here, as a crash would
// end it) or stops answering (stopped here, as a page caught in a loop would), a new one starts, the page paints
// again and shows the source and the clip it had, and says what happened.

import { readdirSync, readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { waitFor } from './support/wait';
import { windowSuite } from './support/windowSuite';
import { pagePainted, pressKeys } from './support/xwindow';

const suite = windowSuite('window-recovery', 'recovery take.mp4', '640x360', { probe: true });

/** The pids of WebKit's web processes among the descendants of a process. */
function webProcesses(root: number): number[] {
  const parent = new Map<number, number>();
  const name = new Map<number, string>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      // "pid (comm) state ppid ...": the name may hold spaces and brackets.
      const close = stat.lastIndexOf(')');
      parent.set(Number(entry), Number(stat.slice(close + 2).split(' ')[1]));
      name.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close));
    } catch {
      // gone meanwhile
    }
  }
  const descends = (pid: number): boolean => {
    for (let p = parent.get(pid); p !== undefined && p > 1; p = parent.get(p)) if (p === root) return true;
    return false;
  };
  return [...name].filter(([pid, comm]) => comm.startsWith('WebKitWebProces') && descends(pid)).map(([pid]) => pid);
}

/** A new load of the page (not `before`) that paints, plays the source again and has its clip back. */
const pageBack = (before: string) =>
  waitFor(
    'the page back with its source and clip',
    () => {
      const s = suite.probe.latest();
      return s && s.page !== before && s.videoReady && s.clips === 1 ? s : undefined;
    },
    90_000,
  );

describe('the real window', () => {
  it('gets its page back, with its source and clip, when the web process dies', async () => {
    const display = suite.desktop.display;
    const probe = suite.probe;
    await suite.openFixture();
    pressKeys(display, 'i', 'Right', 'o');
    const marked = await waitFor('the clip', () => (probe.latest()?.clips === 1 ? probe.latest() : undefined));

    const before = webProcesses(suite.desktop.pid);
    expect(before.length).toBeGreaterThan(0);
    // Processes the program started (through WebKit), found as its descendants: never any other.
    for (const pid of before) if (pid > 1) process.kill(pid, 'SIGKILL');
    await waitFor('a new web process', () =>
      webProcesses(suite.desktop.pid).some((pid) => !before.includes(pid)) ? true : undefined,
    );
    const back = await pageBack(marked!.page);
    await pagePainted(display, suite.work);
    suite.shot('window-recovery-after.png');
    expect(back.title).toBe('recovery take.mp4');
    expect(back.notice).toMatch(/^Morvane's window crashed and was reloaded\. Your video and 1 clip are back\./);
  }, 240_000);

  it('ends a page that stopped answering, and gets it back with its source and clip', async () => {
    const probe = suite.probe;
    const last = await waitFor('the page with its clip', () =>
      probe.latest()?.clips === 1 ? probe.latest() : undefined,
    );
    const frozen = webProcesses(suite.desktop.pid);
    expect(frozen.length).toBeGreaterThan(0);
    try {
      for (const pid of frozen) if (pid > 1) process.kill(pid, 'SIGSTOP');
      // A key the page must answer: WebKit finds the page unresponsive when it does not.
      pressKeys(suite.desktop.display, 'shift');
      const back = await pageBack(last!.page);
      expect(back.notice).toMatch(/^Morvane's window stopped and was reloaded\. Your video and 1 clip are back\./);
    } finally {
      // Whatever the program did not end (still its own descendants) goes now.
      const left = webProcesses(suite.desktop.pid);
      for (const pid of frozen) if (pid > 1 && left.includes(pid)) process.kill(pid, 'SIGKILL');
    }
  }, 240_000);
});
