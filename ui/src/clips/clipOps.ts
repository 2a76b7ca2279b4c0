// Operations on the clip list. The stored list is kept sorted by start after every change that adds a clip or moves
// a point; renaming and deleting keep the order.

import { randomId } from '../lib/uuid';
import type { Clip, EditTarget } from '../types';

export const sortByStart = (clips: Clip[]): Clip[] => [...clips].sort((a, b) => a.start - b.start);

/** A clip between two times in either order, named after the clips already present. */
export function addClip(clips: Clip[], a: number, b: number, makeId: () => string = randomId): Clip[] {
  const clip: Clip = { id: makeId(), start: Math.min(a, b), end: Math.max(a, b), name: `Clip ${clips.length + 1}` };
  return sortByStart([...clips, clip]);
}

/** Moves the target's point to a time; a start that passes the end (or the reverse) swaps the two. */
export function movePoint(clips: Clip[], target: NonNullable<EditTarget>, time: number): Clip[] {
  const moved = clips.map((clip) => {
    if (clip.id !== target.clipId) return clip;
    const next = target.field === 'in' ? { ...clip, start: time } : { ...clip, end: time };
    return next.end < next.start ? { ...next, start: next.end, end: next.start } : next;
  });
  return sortByStart(moved);
}

export function renameClip(clips: Clip[], id: string, pending: string): Clip[] {
  const name = pending.trim() || 'Clip';
  return clips.map((clip) => (clip.id === id ? { ...clip, name } : clip));
}

export function removeClips(clips: Clip[], ids: readonly string[]): Clip[] {
  const gone = new Set(ids);
  return clips.filter((clip) => !gone.has(clip.id));
}
