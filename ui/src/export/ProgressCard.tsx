import { KEY_WORDS } from '../lib/platform';
import type { ClipExportState } from '../types';
import { isCancellable } from './runState';
import type { ExportRun } from './runState';

const FULL_VIDEO_TITLES: Record<string, string> = {
  quality_full_video: 'Saving the full video',
  quality_full_convert: `Converting the full video for ${KEY_WORDS.thisComputer}`,
};

/** The status text of one clip's row. */
export function clipStatusText({ state, percent }: ClipExportState, local: boolean): string {
  switch (state) {
    case 'waiting':
      return 'Waiting';
    case 'running':
      return percent > 0 ? `${Math.round(percent)}%` : local ? 'Cutting…' : 'Starting…';
    case 'encoding':
      return `Encoding ${Math.round(percent)}%`;
    case 'finishing':
      return 'Finishing…';
    case 'done':
      return 'Done';
    case 'cancelling':
      return 'Cancelling…';
    case 'cancelled':
      return 'Cancelled';
    case 'failed':
      return 'Failed';
  }
}

/** The bar of one clip's row: width in per cent and its look. */
export function clipBar({ state, percent }: ClipExportState): { width: number; tone: string; pulse: boolean } {
  if (state === 'done') return { width: 100, tone: 'done', pulse: false };
  if (state === 'failed') return { width: 100, tone: 'failed', pulse: false };
  if (state === 'cancelled' || state === 'cancelling') return { width: percent, tone: 'stopped', pulse: false };
  const width = state === 'waiting' ? Math.max(percent, 0) : Math.max(percent, 3);
  return { width, tone: 'active', pulse: state === 'running' && percent === 0 };
}

export function ProgressCard({ run, onCancel }: { run: ExportRun; onCancel: (clipIndex: number | null) => void }) {
  const count = run.clips.length;
  const done = run.states.filter((s) => s.state === 'done').length;
  const title = count === 1 ? `Exporting ${run.names[0] || 'clip'}` : `Exporting ${count} clips`;
  const anyCancellable = run.states.some((s) => isCancellable(s.state));
  const full = run.fullVideo && FULL_VIDEO_TITLES[run.fullVideo.phase] ? run.fullVideo : null;
  return (
    <section className="export-card" aria-label="Export progress" data-testid="export-card">
      <div className="export-card-head">
        <div>
          <h3 className="export-card-title">{title}</h3>
          {count > 1 && (
            <div className="muted export-card-count" data-testid="export-done-count">
              {done} of {count} done
            </div>
          )}
        </div>
        {anyCancellable && (
          <button type="button" className="btn btn-small" onClick={() => onCancel(null)}>
            {count === 1 ? 'Cancel' : 'Cancel all'}
          </button>
        )}
      </div>
      {full && (
        <div className="export-full" data-testid="export-full-video">
          <div className="export-row-line">
            <span>{FULL_VIDEO_TITLES[full.phase]}</span>
            <span className="export-status">{Math.round(full.percent)}%</span>
          </div>
          <div className="export-bar">
            <div className="export-bar-fill active" style={{ width: `${full.percent}%` }} />
          </div>
        </div>
      )}
      <ul className="export-rows">
        {run.clips.map((clip, index) => {
          const state = run.states[index];
          const name = run.names[index];
          const bar = clipBar(state);
          return (
            <li key={`${clip.id}-${index}`} className="export-row" data-testid="export-row" data-state={state.state}>
              <div className="export-row-line">
                <span className="export-row-name" title={name}>
                  {name}
                </span>
                <span className="export-status" data-testid="export-status">
                  {clipStatusText(state, run.local)}
                </span>
                {count > 1 && (
                  <button
                    type="button"
                    className="btn-icon"
                    aria-label={`Cancel ${name}`}
                    title={`Cancel ${name}`}
                    disabled={!isCancellable(state.state)}
                    onClick={() => onCancel(index)}
                  >
                    ✕
                  </button>
                )}
              </div>
              <div className="export-bar">
                <div
                  className={`export-bar-fill ${bar.tone}${bar.pulse ? ' pulse' : ''}`}
                  style={{ width: `${bar.width}%` }}
                />
              </div>
            </li>
          );
        })}
      </ul>
      <p className="muted export-keep-open">Keep Morvane open until the export finishes.</p>
    </section>
  );
}
