import { describe, expect, it, vi } from 'vitest';
import { createLazyClient } from './client';
import { startSessionTiming } from './sessionTiming';

function setVisibility(doc: Document, state: 'visible' | 'hidden') {
  Object.defineProperty(doc, 'visibilityState', { configurable: true, get: () => state });
  doc.dispatchEvent(new Event('visibilitychange'));
}

describe('session timing', () => {
  it('counts only visible time as active and ends the session once', () => {
    let t = 0;
    const track = vi.fn();
    const trackOnExit = vi.fn();
    setVisibility(document, 'visible');
    const stop = startSessionTiming({ now: () => t, track, trackOnExit });
    t = 10_000;
    setVisibility(document, 'hidden');
    setVisibility(document, 'hidden');
    t = 30_000;
    setVisibility(document, 'visible');
    t = 35_400;
    window.dispatchEvent(new Event('pagehide'));
    window.dispatchEvent(new Event('beforeunload'));
    stop();
    expect(track.mock.calls).toEqual([['app_hidden', { session_seconds: 10, active_seconds: 10 }]]);
    expect(trackOnExit.mock.calls).toEqual([['session_ended', { session_seconds: 35, active_seconds: 15 }]]);
  });
});

describe('lazy client', () => {
  it('queues calls until the library has loaded, then runs them in order', async () => {
    const log: string[] = [];
    let release!: () => void;
    const lib = {
      init: () => log.push('init'),
      opt_in_capturing: () => log.push('in'),
      opt_out_capturing: () => log.push('out'),
      reset: () => log.push('reset'),
      register: () => log.push('register'),
      capture: (e: string, _p: object, o?: object) => log.push(`capture ${e}${o ? ' beacon' : ''}`),
    };
    const client = createLazyClient(() => new Promise((resolve) => (release = () => resolve(lib))));
    client.init('k', {} as never);
    client.optIn();
    client.capture('a', {});
    expect(log).toEqual([]);
    release();
    await vi.waitFor(() => expect(log).toEqual(['init', 'in', 'capture a']));
    client.capture('b', {}, { beacon: true });
    expect(log.at(-1)).toBe('capture b beacon');
  });

  it('drops everything when the library cannot load', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const load = vi.fn(() => Promise.reject(new Error('offline')));
    const client = createLazyClient(load);
    client.capture('a', {});
    await vi.waitFor(() => expect(warn).toHaveBeenCalled());
    client.capture('b', {});
    expect(load).toHaveBeenCalledTimes(1);
  });
});
