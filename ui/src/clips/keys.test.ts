import { describe, expect, it } from 'vitest';
import { controlOwnsKey, decideKey, isTypingTarget, type KeyInput } from './keys';

const key = (k: string, over: Partial<KeyInput> = {}): KeyInput => ({
  key: k,
  code: k === ' ' ? 'Space' : `Key${k.toUpperCase()}`,
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  typing: false,
  ownedByControl: false,
  editing: false,
  hasVideo: true,
  ...over,
});

describe('key handler order', () => {
  it.each<[string, KeyInput, string | null]>([
    ['⌘Z undoes', key('z', { metaKey: true }), 'undo'],
    ['Ctrl+Shift+Z redoes', key('Z', { ctrlKey: true, shiftKey: true }), 'redo'],
    ['⌘Y redoes', key('y', { metaKey: true }), 'redo'],
    ['⌘Z in a name field is left to the field', key('z', { metaKey: true, typing: true }), null],
    [
      '⌘Z works during an edit and without a video',
      key('z', { metaKey: true, editing: true, hasVideo: false }),
      'undo',
    ],
    ['Escape cancels an edit even in a name field', key('Escape', { editing: true, typing: true }), 'cancelEdit'],
    ['Enter applies an edit even in a name field', key('Enter', { editing: true, typing: true }), 'applyEdit'],
    ['Enter applies an edit without a video', key('Enter', { editing: true, hasVideo: false }), 'applyEdit'],
    ['Enter outside an edit does nothing', key('Enter'), null],
    ['letters while typing are text', key('i', { typing: true }), null],
    ['no video: no marks', key('i', { hasVideo: false }), null],
    ['Space by its code, with modifiers', { ...key('x', { shiftKey: true }), code: 'Space' }, 'togglePlay'],
    ['Space during an edit', key(' ', { editing: true }), 'togglePlay'],
    ['I marks In', key('i'), 'markIn'],
    ['Shift+I marks In', key('I', { shiftKey: true }), 'markIn'],
    ['⌘I does nothing', key('i', { metaKey: true }), null],
    ['Alt+I does nothing', key('i', { altKey: true }), null],
    ['O marks Out', key('o'), 'markOut'],
    ['E opens the export', key('e'), 'openExport'],
    ['M with ⌘ acts like M', key('m', { metaKey: true }), 'markToggle'],
    ['marks wait while editing', key('i', { editing: true }), null],
  ])('%s', (_name, input, kind) => {
    expect(decideKey(input)?.kind ?? null).toBe(kind);
  });

  it.each([
    [{}, -5],
    [{ metaKey: true }, -1 / 30],
    [{ ctrlKey: true }, -1 / 30],
  ])('the left arrow steps %j by %s', (mods, seconds) => {
    expect(decideKey(key('ArrowLeft', mods))).toEqual({ kind: 'step', seconds });
    expect(decideKey(key('ArrowRight', mods))).toEqual({ kind: 'step', seconds: -seconds });
  });

  it('counts text inputs and text areas as typing, not checkboxes', () => {
    const text = document.createElement('input');
    const box = Object.assign(document.createElement('input'), { type: 'checkbox' });
    expect([text, document.createElement('textarea'), box, document.body].map(isTypingTarget)).toEqual([
      true,
      true,
      false,
      false,
    ]);
  });
});

describe('keys on a focused control', () => {
  const focused = (html: string) => {
    document.body.innerHTML = html;
    const el = document.body.firstElementChild as HTMLElement;
    el.focus();
    return el;
  };
  const SELECT = '<select><option>a</option><option>b</option></select>';

  it.each<[string, string, boolean]>([
    ['<input type="checkbox">', ' ', true],
    ['<input type="checkbox">', 'ArrowRight', false],
    ['<button>b</button>', ' ', true],
    ['<button>b</button>', 'Enter', true],
    ['<button>b</button>', 'ArrowLeft', false],
    ['<button data-editor-enter>b</button>', 'Enter', false],
    ['<button data-editor-enter>b</button>', ' ', true],
    [SELECT, 'ArrowDown', true],
    [SELECT, 'ArrowRight', true],
    [SELECT, ' ', true],
    ['<input type="range">', 'ArrowLeft', true],
    ['<input type="radio">', 'ArrowRight', true],
    ['<button role="radio">r</button>', 'ArrowLeft', true],
    ['<a href="#x">link</a>', 'Enter', true],
    ['<div tabindex="0">x</div>', ' ', false],
    ['<button>b</button>', 'i', false],
  ])('%s takes %j itself: %s', (html, key, owned) => {
    expect(controlOwnsKey(focused(html), key)).toBe(owned);
  });

  it('a control without the focus takes no key', () => {
    document.body.innerHTML = '<input type="checkbox"><button>b</button>';
    document.querySelector('button')!.focus();
    expect(controlOwnsKey(document.querySelector('input'), ' ')).toBe(false);
  });

  it("a key the control takes is not the editor's, while undo and the letters stay shortcuts", () => {
    expect(decideKey(key(' ', { ownedByControl: true }))).toBeNull();
    expect(decideKey(key('ArrowRight', { ownedByControl: true }))).toBeNull();
    expect(decideKey(key('Enter', { ownedByControl: true, editing: true }))).toBeNull();
    expect(decideKey(key('z', { ctrlKey: true, ownedByControl: true }))?.kind).toBe('undo');
  });
});
