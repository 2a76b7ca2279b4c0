// The interface's side of self-update: the check, the notice's visibility and the installation through the shell,
// which reports "update-progress" while it downloads and restarts the program when it is done.

import { errorText, type NativeBridge, type UpdateInfo } from '../bridge/bridge';
import { COMMANDS } from '../bridge/commands';

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'latest' | 'downloading' | 'error';

export interface UpdateProgress {
  phase: string;
  received: number;
  total: number;
}

export interface UpdateState {
  status: UpdateStatus;
  info: UpdateInfo | null;
  /** What the check answered; installation needs one. */
  pending: UpdateInfo | null;
  visible: boolean;
  progress: UpdateProgress | null;
  /** Why the last check failed, until the next one. */
  checkError: string | null;
}

export const LATEST_MS = 3_000;
export const CHECK_ERROR_MS = 5_000;
export const UPDATE_PROGRESS_EVENT = 'update-progress';

export const INITIAL_UPDATE_STATE: UpdateState = {
  status: 'idle',
  info: null,
  pending: null,
  visible: false,
  progress: null,
  checkError: null,
};

export interface Updater {
  getState(): UpdateState;
  subscribe(listener: () => void): () => void;
  check(): Promise<void>;
  install(): Promise<void>;
  hide(): void;
  dispose(): void;
}

export function parseProgress(payload: unknown): UpdateProgress | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as Record<string, unknown>;
  const number = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : 0);
  return { phase: typeof p.phase === 'string' ? p.phase : '', received: number(p.received), total: number(p.total) };
}

/** The notice's bar width and text; null when the length is unknown. Bytes beyond the announced length read 100%. */
export function progressPercent(progress: UpdateProgress | null): { width: number; text: string } | null {
  if (!progress || progress.total === 0) return null;
  const ratio = (progress.received / progress.total) * 100;
  return { width: Math.min(100, ratio), text: `${Math.min(100, Math.floor(ratio))}%` };
}

export function createUpdater(bridge: NativeBridge): Updater {
  let state = INITIAL_UPDATE_STATE;
  const listeners = new Set<() => void>();
  let idleTimer: ReturnType<typeof setTimeout> | undefined;

  const set = (patch: Partial<UpdateState>) => {
    state = { ...state, ...patch };
    // An update that is available shows the notice.
    if (patch.status === 'available' && state.info?.version) state = { ...state, visible: true };
    for (const listener of [...listeners]) listener();
  };

  const backToIdleLater = (from: UpdateStatus, ms: number) => {
    clearTimeout(idleTimer);
    idleTimer = setTimeout(() => {
      if (state.status === from) set({ status: 'idle' });
    }, ms);
  };

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    async check() {
      clearTimeout(idleTimer);
      set({ status: 'checking', info: null, pending: null, checkError: null });
      try {
        const update = await bridge.checkUpdate();
        if (update) {
          set({ pending: update, info: { version: update.version, notes: update.notes ?? null }, status: 'available' });
        } else {
          set({ status: 'latest' });
          backToIdleLater('latest', LATEST_MS);
        }
      } catch (err) {
        console.error('Update check failed:', err);
        set({ status: 'error', checkError: errorText(err).trim() || 'unknown error' });
        backToIdleLater('error', CHECK_ERROR_MS);
      }
    },
    async install() {
      if (!state.pending) return;
      clearTimeout(idleTimer);
      set({ status: 'downloading', progress: null, visible: true });
      const off = bridge.listen(UPDATE_PROGRESS_EVENT, (payload) => {
        const progress = parseProgress(payload);
        if (progress) set({ progress });
      });
      try {
        await bridge.invoke(COMMANDS.installUpdate);
      } catch (err) {
        console.error('Update install failed:', err);
        set({ status: 'error', progress: null });
      } finally {
        off();
      }
    },
    hide: () => set({ visible: false }),
    dispose() {
      clearTimeout(idleTimer);
      listeners.clear();
    },
  };
}
