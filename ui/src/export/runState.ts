// One export run as the interface follows it: the clips, their states and percents, what was exported and what
// failed. Pure: the store (exportRun) feeds it the agent's events and acts on what it says.

import type { Clip, ClipExportState, ClipExportStatus } from '../types';
import { displayName, problemText, type ClipFailure } from './format';
import { fullVideoNote } from './fullVideoNote';

export interface FullVideoProgress {
  phase: string;
  percent: number;
}

export interface ExportRun {
  running: boolean;
  id: string | null;
  /** In request order; a clip's index in events is its place here. */
  clips: Clip[];
  names: string[];
  states: ClipExportState[];
  fullVideo: FullVideoProgress | null;
  exported: number;
  /** The export folder as the events report it; empty until one does. */
  folder: string;
  /** Clip index to reason. */
  failures: ReadonlyMap<number, ClipFailure>;
  /** Stays after a reset, until the next run. */
  context: string;
  totalSeconds: number;
  local: boolean;
  /** Why the whole video asked for was not saved; "" otherwise. */
  fullVideoNote: string;
}

export const IDLE_RUN: ExportRun = {
  running: false,
  id: null,
  clips: [],
  names: [],
  states: [],
  fullVideo: null,
  exported: 0,
  folder: '',
  failures: new Map(),
  context: '',
  totalSeconds: 0,
  local: false,
  fullVideoNote: '',
};

export const EXPORT_EVENTS = [
  'export-progress',
  'export-clip-done',
  'export-clip-failed',
  'export-clip-cancelled',
  'export-all-done',
  'export-error',
] as const;
export type ExportEventName = (typeof EXPORT_EVENTS)[number];

export type RunAction =
  | { type: 'start'; id: string; clips: Clip[]; local: boolean; context: string }
  | { type: 'event'; name: ExportEventName; payload: unknown }
  | { type: 'cancel'; clipIndex: number | null }
  | { type: 'reset' };

const TERMINAL: ReadonlySet<ClipExportStatus> = new Set(['done', 'failed', 'cancelled']);
export const isTerminal = (state: ClipExportStatus) => TERMINAL.has(state);
/** Neither finished nor already asked to stop: the clips a cancel still applies to. */
export const isCancellable = (state: ClipExportStatus) => !isTerminal(state) && state !== 'cancelling';

type Payload = Record<string, unknown>;
const asPayload = (value: unknown): Payload =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Payload) : {};
const clampPercent = (value: number) => Math.min(100, Math.max(0, value));
const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** Events of another run are dropped; an event without an identifier counts for the current run. */
export function belongsToRun(run: ExportRun, payload: unknown): boolean {
  const id = asPayload(payload).client_export_id;
  if (typeof id !== 'string' || id === '' || run.id === null) return true;
  return id === run.id;
}

/** The clip an event names, when it names one of this run. */
function clipIndexOf(run: ExportRun, payload: Payload): number | null {
  const index = payload.clipIndex;
  if (!isNumber(index) || !Number.isInteger(index) || index < 0 || index >= run.clips.length) return null;
  return index;
}

function withState(run: ExportRun, index: number, next: ClipExportState): ExportRun {
  const states = run.states.slice();
  states[index] = next;
  return { ...run, states };
}

function progress(run: ExportRun, payload: Payload): ExportRun {
  if (!run.running) return run;
  let next = run;
  const phase = payload.phase;
  if (typeof phase === 'string' && phase.startsWith('quality_') && isNumber(payload.globalPercent)) {
    next = { ...next, fullVideo: { phase, percent: clampPercent(payload.globalPercent) } };
  }
  const index = clipIndexOf(next, payload);
  if (index === null) return next;
  const current = next.states[index];
  if (!isCancellable(current.state)) return next;
  const percent = isNumber(payload.clipPercent) ? clampPercent(payload.clipPercent) : 0;
  const state: ClipExportStatus = phase === 'encoding' ? 'encoding' : phase === 'finishing' ? 'finishing' : 'running';
  // A clip's percent never goes down: phases report on scales of their own.
  const own = current.state === 'waiting' ? 0 : current.percent;
  return withState(next, index, { state, percent: Math.max(own, percent) });
}

function clipDone(run: ExportRun, payload: Payload): ExportRun {
  const index = clipIndexOf(run, payload);
  if (index === null) return run;
  const folder = typeof payload.export_dir === 'string' ? payload.export_dir : run.folder;
  // A repeated event for the same clip must not count the file twice.
  if (run.states[index].state === 'done') return { ...run, folder };
  return withState({ ...run, folder, exported: run.exported + 1 }, index, { state: 'done', percent: 100 });
}

