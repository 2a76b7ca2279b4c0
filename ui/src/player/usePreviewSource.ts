// The preview-file work of one loaded source and the player's reports that steer it. The caller mounts it anew
// for each record id, resolved address and local file path, so every flag starts cleared for a new source.

import { useEffect, useRef, useState } from 'react';
import type { AgentClient } from '../agent/agentClient';
import type { Analytics } from '../analytics/analytics';
import { scrubText } from '../analytics/scrub';
import type { LoadRecord, VideoRecord } from '../types';
import {
  cacheQuery,
  chooseMediaAddress,
  dashInUse as dashInUseFor,
  isTikTokAddress,
  localKeyOf,
  localPreviewAddress,
  type PreviewFlags,
} from './sourceChoice';

export const POLL_MS = 4000;

export interface PreviewSourceDeps {
  record: VideoRecord;
  resolvedUrl: string | null;
  localFilePath: string | null;
  inShell: boolean;
  agent: AgentClient;
  analytics: Analytics;
  loadRecord: () => LoadRecord | null;
  markLoadReady: (recordId: string) => boolean;
  /** For the requests without the token; the page's fetch by default. */
  fetch?: typeof fetch;
}

export interface PreviewSource {
  mediaAddress: string | null;
  waiting: boolean;
  unavailable: boolean;
  onStreamError: (code: string) => void;
  onPlaybackError: (detail: string | null) => void;
  onReady: () => void;
}

interface FileState {
  cachedPath: string | null;
  upgradedPath: string | null;
  waiting: boolean;
  unavailable: boolean;
}

type Json = Record<string, unknown>;
const asObject = (v: unknown): Json => (typeof v === 'object' && v !== null ? (v as Json) : {});
const text = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

function loadContext(loadRecord: LoadRecord | null, now: number) {
  if (!loadRecord) return {};
  return { source: loadRecord.source, url: loadRecord.url, ms_since_load: Math.round(now - loadRecord.startedAt) };
}

/** Repeats a request at once and every POLL_MS until it answers true; nothing runs after stop. */
function poll(tick: (isStopped: () => boolean) => Promise<boolean>): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const run = async () => {
    let done = false;
    try {
      done = await tick(() => stopped);
    } catch {
      // A failed tick is retried by the next one.
    }
    if (!stopped && !done) timer = setTimeout(run, POLL_MS);
  };
  void run();
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}

async function getJson(send: (address: string) => Promise<Response>, address: string): Promise<unknown> {
  return (await send(address)).json();
}

