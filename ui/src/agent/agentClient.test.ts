import { afterEach, describe, expect, it, vi } from 'vitest';
import { createBrowserBridge } from '../bridge/browserBridge';
import { createTestBridge } from '../bridge/testBridge';
import { createAgentClient } from './agentClient';

const BASE = 'http://agent.test';
const answer = {
  duration: 12.5,
  id: 'v1',
  preview: { dash: false, local_upgrade_height: 0, requires_local_preview: false, url: 'http://127.0.0.1/v.mp4' },
  thumbnail: null,
  title: 'Loopback video',
};

type Reply = { status: number; body: string } | Error;

function fakeFetch(reply: Reply | ((url: string, init: RequestInit) => Reply | Promise<Reply>)) {
  const calls: { url: string; init: RequestInit }[] = [];
  const fetch = vi.fn(async (url: string | URL | Request, init: RequestInit = {}) => {
    calls.push({ url: String(url), init });
    const r = typeof reply === 'function' ? await reply(String(url), init) : reply;
    if (r instanceof Error) throw r;
    return new Response(r.body, { status: r.status });
  });
  return { fetch: fetch as unknown as typeof globalThis.fetch, calls };
}

const shell = () => createTestBridge({ agent_token: () => 'tok' });

afterEach(() => vi.useRealTimers());

describe('resolve', () => {
  it.each([
    ['a good answer', { status: 200, body: JSON.stringify(answer) }, { ok: true }],
    [
      'an error answer with details',
      { status: 200, body: '{"error":"x","details":"why"}' },
      { ok: false, error: 'x', details: 'why' },
    ],
    [
      'an error answer with non-text details',
      { status: 200, body: '{"error":"x","details":{"a":1}}' },
      { ok: false, error: 'x' },
    ],
    ['a 401 with a text body', { status: 401, body: 'missing_agent_token' }, { ok: false, error: 'resolve_bad_json' }],
    [
      'a 500 with a JSON error',
      { status: 500, body: '{"error":"resolve_panicked"}' },
      { ok: false, error: 'resolve_panicked' },
    ],
    ['a 502 with JSON but no error', { status: 502, body: '{}' }, { ok: false, error: 'resolve_http_502' }],
    [
      'a duration as text',
      { status: 200, body: JSON.stringify({ ...answer, duration: '12.5' }) },
      { ok: false, error: 'resolve_bad_payload' },
    ],
    ['JSON null', { status: 200, body: 'null' }, { ok: false, error: 'resolve_bad_payload' }],
    ['a network failure', new TypeError('Failed to fetch'), { ok: false, error: 'resolve_fetch_failed' }],
  ])('%s', async (_name, reply, expected) => {
    const { fetch } = fakeFetch(reply);
    const result = await createAgentClient({ bridge: shell(), fetch, base: BASE }).resolve('https://a.test/x');
    expect(result).toMatchObject(expected);
    if (!result.ok && !('details' in expected)) expect(result.details).toBeUndefined();
  });

  it('encodes the address with encodeURIComponent and sends the token', async () => {
    const { fetch, calls } = fakeFetch({ status: 200, body: JSON.stringify(answer) });
    await createAgentClient({ bridge: shell(), fetch, base: BASE }).resolve('https://a.test/p?q=a b+c&d=é');
    expect(calls[0].url).toBe(`${BASE}/resolve?url=https%3A%2F%2Fa.test%2Fp%3Fq%3Da%20b%2Bc%26d%3D%C3%A9`);
    expect(new Headers(calls[0].init.headers).get('X-Morvane-Token')).toBe('tok');
  });

  it('gives up after 45 seconds', async () => {
    vi.useFakeTimers();
    const { fetch } = fakeFetch(
      (_url, init) =>
        new Promise((_resolve, reject) => init.signal?.addEventListener('abort', () => reject(new Error('aborted')))),
    );
    const pending = createAgentClient({ bridge: shell(), fetch, base: BASE }).resolve('https://a.test/x');
    await vi.advanceTimersByTimeAsync(44_999);
    let settled = false;
    void pending.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(pending).resolves.toEqual({ ok: false, error: 'resolve_fetch_failed' });
  });
});

