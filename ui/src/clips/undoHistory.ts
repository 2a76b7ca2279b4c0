// Undo history of clips and marks: a bounded past (oldest first) and a future for redo (next first). Pure: every
// operation answers a new history and never changes its input.

import type { UndoHistory, UndoSnapshot } from '../types';

export const UNDO_LIMIT = 20;

export const emptyHistory = (): UndoHistory => ({ past: [], future: [] });

/** Records the state as it was before an action; a new action makes the redo list meaningless. */
export function pushSnapshot(history: UndoHistory, before: UndoSnapshot): UndoHistory {
  const past = [...history.past, before];
  return { past: past.length > UNDO_LIMIT ? past.slice(past.length - UNDO_LIMIT) : past, future: [] };
}

/** The state to restore and the history after it, or null when there is nothing to undo. */
export function undo(
  history: UndoHistory,
  present: UndoSnapshot,
): { history: UndoHistory; restore: UndoSnapshot } | null {
  if (history.past.length === 0) return null;
  const restore = history.past[history.past.length - 1];
  return { history: { past: history.past.slice(0, -1), future: [present, ...history.future] }, restore };
}

export function redo(
  history: UndoHistory,
  present: UndoSnapshot,
): { history: UndoHistory; restore: UndoSnapshot } | null {
  if (history.future.length === 0) return null;
  const [restore, ...future] = history.future;
  return { history: { past: [...history.past, present], future }, restore };
}