function clipFailed(run: ExportRun, payload: Payload): ExportRun {
  const index = clipIndexOf(run, payload);
  if (index === null) return run;
  const failures = new Map(run.failures);
  const reason = typeof payload.reason === 'string' && payload.reason !== '' ? payload.reason : 'failed';
  // The system's reason (a read-only or full folder, a tool that could not start) comes as details the user can act
  // on; it may name folders, so it stays apart from the code that analytics and the explanations read.
  const details = typeof payload.details === 'string' && payload.details !== '' ? payload.details : undefined;
  failures.set(index, details === undefined ? { reason } : { reason, details });
  return withState({ ...run, failures }, index, { ...run.states[index], state: 'failed' });
}

function clipCancelled(run: ExportRun, payload: Payload): ExportRun {
  const index = clipIndexOf(run, payload);
  if (index === null) return run;
  return withState(run, index, { ...run.states[index], state: 'cancelled' });
}

export function runReducer(run: ExportRun, action: RunAction): ExportRun {
  switch (action.type) {
    case 'start':
      return {
        ...IDLE_RUN,
        running: true,
        id: action.id,
        clips: action.clips,
        names: action.clips.map(displayName),
        states: action.clips.map(() => ({ state: 'waiting', percent: 0 })),
        totalSeconds: action.clips.reduce((sum, c) => sum + Math.max(0, c.end - c.start), 0),
        local: action.local,
        context: action.context,
        failures: new Map(),
      };
    case 'event': {
      if (!belongsToRun(run, action.payload)) return run;
      const payload = asPayload(action.payload);
      switch (action.name) {
        case 'export-progress':
          return progress(run, payload);
        case 'export-clip-done':
          return clipDone(run, payload);
        case 'export-clip-failed':
          return clipFailed(run, payload);
        case 'export-clip-cancelled':
          return clipCancelled(run, payload);
        case 'export-all-done':
          if (!run.running || typeof payload.export_dir !== 'string') return run;
          return { ...run, folder: payload.export_dir, fullVideoNote: fullVideoNote(payload) };
        case 'export-error':
          return run;
      }
      return run;
    }
    case 'cancel': {
      const states = run.states.map((s, i) =>
        (action.clipIndex === null || action.clipIndex === i) && !isTerminal(s.state)
          ? { ...s, state: 'cancelling' as const }
          : s,
      );
      return { ...run, states };
    }
    case 'reset':
      return { ...IDLE_RUN, context: run.context };
  }
}

export interface FailedClip {
  index: number;
  clip: Clip;
  name: string;
  reason: string;
  details?: string;
}

export interface FinishOutcome {
  exported: number;
  folder: string;
  clipCount: number;
  failureCount: number;
  /** Every clip was cancelled (at least one clip). */
  allCancelled: boolean;
  /** The problem text when something failed, else "". */
  context: string;
  failed: FailedClip[];
  totalSeconds: number;
  fullVideoNote: string;
}

/**
 * What a run amounts to when it ends. A clip still "cancelling" counts as cancelled: the agent may end the export
 * (or answer that it no longer runs) before each clip's cancellation event arrives, and a cancelled run is not a
 * failed one. A clip that never reached an end counts as failed.
 */
export function finishOutcome(run: ExportRun): FinishOutcome {
  // A clip the job skipped without an event (a local clip whose end is not after its start) was not exported
  // either: it counts as failed, so the user sees it in the summary and can retry it.
  const failures = new Map(run.failures);
  run.states.forEach((s, index) => {
    if (!isTerminal(s.state) && s.state !== 'cancelling' && !failures.has(index))
      failures.set(index, { reason: 'failed' });
  });
  const failureCount = failures.size;
  const allCancelled =
    run.states.length > 0 && run.states.every((s) => s.state === 'cancelled' || s.state === 'cancelling');
  const context =
    failureCount > 0
      ? problemText(
          run.exported > 0 ? 'some clips failed' : 'all clips failed',
          run.context,
          run.clips.length,
          run.exported,
          failures,
        )
      : '';
  const failed = [...failures]
    .filter(([index]) => index >= 0 && index < run.clips.length)
    .sort((a, b) => a[0] - b[0])
    .map(([index, failure]) => ({ index, clip: run.clips[index], name: run.names[index], ...failure }));
  return {
    exported: run.exported,
    folder: run.folder,
    clipCount: run.clips.length,
    failureCount,
    allCancelled,
    context,
    failed,
    totalSeconds: run.totalSeconds,
    fullVideoNote: run.fullVideoNote,
  };
}
