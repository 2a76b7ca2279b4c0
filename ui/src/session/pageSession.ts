// What the page keeps of the user's work for a reload of the window's page (the shell reloads it when its web
// process ends, with "?recovered=<why>"): the source and its clips, in the view's session storage, which outlives
// the page's process.

import type { Clip } from '../types';

export const SESSION_KEY = 'morvane-page-session';
export const RECOVERED_PARAM = 'recovered';
export const EXPORTING_PARAM = 'exporting';
const REASONS = ['crashed', 'memory', 'ended'];

export interface PageSession {
  /** The page address of the source, or null for a local file. */
  address: string | null;
  /** The local file's path, or null for a page address. */
  localPath: string | null;
  clips: Clip[];
}

const isClip = (v: unknown): v is Clip => {
  if (typeof v !== 'object' || v === null) return false;
  const c = v as Record<string, unknown>;
  return (
    typeof c.id === 'string' &&
    typeof c.name === 'string' &&
    typeof c.start === 'number' &&
    typeof c.end === 'number' &&
    Number.isFinite(c.start) &&
    Number.isFinite(c.end)
  );
};

export function saveSession(session: PageSession | null, storage: Storage | undefined = globalThis.sessionStorage) {
  try {
    if (session) storage?.setItem(SESSION_KEY, JSON.stringify(session));
    else storage?.removeItem(SESSION_KEY);
  } catch {
    // Storage full or refused: a later reload has nothing to restore, as before.
  }
}

/** The kept session, or null when there is none or it is not one the page wrote. */
export function readSession(storage: Storage | undefined = globalThis.sessionStorage): PageSession | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(storage?.getItem(SESSION_KEY) ?? 'null');
  } catch {
    return null;
  }
  if (typeof parsed !== 'object' || parsed === null) return null;
  const p = parsed as Record<string, unknown>;
  const address = typeof p.address === 'string' && p.address !== '' ? p.address : null;
  const localPath = typeof p.localPath === 'string' && p.localPath !== '' ? p.localPath : null;
  if (!address && !localPath) return null;
  const clips = Array.isArray(p.clips) ? p.clips.filter(isClip) : [];
  return { address: localPath ? null : address, localPath, clips };
}

export interface Recovery {
  /** Why the page's process ended: "crashed", "memory" or "ended". */
  reason: string;
  /** Whether the agent was still exporting when the page came back. */
  exporting: boolean;
}

/**
 * Why the shell reloaded the page, or null for an ordinary start. The marks leave the address at once, so that a
 * later reload by hand is not taken for another recovery.
 */
export function takeRecovery(location: Location = window.location, history: History = window.history): Recovery | null {
  const params = new URLSearchParams(location.search);
  const reason = params.get(RECOVERED_PARAM);
  if (reason === null) return null;
  const exporting = params.get(EXPORTING_PARAM) === '1';
  params.delete(RECOVERED_PARAM);
  params.delete(EXPORTING_PARAM);
  const rest = params.toString();
  history.replaceState(history.state, '', `${location.pathname}${rest ? `?${rest}` : ''}${location.hash}`);
  return { reason: REASONS.includes(reason) ? reason : 'ended', exporting };
}

/** What the notice says after a recovery: what happened, what came back, and an export that runs on. */
export function recoveredText({ reason, exporting }: Recovery, restored: { source: boolean; clips: number } | null) {
  const why = reason === 'memory' ? 'ran out of memory' : reason === 'crashed' ? 'crashed' : 'stopped';
  const parts = [`Morvane's window ${why} and was reloaded.`];
  if (restored?.source) {
    parts.push(
      restored.clips === 0
        ? 'Your video is back.'
        : `Your video and ${restored.clips === 1 ? '1 clip are' : `${restored.clips} clips are`} back.`,
    );
  }
  if (exporting) parts.push('Your export is still running: its clips are saved to your folder as they finish.');
  return parts.join(' ');
}