export function usePreviewSource(deps: PreviewSourceDeps): PreviewSource {
  const { record, resolvedUrl, localFilePath, inShell, agent, analytics } = deps;
  const base = agent.base;
  const [dashFailed, setDashFailed] = useState(false);
  const [streamFailed, setStreamFailed] = useState(false);
  const [localUpgradeAddress, setLocalUpgradeAddress] = useState<string | null>(null);
  const tiktokStart = !!resolvedUrl && isTikTokAddress(resolvedUrl) && !record.previewUrl;
  const waitsAtStart =
    inShell && !dashInUseFor(inShell, record, false) && !!resolvedUrl && (tiktokStart || record.requiresLocalPreview);
  const [files, setFiles] = useState<FileState>({
    cachedPath: null,
    upgradedPath: null,
    waiting: waitsAtStart,
    unavailable: false,
  });
  const dashInUse = dashInUseFor(inShell, record, dashFailed);
  // Read by the status poll between renders: it decides whether the source is given up.
  const requiresLocalFailed = useRef(false);
  const plain = (address: string) => (deps.fetch ?? globalThis.fetch)(address);
  const withToken = (address: string) => agent.request(address);
  const patch = (p: Partial<FileState>) => setFiles((f) => ({ ...f, ...p }));
  const failPreview = () => {
    analytics.track('preview_failed', {
      ...loadContext(deps.loadRecord(), performance.now()),
      reason: 'download_failed',
    });
  };

  // The cache request: asks the agent for a preview file when the source needs one.
  useEffect(() => {
    if (!inShell || !resolvedUrl || dashInUse) return;
    const request = cacheQuery(resolvedUrl, record, streamFailed);
    if (!request) return;
    let cancelled = false;
    const fail = (answer: unknown, network: boolean) => {
      if (network) console.warn('[local preview] fetch error:', answer);
      else console.warn('[local preview] yt-preview-cache failed:', answer);
      if (record.requiresLocalPreview) {
        requiresLocalFailed.current = true;
        patch({ cachedPath: null });
      } else if (request.kind === 'tiktok') {
        patch({ cachedPath: null, waiting: false, unavailable: true });
        failPreview();
      } else {
        patch({ cachedPath: null, waiting: false });
      }
    };
    void (async () => {
      let answer: Json;
      try {
        answer = asObject(await getJson(withToken, `${base}/yt-preview-cache?${request.query}`));
      } catch (err) {
        if (!cancelled) fail(err, true);
        return;
      }
      if (cancelled) return;
      if (answer.ok === true && answer.background === true) return;
      const path = text(answer.path);
      if (answer.ok === true && path) patch({ cachedPath: path, waiting: false });
      else fail(answer, false);
    })();
    return () => {
      cancelled = true;
    };
    // The request belongs to this source; a new record or address mounts a new hook.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [dashInUse, streamFailed]);

  // The status poll: the low-quality file as soon as it exists, then the upgraded one.
  useEffect(() => {
    if (!inShell || !resolvedUrl || dashInUse) return;
    if (!record.requiresLocalPreview && !(record.localUpgradeHeight > 0)) return;
    const address = `${base}/yt-proxy-status?url=${encodeURIComponent(resolvedUrl)}&q=360`;
    return poll(async (isStopped) => {
      const answer = asObject(await getJson(plain, address));
      if (isStopped()) return true;
      const lq = text(answer.lq_path);
      const path = text(answer.path);
      if (answer.status === 'ready' && path) {
        setFiles((f) => ({ ...f, cachedPath: f.cachedPath ?? lq, upgradedPath: path, waiting: false }));
        return true;
      }
      if (lq) {
        setFiles((f) => ({ ...f, cachedPath: f.cachedPath ?? lq, waiting: false }));
        return false;
      }
      if (answer.status !== 'not_started' || !requiresLocalFailed.current) return false;
      patch({ waiting: false, unavailable: true });
      failPreview();
      return true;
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [dashInUse]);

  // The local proxy poll: a local file played through the compatibility proxy moves to the finished copy.
  useEffect(() => {
    if (!inShell || !localFilePath || !record.previewUrl.includes('pcm_fix=1')) return;
    const key = localKeyOf(record.previewUrl);
    const address = `${base}/local-proxy-status?path=${encodeURIComponent(localFilePath)}&key=${encodeURIComponent(key)}`;
    return poll(async (isStopped) => {
      const answer = asObject(await getJson(plain, address));
      if (isStopped()) return true;
      const path = text(answer.path);
      if (answer.status !== 'ready' || !path) return false;
      setLocalUpgradeAddress(localPreviewAddress(base, path, key));
      return true;
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const flags: PreviewFlags = {
    dashFailed,
    streamFailed,
    cachedPath: files.cachedPath,
    upgradedPath: files.upgradedPath,
    localUpgradeAddress,
  };
  const mediaAddress = chooseMediaAddress({ ...flags, inShell, base, record, resolvedUrl });

  // Flags the preview-file work starts from again, once the player's report changes what it asks for.
  const restartFiles = (waiting: boolean) => {
    requiresLocalFailed.current = false;
    setFiles({ cachedPath: null, upgradedPath: null, waiting, unavailable: false });
  };

  return {
    mediaAddress,
    waiting: files.waiting,
    unavailable: files.unavailable,
    onStreamError: (code) => {
      console.warn('[stream preview] falling back to download:', code);
      if (dashFailed) return;
      setDashFailed(true);
      const next = resolvedUrl ? cacheQuery(resolvedUrl, record, streamFailed) : null;
      restartFiles(inShell && !!next && next.kind !== 'upgrade');
    },
    onPlaybackError: (detail) => {
      const context = loadContext(deps.loadRecord(), performance.now());
      const details = detail === null ? null : scrubText(detail);
      if (isTikTokAddress(resolvedUrl) && !streamFailed && !files.cachedPath) {
        analytics.track('preview_failed', { ...context, reason: 'tiktok_stream_fallback', details });
        setStreamFailed(true);
        restartFiles(inShell && !dashInUse && !!resolvedUrl);
        return;
      }
      const codec = record.raw.audio_codec;
      analytics.track('preview_failed', {
        ...context,
        reason: 'playback_error',
        audio_codec: typeof codec === 'string' ? codec : null,
        details,
      });
    },
    onReady: () => {
      if (!deps.markLoadReady(record.id)) return;
      analytics.track('preview_ready', loadContext(deps.loadRecord(), performance.now()));
    },
  };
}
