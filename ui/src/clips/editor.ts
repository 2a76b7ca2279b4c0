// The editor's state and every change to it: clips, marks, selection, pending names, the edit target, the undo
// history and the toast. Pure, so each rule is testable without a page; times come in with the action.

import type { Clip, EditTarget, UndoHistory, UndoSnapshot } from '../types';
import { addClip, movePoint, removeClips, renameClip } from './clipOps';
import { emptyHistory, pushSnapshot, redo, undo } from './undoHistory';

/** Shorter than this, the O key refuses to make a clip. */
export const MIN_CLIP_SECONDS = 0.05;

export const TOASTS = {
  markIn: 'Mark IN',
  needIn: 'Press I to mark the start first',
  tooShort: 'Move the playhead past the IN point',
  created: 'Clip created',
  editCancelled: 'Edit cancelled',
  editApplied: 'Edit applied',
  undo: 'Undo',
  redo: 'Redo',
  rename: 'Rename clip',
  deleteOne: 'Delete clip',
  deleteMany: 'Delete clips',
} as const;

export interface Toast {
  text: string;
  /** Grows with every toast, so a repeated text still restarts its timer. */
  serial: number;
}

export interface EditorState {
  clips: Clip[];
  inMark: number | null;
  outMark: number | null;
  selection: string[];
  pendingNames: Record<string, string>;
  editTarget: EditTarget;
  history: UndoHistory;
  toast: Toast | null;
}

export type EditorAction =
  | { type: 'markIn'; at: number }
  | { type: 'markOut'; at: number }
  | { type: 'markToggle'; at: number }
  | { type: 'markButton'; at: number }
  | { type: 'startEdit'; target: NonNullable<EditTarget> }
  | { type: 'applyEdit'; at: number | null; announce: boolean }
  | { type: 'cancelEdit'; announce: boolean }
  | { type: 'undo' }
  | { type: 'redo' }
  | { type: 'select'; id: string; additive: boolean }
  | { type: 'toggleSelect'; id: string; checked: boolean }
  | { type: 'pendingName'; id: string; text: string }
  | { type: 'commitName'; id: string }
  | { type: 'deleteSelected' }
  /** A record with another id: nothing of the old source may come back, not even through Undo. */
  | { type: 'newRecord' }
  /** A page address starts loading. */
  | { type: 'clearSource' }
  | { type: 'restore'; clips: Clip[] }
  | { type: 'clearToast'; serial: number };

export const initialEditor = (): EditorState => ({
  clips: [],
  inMark: null,
  outMark: null,
  selection: [],
  pendingNames: {},
  editTarget: null,
  history: emptyHistory(),
  toast: null,
});

export const pendingIn = (s: Pick<EditorState, 'inMark' | 'outMark'>): number | null =>
  s.outMark === null ? s.inMark : null;

const present = (s: EditorState): UndoSnapshot => ({ clips: s.clips, inMark: s.inMark, outMark: s.outMark });
const snapshot = (s: EditorState): EditorState => ({ ...s, history: pushSnapshot(s.history, present(s)) });
const toast = (s: EditorState, text: string): EditorState => ({
  ...s,
  toast: { text, serial: (s.toast?.serial ?? 0) + 1 },
});
/** Every change of the list ends selection and editing. */
const withClips = (s: EditorState, clips: Clip[]): EditorState => ({ ...s, clips, selection: [], editTarget: null });

function restore(s: EditorState, step: { history: UndoHistory; restore: UndoSnapshot } | null, text: string) {
  if (!step) return s;
  const { clips, inMark, outMark } = step.restore;
  return toast({ ...withClips(s, clips), inMark, outMark, history: step.history }, text);
}

function markInAt(s: EditorState, at: number): EditorState {
  return toast({ ...snapshot(s), inMark: at, outMark: null }, TOASTS.markIn);
}

function clipFromPending(s: EditorState, from: number, at: number): EditorState {
  const before = snapshot(s);
  return toast({ ...withClips(before, addClip(s.clips, from, at)), inMark: null, outMark: null }, TOASTS.created);
}

export function editorReducer(s: EditorState, a: EditorAction): EditorState {
  switch (a.type) {
    case 'markIn':
      return markInAt(s, a.at);
    case 'markOut': {
      const from = pendingIn(s);
      if (from === null) return toast(s, TOASTS.needIn);
      if (Math.abs(a.at - from) < MIN_CLIP_SECONDS) return toast(s, TOASTS.tooShort);
      return clipFromPending(s, from, a.at);
    }
    case 'markToggle': {
      const from = pendingIn(s);
      return from === null ? markInAt(s, a.at) : clipFromPending(s, from, a.at);
    }
    case 'markButton': {
      if (s.editTarget) return s;
      if (s.inMark === null && s.outMark === null) return { ...snapshot(s), inMark: a.at };
      if (s.inMark !== null && s.outMark === null) {
        // Both marks stay set, so the marked range stays drawn until the next press.
        const before = snapshot(s);
        return { ...withClips(before, addClip(s.clips, s.inMark, a.at)), outMark: a.at };
      }
      return { ...snapshot(s), inMark: a.at, outMark: null };
    }
    case 'startEdit':
      return { ...s, editTarget: a.target };
    case 'applyEdit': {
      if (!s.editTarget) return s;
      let next = s;
      if (a.at !== null) next = withClips(snapshot(s), movePoint(s.clips, s.editTarget, a.at));
      next = { ...next, editTarget: null };
      return a.announce ? toast(next, TOASTS.editApplied) : next;
    }
    case 'cancelEdit': {
      if (!s.editTarget) return s;
      const next = { ...s, editTarget: null };
      return a.announce ? toast(next, TOASTS.editCancelled) : next;
    }
    case 'undo':
      return restore(s, undo(s.history, present(s)), TOASTS.undo);
    case 'redo':
      return restore(s, redo(s.history, present(s)), TOASTS.redo);
    case 'select': {
      if (!a.additive) return { ...s, selection: [a.id] };
      const has = s.selection.includes(a.id);
      return { ...s, selection: has ? s.selection.filter((id) => id !== a.id) : [...s.selection, a.id] };
    }
    case 'toggleSelect': {
      const rest = s.selection.filter((id) => id !== a.id);
      return { ...s, selection: a.checked ? [...rest, a.id] : rest };
    }
    case 'pendingName':
      return { ...s, pendingNames: { ...s.pendingNames, [a.id]: a.text } };
    case 'commitName': {
      if (!(a.id in s.pendingNames)) return s;
      const { [a.id]: text, ...pendingNames } = s.pendingNames;
      const before = snapshot(s);
      return toast({ ...withClips(before, renameClip(s.clips, a.id, text)), pendingNames }, TOASTS.rename);
    }
    case 'deleteSelected': {
      if (s.selection.length === 0) return s;
      const text = s.selection.length > 1 ? TOASTS.deleteMany : TOASTS.deleteOne;
      return toast(withClips(snapshot(s), removeClips(s.clips, s.selection)), text);
    }
    case 'newRecord':
      return { ...initialEditor(), toast: s.toast };
    case 'restore':
      return { ...initialEditor(), clips: a.clips, toast: s.toast };
    case 'clearSource':
      return { ...s, clips: [], inMark: null, outMark: null, selection: [], editTarget: null };
    case 'clearToast':
      return s.toast?.serial === a.serial ? { ...s, toast: null } : s;
  }
}
