import { describe, expect, it } from 'vitest';
import { editorReducer, initialEditor, type EditorAction, type EditorState } from './editor';

const run = (actions: EditorAction[], from: EditorState = initialEditor()) => actions.reduce(editorReducer, from);
const spans = (s: EditorState) => s.clips.map((c) => [c.start, c.end, c.name]);

describe('marking', () => {
  it('the O key refuses a clip under 0.05 s, while M makes one of any length', () => {
    const tooShort = run([
      { type: 'markIn', at: 10 },
      { type: 'markOut', at: 10.03 },
    ]);
    expect(tooShort.toast?.text).toBe('Move the playhead past the IN point');
    expect(tooShort.clips).toEqual([]);
    const m = run([{ type: 'markOut', at: 10.03 }], run([{ type: 'markIn', at: 10 }]));
    expect(run([{ type: 'markToggle', at: 10.03 }], { ...m, toast: null }).clips).toHaveLength(1);
    const twice = run([
      { type: 'markToggle', at: 7 },
      { type: 'markToggle', at: 7 },
    ]);
    expect(spans(twice)).toEqual([[7, 7, 'Clip 1']]);
    expect(run([{ type: 'markOut', at: 3 }]).toast?.text).toBe('Press I to mark the start first');
  });

  it('I at 20 and O at 12 make the clip 12–20, sorted among the others', () => {
    const s = run([
      { type: 'markIn', at: 30 },
      { type: 'markOut', at: 40 },
      { type: 'markIn', at: 20 },
      { type: 'markOut', at: 12 },
    ]);
    expect(spans(s)).toEqual([
      [12, 20, 'Clip 2'],
      [30, 40, 'Clip 1'],
    ]);
    expect([s.inMark, s.outMark, s.toast?.text]).toEqual([null, null, 'Clip created']);
  });

  it('the Mark button makes 12–20 from 20 and 12, keeps both marks, and its next press starts a new In', () => {
    const s = run([
      { type: 'markButton', at: 20 },
      { type: 'markButton', at: 12 },
    ]);
    expect(spans(s)).toEqual([[12, 20, 'Clip 1']]);
    expect([s.inMark, s.outMark]).toEqual([20, 12]);
    const next = editorReducer(s, { type: 'markButton', at: 50 });
    expect([next.inMark, next.outMark]).toEqual([50, null]);
    expect(next.history.past).toHaveLength(3);
    const undone = editorReducer(s, { type: 'undo' });
    expect([undone.inMark, undone.outMark, undone.clips]).toEqual([20, null, []]);
  });
});

describe('editing', () => {
  const two = run([
    { type: 'markIn', at: 5 },
    { type: 'markOut', at: 10 },
    { type: 'markIn', at: 20 },
    { type: 'markOut', at: 30 },
  ]);
  const [first, second] = two.clips;

  it('moving a point past the other swaps them and sorts again', () => {
    const s = run(
      [
        { type: 'startEdit', target: { clipId: second.id, field: 'out' } },
        { type: 'applyEdit', at: 2, announce: true },
      ],
      two,
    );
    expect(s.clips.map((c) => [c.id, c.start, c.end])).toEqual([
      [second.id, 2, 20],
      [first.id, 5, 10],
    ]);
    const pastOut = run(
      [
        { type: 'startEdit', target: { clipId: first.id, field: 'in' } },
        { type: 'applyEdit', at: 12, announce: false },
      ],
      two,
    );
    expect(pastOut.clips[0]).toMatchObject({ id: first.id, start: 10, end: 12 });
    expect([s.editTarget, s.toast?.text]).toEqual([null, 'Edit applied']);
    expect(editorReducer(s, { type: 'undo' }).clips).toEqual(two.clips);
  });

  it('Enter without a video ends the edit without a change; Apply and Cancel say nothing', () => {
    const editing = editorReducer(two, { type: 'startEdit', target: { clipId: first.id, field: 'out' } });
    const blind = editorReducer(editing, { type: 'applyEdit', at: null, announce: true });
    expect([blind.clips, blind.editTarget, blind.toast?.text]).toEqual([two.clips, null, 'Edit applied']);
    expect(blind.history).toBe(two.history);
    expect(editorReducer(editing, { type: 'applyEdit', at: 12, announce: false }).toast).toBe(two.toast);
    expect(editorReducer(editing, { type: 'cancelEdit', announce: true }).toast?.text).toBe('Edit cancelled');
    expect(editorReducer(editing, { type: 'markButton', at: 1 })).toBe(editing);
  });

  it('renames to the trimmed text, or "Clip" for spaces; names count the clips present', () => {
    let s = run(
      [
        { type: 'pendingName', id: first.id, text: '   ' },
        { type: 'commitName', id: first.id },
        { type: 'pendingName', id: second.id, text: '  Goal  ' },
        { type: 'commitName', id: second.id },
      ],
      two,
    );
    expect(s.clips.map((c) => c.name)).toEqual(['Clip', 'Goal']);
    expect([s.pendingNames, s.toast?.text]).toEqual([{}, 'Rename clip']);
    expect(editorReducer(s, { type: 'commitName', id: first.id })).toBe(s);
    s = run([{ type: 'select', id: first.id, additive: false }, { type: 'deleteSelected' }], s);
    expect(s.toast?.text).toBe('Delete clip');
    s = run(
      [
        { type: 'markIn', at: 50 },
        { type: 'markOut', at: 60 },
      ],
      s,
    );
    expect(s.clips.map((c) => c.name)).toEqual(['Goal', 'Clip 2']);
  });

  it('deletes the selection; undo brings it back and clears the selection', () => {
    const selected = run(
      [
        { type: 'toggleSelect', id: first.id, checked: true },
        { type: 'select', id: second.id, additive: true },
      ],
      two,
    );
    const gone = editorReducer(selected, { type: 'deleteSelected' });
    expect([gone.clips, gone.selection, gone.toast?.text]).toEqual([[], [], 'Delete clips']);
    const back = editorReducer(gone, { type: 'undo' });
    expect([back.clips, back.selection, back.toast?.text]).toEqual([two.clips, [], 'Undo']);
    const again = editorReducer(back, { type: 'redo' });
    expect([again.clips, again.toast?.text]).toEqual([[], 'Redo']);
  });

  it('a record with another id leaves nothing to undo', () => {
    const fresh = editorReducer(two, { type: 'newRecord' });
    expect([fresh.clips, fresh.history]).toEqual([[], { past: [], future: [] }]);
    expect(editorReducer(fresh, { type: 'undo' }).clips).toEqual([]);
    const loading = editorReducer(two, { type: 'clearSource' });
    expect([loading.clips, loading.inMark, loading.history]).toEqual([[], null, two.history]);
  });
});