describe('token cache', () => {
  it('asks once while it has a token, and again after a failed lookup', async () => {
    let attempts = 0;
    const bridge = createTestBridge({
      agent_token: () => {
        attempts++;
        if (attempts === 1) throw 'not ready';
        return 'tok';
      },
    });
    const { fetch, calls } = fakeFetch({ status: 200, body: '{}' });
    const client = createAgentClient({ bridge, fetch, base: BASE });
    await client.request(`${BASE}/a`);
    await Promise.all([client.request(`${BASE}/b`), client.request(`${BASE}/c`)]);
    await client.request(`${BASE}/d`);
    expect(attempts).toBe(2);
    const tokens = calls.map((c) => new Headers(c.init.headers).get('X-Morvane-Token'));
    expect(tokens).toEqual([null, 'tok', 'tok', 'tok']);
  });

  it('sends no header outside the shell and keeps the caller’s headers', async () => {
    const { fetch, calls } = fakeFetch({ status: 200, body: '{}' });
    const client = createAgentClient({ bridge: createBrowserBridge(), fetch, base: BASE });
    await client.request(`${BASE}/a`, { headers: { 'Content-Type': 'text/plain' } });
    const headers = new Headers(calls[0].init.headers);
    expect(headers.get('X-Morvane-Token')).toBeNull();
    expect(headers.get('Content-Type')).toBe('text/plain');
  });
});

describe('requestWithTimeout', () => {
  it('aborts at once when the outside signal has already fired', async () => {
    const { fetch } = fakeFetch((_url, init) =>
      init.signal?.aborted ? new Error('aborted') : { status: 200, body: '{}' },
    );
    const client = createAgentClient({ bridge: shell(), fetch, base: BASE });
    const controller = new AbortController();
    controller.abort();
    await expect(
      client.requestWithTimeout(`${BASE}/a`, { signal: controller.signal }, (r) => r.text()),
    ).rejects.toThrow('aborted');
  });
});

describe('exports', () => {
  it.each([
    ['accepted', { status: 202, body: '{"started":true}' }, { ok: true, data: { started: true } }],
    ['refused with an error', { status: 409, body: '{"error":"busy"}' }, { ok: false, error: 'busy' }],
    ['error status without JSON', { status: 500, body: 'oops' }, { ok: false, error: 'download_bad_json' }],
    ['error status with empty JSON', { status: 500, body: '{}' }, { ok: false, error: 'download_http_500' }],
    ['2xx answer with an error', { status: 200, body: '{"error":"no_clips"}' }, { ok: false, error: 'no_clips' }],
    ['network failure', new TypeError('down'), { ok: false, error: 'download_fetch_failed' }],
  ])('start: %s', async (_name, reply, expected) => {
    const { fetch, calls } = fakeFetch(reply);
    const client = createAgentClient({ bridge: shell(), fetch, base: BASE });
    const body = { client_export_id: 'e1' } as never;
    expect(await client.startExport(body)).toEqual(expected);
    expect(calls[0].url).toBe(`${BASE}/download-all`);
    expect(calls[0].init.method).toBe('POST');
    expect(new Headers(calls[0].init.headers).get('Content-Type')).toBe('application/json');
  });

  it.each([
    [
      'one clip',
      3,
      '{"client_export_id":"e1","clipIndex":3}',
      { status: 200, body: '{"running":true}' },
      { ok: true, data: { running: true } },
    ],
    [
      'the whole export',
      undefined,
      '{"client_export_id":"e1"}',
      { status: 404, body: '{}' },
      { ok: false, error: 'cancel_http_404' },
    ],
    ['an answer that is not JSON', null, '{"client_export_id":"e1"}', { status: 200, body: 'x' }, { ok: false }],
  ])('cancel: %s', async (_name, clipIndex, sent, reply, expected) => {
    const { fetch, calls } = fakeFetch(reply);
    const client = createAgentClient({ bridge: shell(), fetch, base: BASE });
    expect(await client.cancelExport('e1', clipIndex)).toMatchObject(expected);
    expect(calls[0].init.body).toBe(sent);
  });
});
