// What one key press means to the editor, decided in a fixed order. The caller prevents the default action for
// every answer other than null and carries the action out.

export interface KeyInput {
  key: string;
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  /** The event's target is a text input or a text area. */
  typing: boolean;
  /** The focused control uses this key itself (see controlOwnsKey). */
  ownedByControl: boolean;
  /** An edit target is set. */
  editing: boolean;
  hasVideo: boolean;
}

export type KeyAction =
  | { kind: 'undo' }
  | { kind: 'redo' }
  | { kind: 'cancelEdit' }
  | { kind: 'applyEdit' }
  | { kind: 'togglePlay' }
  | { kind: 'step'; seconds: number }
  | { kind: 'openExport' }
  | { kind: 'markIn' }
  | { kind: 'markOut' }
  | { kind: 'markToggle' };

export const FRAME_STEP = 1 / 30;
export const JUMP_STEP = 5;

export function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLTextAreaElement) return true;
  if (!(target instanceof HTMLInputElement)) return false;
  // Checkboxes and buttons take no text: the editor keys keep working while one has the focus.
  return !['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'file', 'color', 'image'].includes(target.type);
}

const ARROWS = ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'];
const SLIDER_KEYS = [...ARROWS, 'Home', 'End', 'PageUp', 'PageDown'];
const PRESS_KEYS = [' ', 'Enter'];

/** The keys a control acts on itself when it has the focus; none for anything that is not a control. */
function keysOf(el: HTMLElement): readonly string[] {
  const role = el.getAttribute('role');
  if (el instanceof HTMLSelectElement) return [...PRESS_KEYS, ...ARROWS];
  if (el instanceof HTMLInputElement) {
    if (el.type === 'range') return SLIDER_KEYS;
    if (el.type === 'checkbox') return [' '];
    if (el.type === 'radio') return [' ', ...ARROWS];
    if (['button', 'submit', 'reset'].includes(el.type)) return PRESS_KEYS;
    return [];
  }
  if (role === 'slider') return SLIDER_KEYS;
  if (role === 'radio') return [' ', ...ARROWS];
  if (el instanceof HTMLButtonElement || el instanceof HTMLAnchorElement || role === 'button' || role === 'link') {
    // A button that points at the clip being edited leaves Enter to the edit: pressing it applies the edit.
    return el.dataset.editorEnter !== undefined ? [' '] : PRESS_KEYS;
  }
  return [];
}

// The element that a pointer press gave the focus to, while it keeps it. The web view's own :focus-visible cannot
// tell: WebKit sets it on a clicked button with the very key press being judged.
let pointerFocused: EventTarget | null = null;
let pointerPressed = false;

/**
 * Follows how the focus moves in the window: a pointer press, or the keyboard and the page's own calls. Returns
 * the function that stops following.
 */
export function followFocusOrigin(win: Window): () => void {
  const press = () => (pointerPressed = true);
  const key = () => (pointerPressed = false);
  const focusIn = (event: FocusEvent) => (pointerFocused = pointerPressed ? event.target : null);
  const options = { capture: true };
  win.addEventListener('pointerdown', press, options);
  win.addEventListener('mousedown', press, options);
  win.addEventListener('keydown', key, options);
  win.addEventListener('focusin', focusIn, options);
  return () => {
    win.removeEventListener('pointerdown', press, options);
    win.removeEventListener('mousedown', press, options);
    win.removeEventListener('keydown', key, options);
    win.removeEventListener('focusin', focusIn, options);
    pointerFocused = null;
    pointerPressed = false;
  };
}

/** Whether the focus is where the user put it with the keyboard (or the page put it), not by a pointer press. */
const keyboardFocused = (el: HTMLElement) => el !== pointerFocused;

/**
 * Whether the event's target is a focused control that uses this key itself: Space, Enter and the arrows of a
 * button, checkbox, select, slider or link reached with the keyboard. A button or box that a click left focused
 * does not keep the editor's keys from its user (Space then plays); lists and sliders take their keys however they
 * were focused.
 */
export function controlOwnsKey(target: EventTarget | null, key: string): boolean {
  if (!(target instanceof HTMLElement) || target !== document.activeElement) return false;
  if (!keysOf(target).includes(key)) return false;
  const alwaysOwns = target instanceof HTMLSelectElement || (target as HTMLInputElement).type === 'range';
  return alwaysOwns || target.getAttribute('role') === 'slider' || keyboardFocused(target);
}

export function decideKey(k: KeyInput): KeyAction | null {
  const letter = k.key.length === 1 ? k.key.toLowerCase() : k.key;
  const command = k.metaKey || k.ctrlKey;
  if (!k.typing && command && letter === 'z') return k.shiftKey ? { kind: 'redo' } : { kind: 'undo' };
  if (!k.typing && command && letter === 'y') return { kind: 'redo' };
  if (k.ownedByControl) return null;
  if (k.editing && k.key === 'Escape') return { kind: 'cancelEdit' };
  if (k.editing && k.key === 'Enter') return { kind: 'applyEdit' };
  if (k.typing || !k.hasVideo) return null;
  if (k.code === 'Space') return { kind: 'togglePlay' };
  if (k.key === 'ArrowLeft') return { kind: 'step', seconds: -(command ? FRAME_STEP : JUMP_STEP) };
  if (k.key === 'ArrowRight') return { kind: 'step', seconds: command ? FRAME_STEP : JUMP_STEP };
  if (k.editing) return null;
  const plain = !k.metaKey && !k.ctrlKey && !k.altKey;
  if (plain && letter === 'e') return { kind: 'openExport' };
  if (plain && letter === 'i') return { kind: 'markIn' };
  if (plain && letter === 'o') return { kind: 'markOut' };
  if (letter === 'm') return { kind: 'markToggle' };
  return null;
}
