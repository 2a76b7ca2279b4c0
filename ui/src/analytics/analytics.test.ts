import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createAnalytics, CONSENT_CHANGED_EVENT, type AnalyticsDeps } from './analytics';
import type { AnalyticsClient } from './client';

type Call = [string, ...unknown[]];

function fakeClient() {
  const calls: Call[] = [];
  const client: AnalyticsClient = {
    init: (key, settings) => calls.push(['init', key, settings]),
    optIn: () => calls.push(['optIn']),
    optOut: () => calls.push(['optOut']),
    reset: () => calls.push(['reset']),
    register: (props) => calls.push(['register', props]),
    capture: (event, props, options) => calls.push(['capture', event, props, options]),
  };
  return { client, calls };
}

function memoryStorage(): Storage {
  const map = new Map<string, string>();
  return {
    get length() {
      return map.size;
    },
    clear: () => map.clear(),
    getItem: (k) => map.get(k) ?? null,
    key: (i) => [...map.keys()][i] ?? null,
    removeItem: (k) => void map.delete(k),
    setItem: (k, v) => void map.set(k, String(v)),
  };
}

const brokenStorage = {
  getItem: () => {
    throw new Error('denied');
  },
  setItem: () => {
    throw new Error('denied');
  },
} as unknown as Storage;

function setup(overrides: Partial<AnalyticsDeps> = {}) {
  const fake = fakeClient();
  const storage = memoryStorage();
  const events = new EventTarget();
  const makeClient = vi.fn(() => fake.client);
  let n = 0;
  const analytics = createAnalytics({
    projectKey: 'phc_key',
    host: 'https://ingest.test/',
    makeClient,
    storage: () => storage,
    events,
    newId: () => `id-${++n}`,
    ...overrides,
  });
  const captured = () => fake.calls.filter((c) => c[0] === 'capture').map((c) => c[1]);
  return { analytics, storage, events, calls: fake.calls, captured, makeClient };
}

describe('consent', () => {
  let t: ReturnType<typeof setup>;
  beforeEach(() => {
    t = setup();
  });

  it('sends nothing before consent and keeps nothing back', () => {
    t.analytics.start();
    t.analytics.track('app_opened');
    t.analytics.setContext({ platform: 'linux' });
    expect(t.makeClient).not.toHaveBeenCalled();
    t.analytics.setConsent('granted');
    expect(t.captured()).toEqual(['analytics_opted_in']);
  });

  it('starts the client with the context once consent is granted', () => {
    t.analytics.setContext({ platform: 'linux', app_version: '0.1.46' });
    t.analytics.setConsent('granted');
    t.analytics.track('video_load_started', { source: 'youtube' });
    expect(t.calls[0]).toEqual([
      'init',
      'phc_key',
      expect.objectContaining({ persistence: 'localStorage', autocapture: false }),
    ]);
    expect(t.calls).toContainEqual([
      'register',
      { app: 'desktop', launch_id: 'id-1', platform: 'linux', app_version: '0.1.46' },
    ]);
    expect(t.calls.at(-1)).toEqual(['capture', 'video_load_started', { source: 'youtube' }, undefined]);
  });

  it('stops and resets on withdrawal, and registers the context again when consent returns', () => {
    t.analytics.setContext({ platform: 'linux' });
    t.analytics.setConsent('granted');
    t.analytics.setConsent('denied');
    expect(t.calls.slice(-2)).toEqual([['optOut'], ['reset']]);
    t.analytics.track('dropped');
    t.calls.length = 0;
    t.analytics.setConsent('granted');
    t.analytics.track('after');
    expect(t.makeClient).toHaveBeenCalledTimes(1);
    expect(t.calls).toEqual([
      ['optIn'],
      ['register', { app: 'desktop', launch_id: 'id-1', platform: 'linux' }],
      ['capture', 'analytics_opted_in', {}, undefined],
      ['capture', 'after', {}, undefined],
    ]);
  });

  it('captures exit events by beacon', () => {
    t.analytics.setConsent('granted');
    t.analytics.trackOnExit('session_ended', { session_seconds: 3 });
    expect(t.calls.at(-1)).toEqual(['capture', 'session_ended', { session_seconds: 3 }, { beacon: true }]);
  });

  it('fires the change event on every consent change and on the first export only', () => {
    const seen = vi.fn();
    const stop = t.analytics.onConsentChange(seen);
    t.analytics.setConsent('denied');
    expect(t.analytics.markExportDone()).toBe(true);
    expect(t.analytics.markExportDone()).toBe(false);
    expect(seen).toHaveBeenCalledTimes(2);
    stop();
    t.events.dispatchEvent(new Event(CONSENT_CHANGED_EVENT));
    expect(seen).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['granted', 'granted'],
    ['denied', 'denied'],
    ['yes', null],
  ])('stored %s reads as %s', (stored, expected) => {
    t.storage.setItem('morvane-analytics-consent', stored);
    expect(t.analytics.getConsent()).toBe(expected);
  });

  it('asks only after the first successful export', () => {
    expect(t.analytics.consentAskDue()).toBe(false);
    t.analytics.markExportDone();
    expect(t.analytics.consentAskDue()).toBe(true);
  });
});

