import { clockText } from '../lib/clock';
import { KEY_WORDS } from '../lib/platform';
import type { EditTarget } from '../types';

export interface MarkControlsProps {
  inMark: number | null;
  outMark: number | null;
  editTarget: EditTarget;
  currentTime: number;
  duration: number;
  onMark: () => void;
  onApply: () => void;
  onCancel: () => void;
}

const HINTS_TOOLTIP = `M also toggles In and Out. Arrow keys jump 5 seconds; with ${KEY_WORDS.frameModifier} they step one frame. ${KEY_WORDS.undo} undoes.`;

export function markLabel(inMark: number | null, outMark: number | null, editTarget: EditTarget): string {
  if (editTarget) return `Editing ${editTarget.field.toUpperCase()}`;
  return inMark !== null && outMark === null ? 'Mark Out' : 'Mark In';
}

/** The row under the timeline: the Mark button, the clock, and the key hints or the edit buttons. */
export function MarkControls({
  inMark,
  outMark,
  editTarget,
  currentTime,
  duration,
  onMark,
  onApply,
  onCancel,
}: MarkControlsProps) {
  return (
    <div className="mark-controls">
      <button
        type="button"
        className={`btn mark-btn${editTarget ? ' greyed' : ''}`}
        aria-disabled={editTarget !== null}
        onClick={onMark}
      >
        {markLabel(inMark, outMark, editTarget)}
      </button>
      <span className="mark-clock" data-testid="mark-clock">
        {clockText(currentTime)} / {clockText(duration)}
      </span>
      {editTarget ? (
        <span className="edit-buttons">
          <button type="button" className="btn primary" onClick={onApply}>
            {`Apply ${editTarget.field.toUpperCase()} (Enter)`}
          </button>
          <button type="button" className="btn" onClick={onCancel}>
            Cancel (Esc)
          </button>
        </span>
      ) : (
        <span className="key-hints muted" title={HINTS_TOOLTIP}>
          <span>
            <kbd>I</kbd> in
          </span>
          <span>
            <kbd>O</kbd> out
          </span>
          <span>
            <kbd>Space</kbd> play
          </span>
          <span>
            <kbd>← →</kbd> 5s
          </span>
          <span>
            <kbd>E</kbd> export
          </span>
        </span>
      )}
    </div>
  );
}
