import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createTestBridge } from '../bridge/testBridge';
import { createUpdater, progressPercent } from './updater';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const update = { available: true, version: '0.1.47', body: 'Faster exports.\nFixes.' };

describe('the update check', () => {
  it('finds an update: available with its notes, and the notice shows', async () => {
    const bridge = createTestBridge({ 'plugin:updater|check': () => update });
    const updater = createUpdater(bridge);
    const seen: string[] = [];
    updater.subscribe(() => seen.push(updater.getState().status));
    await updater.check();
    expect(seen).toEqual(['checking', 'available']);
    expect(updater.getState()).toMatchObject({
      status: 'available',
      info: { version: '0.1.47', notes: 'Faster exports.\nFixes.' },
      visible: true,
    });
  });

  it('no update: latest for 3 s, then idle', async () => {
    const updater = createUpdater(createTestBridge({ 'plugin:updater|check': () => null }));
    await updater.check();
    expect(updater.getState().status).toBe('latest');
    vi.advanceTimersByTime(2_999);
    expect(updater.getState().status).toBe('latest');
    vi.advanceTimersByTime(1);
    expect(updater.getState().status).toBe('idle');
    expect(updater.getState().visible).toBe(false);
  });

  it('a failed check is logged, shows no notice and is idle again after 5 s', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const updater = createUpdater(
      createTestBridge({
        'plugin:updater|check': () => {
          throw 'offline';
        },
      }),
    );
    await updater.check();
    expect(error).toHaveBeenCalledWith('Update check failed:', expect.objectContaining({ message: 'offline' }));
    expect(updater.getState()).toMatchObject({ status: 'error', info: null, visible: false, checkError: 'offline' });
    vi.advanceTimersByTime(4_999);
    expect(updater.getState().status).toBe('error');
    vi.advanceTimersByTime(1);
    // Idle again, and the reason stays until the next check.
    expect(updater.getState()).toMatchObject({ status: 'idle', checkError: 'offline' });
  });

  it('a later check is not sent back to idle by an earlier timer', async () => {
    let answer: unknown = null;
    const updater = createUpdater(createTestBridge({ 'plugin:updater|check': () => answer }));
    await updater.check();
    answer = update;
    vi.advanceTimersByTime(1_000);
    await updater.check();
    vi.advanceTimersByTime(10_000);
    expect(updater.getState().status).toBe('available');
  });
});

describe('installing', () => {
  it('follows update-progress while the command runs and stops listening when it returns', async () => {
    let finish: (v: unknown) => void = () => {};
    let fail: (e: unknown) => void = () => {};
    const bridge = createTestBridge({
      'plugin:updater|check': () => update,
      install_update: () =>
        new Promise((resolve, reject) => {
          finish = resolve;
          fail = reject;
        }),
    });
    const updater = createUpdater(bridge);
    await updater.install();
    expect(bridge.calls.some((c) => c.cmd === 'install_update')).toBe(false);
    await updater.check();
    updater.hide();
    const running = updater.install();
    expect(updater.getState()).toMatchObject({ status: 'downloading', visible: true, progress: null });
    await vi.waitFor(() => expect(bridge.listenerCount('update-progress')).toBe(1));
    bridge.emit('update-progress', { phase: 'downloading', received: 50, total: 200 });
    expect(updater.getState().progress).toEqual({ phase: 'downloading', received: 50, total: 200 });
    bridge.emit('update-progress', { phase: 'installing', received: 1, total: 1 });
    expect(updater.getState().progress?.phase).toBe('installing');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    fail('download_failed');
    await running;
    expect(error).toHaveBeenCalledWith('Update install failed:', expect.anything());
    expect(updater.getState()).toMatchObject({ status: 'error', progress: null, pending: { version: '0.1.47' } });
    expect(bridge.listenerCount('update-progress')).toBe(0);
    // Try again keeps the pending update.
    const again = updater.install();
    expect(updater.getState().status).toBe('downloading');
    finish(null);
    await again;
  });

  it.each([
    [
      { phase: 'downloading', received: 50, total: 200 },
      { width: 25, text: '25%' },
    ],
    [
      { phase: 'downloading', received: 199, total: 200 },
      { width: 99.5, text: '99%' },
    ],
    [
      { phase: 'downloading', received: 300, total: 200 },
      { width: 100, text: '100%' },
    ],
    [{ phase: 'downloading', received: 300, total: 0 }, null],
    [null, null],
  ])('progress %j shows %j', (progress, shown) => expect(progressPercent(progress)).toEqual(shown));
});