describe('storage failures', () => {
  it('read as no answer and never throw', () => {
    const { analytics } = setup({ storage: () => brokenStorage });
    expect(analytics.getConsent()).toBeNull();
    expect(analytics.consentAskDue()).toBe(false);
    expect(analytics.markExportDone()).toBe(false);
    expect(() => analytics.setConsent('granted')).not.toThrow();
    expect(analytics.allowed()).toBe(false);
  });
});

describe('without a project key', () => {
  it('is unavailable and sends nothing, not even with consent', async () => {
    const fetch = vi.fn();
    const t = setup({ projectKey: '', fetch: fetch as never });
    t.storage.setItem('morvane-analytics-consent', 'granted');
    expect(t.analytics.available).toBe(false);
    t.analytics.start();
    t.analytics.track('x');
    expect(await t.analytics.sendErrorReport({ a: 1 })).toBe(false);
    expect(t.makeClient).not.toHaveBeenCalled();
    expect(fetch).not.toHaveBeenCalled();
  });
});

describe('sendErrorReport', () => {
  it('is sent directly without consent, with the context and no person profile', async () => {
    const fetch = vi.fn(async (_url: string, _init: RequestInit) => new Response('{}', { status: 200 }));
    const t = setup({ fetch: fetch as never });
    t.analytics.setContext({ platform: 'linux' });
    expect(await t.analytics.sendErrorReport({ error: 'boom', app: 'report-wins' })).toBe(true);
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe('https://ingest.test/i/v0/e/');
    expect(JSON.parse(init.body as string)).toEqual({
      api_key: 'phc_key',
      event: 'error_report_sent',
      distinct_id: 'id-2',
      properties: {
        app: 'report-wins',
        launch_id: 'id-1',
        platform: 'linux',
        error: 'boom',
        $process_person_profile: false,
      },
    });
    expect(t.makeClient).not.toHaveBeenCalled();
  });

  it.each([
    ['an error status', async () => new Response('no', { status: 500 })],
    ['a network failure', async () => Promise.reject(new TypeError('offline'))],
  ])('answers false on %s', async (_name, reply) => {
    const t = setup({ fetch: vi.fn(reply) as never });
    expect(await t.analytics.sendErrorReport({})).toBe(false);
  });

  it('goes through the client when consent was given', async () => {
    const fetch = vi.fn();
    const t = setup({ fetch: fetch as never });
    t.analytics.setConsent('granted');
    expect(await t.analytics.sendErrorReport({ error: 'boom' })).toBe(true);
    expect(t.calls.at(-1)).toEqual([
      'capture',
      'error_report_sent',
      { app: 'desktop', launch_id: 'id-1', error: 'boom' },
      undefined,
    ]);
    expect(fetch).not.toHaveBeenCalled();
  });
});
