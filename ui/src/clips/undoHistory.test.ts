import { describe, expect, it } from 'vitest';
import type { UndoSnapshot } from '../types';
import { emptyHistory, pushSnapshot, redo, undo } from './undoHistory';

const snap = (n: number): UndoSnapshot => ({
  clips: [{ id: `c${n}`, start: n, end: n + 1, name: `Clip ${n}` }],
  inMark: n,
  outMark: null,
});

describe('UndoHistory', () => {
  it('keeps the last 20 of 21 snapshots', () => {
    let history = emptyHistory();
    for (let n = 1; n <= 21; n++) history = pushSnapshot(history, snap(n));
    expect(history.past).toHaveLength(20);
    expect(history.past[0]).toEqual(snap(2));
    let present = snap(22);
    let undone = 0;
    for (let step = undo(history, present); step; step = undo(history, present)) {
      ({ history } = step);
      present = step.restore;
      undone++;
    }
    expect(undone).toBe(20);
    expect(present).toEqual(snap(2));
  });

  it('undo then redo restores the present; a new action empties the redo list', () => {
    const history = pushSnapshot(pushSnapshot(emptyHistory(), snap(1)), snap(2));
    const back = undo(history, snap(3))!;
    expect(back.restore).toEqual(snap(2));
    expect(back.history.future).toEqual([snap(3)]);
    const forward = redo(back.history, back.restore)!;
    expect(forward.restore).toEqual(snap(3));
    expect(forward.history).toEqual(history);
    expect(pushSnapshot(back.history, snap(9)).future).toEqual([]);
    expect(undo(emptyHistory(), snap(1))).toBeNull();
    expect(redo(history, snap(1))).toBeNull();
  });
});
