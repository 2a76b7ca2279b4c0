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

export function decideKey(k: KeyInput): KeyAction | null {
  const letter = k.key.length === 1 ? k.key.toLowerCase() : k.key;
  const command = k.metaKey || k.ctrlKey;
  if (!k.typing && command && letter === 'z') return k.shiftKey ? { kind: 'redo' } : { kind: 'undo' };
  if (!k.typing && command && letter === 'y') return { kind: 'redo' };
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
