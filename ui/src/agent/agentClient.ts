// The page's client of the local agent. Guarded routes get the token header; every call answers a CallResult and
// never throws. Queries are built with encodeURIComponent: the agent does not read "+" as a space.

import type { NativeBridge } from '../bridge/bridge';
import { AGENT_BASE, AGENT_TOKEN_HEADER } from '../config';
import type { CallResult, ExportRequest, VideoRecord } from '../types';
import { createTokenCache } from './tokenCache';
import { normalizeVideoRecord } from './videoRecord';

export interface TimedRequestInit extends RequestInit {
  /** Milliseconds; 4,000 by default. */
  timeoutMs?: number;
}

export interface AgentClient {
  readonly base: string;
  /** The token, or null when none is known (outside the shell, or the lookup failed). */
  token(): Promise<string | null>;
  /** A request carrying the token header when a token is known. */
  request(url: string, init?: RequestInit): Promise<Response>;
  /** As request, aborted after the time-out or by init.signal; `read` runs under the same time-out. */
  requestWithTimeout<T>(url: string, init: TimedRequestInit, read: (response: Response) => Promise<T>): Promise<T>;
  resolve(address: string): Promise<CallResult<VideoRecord>>;
  startExport(body: ExportRequest, signal?: AbortSignal): Promise<CallResult<unknown>>;
  cancelExport(clientExportId: string, clipIndex?: number | null): Promise<CallResult<unknown>>;
}

export interface AgentClientDeps {
  bridge: NativeBridge;
  fetch?: typeof fetch;
  base?: string;
}

type Json = Record<string, unknown>;
const field = (answer: unknown, key: string): unknown =>
  typeof answer === 'object' && answer !== null ? (answer as Json)[key] : undefined;
const hasValue = (v: unknown) => v !== undefined && v !== null && v !== '';

function parseJson(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

export function createAgentClient({ bridge, fetch: send, base = AGENT_BASE }: AgentClientDeps): AgentClient {
  const doFetch = send ?? globalThis.fetch.bind(globalThis);
  const token = createTokenCache(bridge);

  async function sendWithToken(url: string, init: RequestInit): Promise<{ response: Response; withToken: boolean }> {
    const known = await token();
    const headers = new Headers(init.headers);
    if (known) headers.set(AGENT_TOKEN_HEADER, known);
    return { response: await doFetch(url, { ...init, headers }), withToken: !!known };
  }

  async function request(url: string, init: RequestInit = {}): Promise<Response> {
    return (await sendWithToken(url, init)).response;
  }

  async function timedRequest<T>(
    url: string,
    { timeoutMs = 4000, signal: outer, ...init }: TimedRequestInit,
    read: (response: Response, withToken: boolean) => Promise<T>,
  ): Promise<T> {
    const controller = new AbortController();
    const abort = () => controller.abort();
    const timer = setTimeout(abort, timeoutMs);
    if (outer?.aborted) abort();
    else outer?.addEventListener('abort', abort);
    try {
      const { response, withToken } = await sendWithToken(url, { ...init, signal: controller.signal });
      return await read(response, withToken);
    } finally {
      clearTimeout(timer);
      outer?.removeEventListener('abort', abort);
    }
  }

  const readText = async (response: Response, withToken: boolean) => ({
    status: response.status,
    ok: response.ok,
    text: await response.text(),
    withToken,
  });

  return {
    base,
    token,
    request,
    requestWithTimeout: timedRequest,

    async resolve(address) {
      try {
        const { status, ok, text, withToken } = await timedRequest(
          `${base}/resolve?url=${encodeURIComponent(address)}`,
          { method: 'GET', timeoutMs: 45_000 },
          readText,
        );
        // The agent refuses a request without the token before reading it; the failure says so.
        const refused = !withToken && bridge.inShell ? { withoutToken: true } : {};
        const parsed = parseJson(text);
        if (!parsed.ok) return { ok: false, error: 'resolve_bad_json', ...refused };
        const answer = parsed.value;
        const error = field(answer, 'error');
        if (!ok) return { ok: false, error: hasValue(error) ? String(error) : `resolve_http_${status}`, ...refused };
        if (hasValue(error)) {
          const details = field(answer, 'details');
          return typeof details === 'string'
            ? { ok: false, error: String(error), details }
            : { ok: false, error: String(error) };
        }
        const record = normalizeVideoRecord(answer);
        if (!record) return { ok: false, error: 'resolve_bad_payload' };
        return { ok: true, data: record };
      } catch {
        return { ok: false, error: 'resolve_fetch_failed' };
      }
    },

    async startExport(body, signal) {
      try {
        const { status, ok, text } = await timedRequest(
          `${base}/download-all`,
          {
            method: 'POST',
            headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify(body),
            timeoutMs: 30_000,
            signal,
          },
          readText,
        );
        const parsed = parseJson(text);
        const answer = parsed.ok ? parsed.value : { error: 'download_bad_json' };
        const error = field(answer, 'error');
        if (!ok) return { ok: false, error: hasValue(error) ? String(error) : `download_http_${status}` };
        if (hasValue(error)) return { ok: false, error: String(error) };
        return { ok: true, data: answer };
      } catch {
        return { ok: false, error: 'download_fetch_failed' };
      }
    },

    async cancelExport(clientExportId, clipIndex) {
      const body: Json = { client_export_id: clientExportId };
      if (clipIndex !== undefined && clipIndex !== null) body.clipIndex = clipIndex;
      try {
        const { status, ok, answer } = await timedRequest(
          `${base}/export-cancel`,
          {
            method: 'POST',
            headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify(body),
            timeoutMs: 10_000,
          },
          async (response) => ({
            status: response.status,
            ok: response.ok,
            answer: (await response.json()) as unknown,
          }),
        );
        if (ok) return { ok: true, data: answer };
        const error = field(answer, 'error');
        return { ok: false, error: hasValue(error) ? String(error) : `cancel_http_${status}` };
      } catch (err) {
        return { ok: false, error: err instanceof Error ? err.message : String(err) };
      }
    },
  };
}
