import { useState } from 'react';
import { ArrowIcon, PlayIcon } from '../components/icons';
import { clockText } from '../lib/clock';
import { KEY_WORDS } from '../lib/platform';
import type { Clip, EditTarget } from '../types';

export interface ClipListProps {
  clips: Clip[];
  selection: string[];
  pendingNames: Record<string, string>;
  editTarget: EditTarget;
  canUndo: boolean;
  canRedo: boolean;
  clock?: (seconds: number) => string;
  onUndo: () => void;
  onRedo: () => void;
  onToggleSelect: (id: string, checked: boolean) => void;
  onPlayClip: (start: number, end: number) => void;
  onNameChange: (id: string, text: string) => void;
  onCommitName: (id: string) => void;
  onEditIn: (id: string) => void;
  onEditOut: (id: string) => void;
  onDeleteSelected: () => void;
  /** Shown below the list while the export panel is closed. */
  onOpenExport?: () => void;
}

/** The clip list of the right column. */
export function ClipList(props: ClipListProps) {
  const { clips, selection, pendingNames, editTarget, canUndo, canRedo, clock = clockText } = props;
  // A name too long for its field is shown whole under the row while the field has the focus.
  const [spelledOut, setSpelledOut] = useState<string | null>(null);
  return (
    <section className="clip-list" aria-label="Clips">
      <header className="clip-list-header">
        <h3>
          Clips <span className="clip-count">{clips.length}</span>
        </h3>
        <div className="clip-list-actions">
          <button
            type="button"
            className="btn small"
            title={`Undo (${KEY_WORDS.undo})`}
            disabled={!canUndo}
            onClick={props.onUndo}
          >
            Undo
          </button>
          <button
            type="button"
            className="btn small"
            title={`Redo (${KEY_WORDS.redo})`}
            disabled={!canRedo}
            onClick={props.onRedo}
          >
            Redo
          </button>
          <button
            type="button"
            className="btn small"
            title="Delete selected"
            disabled={selection.length === 0}
            onClick={props.onDeleteSelected}
          >
            Delete selected
          </button>
        </div>
      </header>
      {clips.length === 0 ? (
        <p className="clip-list-empty muted">
          No clips yet. Press <kbd>I</kbd> where a moment starts and <kbd>O</kbd> where it ends.
        </p>
      ) : (
        <ol className="clip-rows">
          {clips.map((clip, index) => {
            const selected = selection.includes(clip.id);
            const editing = editTarget?.clipId === clip.id ? editTarget.field : null;
            const name = pendingNames[clip.id] ?? clip.name;
            return (
              <li key={clip.id} className={`clip-row${selected ? ' selected' : ''}`} data-testid="clip-row">
                <input
                  type="checkbox"
                  aria-label={`Select ${clip.name}`}
                  checked={selected}
                  onChange={(e) => props.onToggleSelect(clip.id, e.target.checked)}
                />
                <span className={`clip-number${selected ? ' highlighted' : ''}`}>
                  {String(index + 1).padStart(2, '0')}
                </span>
                <button
                  type="button"
                  className="icon-btn clip-play"
                  aria-label={`Play ${clip.name}`}
                  title="Play this clip"
                  onClick={() => props.onPlayClip(clip.start, clip.end)}
                >
                  <PlayIcon />
                </button>
                <input
                  type="text"
                  className="clip-name"
                  aria-label="Clip name"
                  title={name}
                  value={name}
                  onChange={(e) => props.onNameChange(clip.id, e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') e.currentTarget.blur();
                  }}
                  onFocus={(e) => {
                    const field = e.currentTarget;
                    setSpelledOut(field.scrollWidth > field.clientWidth ? clip.id : null);
                  }}
                  onBlur={() => {
                    setSpelledOut(null);
                    props.onCommitName(clip.id);
                  }}
                />
                <span className="clip-points">
                  <button
                    type="button"
                    className={`point-btn${editing === 'in' ? ' active' : ''}`}
                    data-editor-enter
                    title="Move the In point"
                    onClick={() => props.onEditIn(clip.id)}
                  >
                    {clock(clip.start)}
                  </button>
                  <ArrowIcon />
                  <button
                    type="button"
                    className={`point-btn${editing === 'out' ? ' active' : ''}`}
                    data-editor-enter
                    title="Move the Out point"
                    onClick={() => props.onEditOut(clip.id)}
                  >
                    {clock(clip.end)}
                  </button>
                </span>
                <span className="clip-length muted" title="Clip length">
                  {clock(clip.end - clip.start)}
                </span>
                {spelledOut === clip.id && (
                  <span className="clip-full-name" aria-hidden="true" data-testid="clip-full-name">
                    {name}
                  </span>
                )}
              </li>
            );
          })}
        </ol>
      )}
      {props.onOpenExport && (
        <button type="button" className="btn primary clip-export" onClick={props.onOpenExport}>
          Export
        </button>
      )}
    </section>
  );
}
