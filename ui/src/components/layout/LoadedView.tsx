import type { ReactNode } from 'react';
import type { VideoRecord } from '../../types';
import { TitleLine } from './TitleLine';

export interface LoadedViewSlots {
  /** The preview player area. */
  player?: ReactNode;
  /** The timeline with its mark controls, under the player. */
  timeline?: ReactNode;
  /** The clip list, right column. */
  clipList?: ReactNode;
  /** The export panel, a further column right of the clip list while open. */
  exportPanel?: ReactNode;
  /** Notices floating at the top right of the player, within it: clear of the timeline, the clip list and the panel. */
  notices?: ReactNode;
}

/** The two columns of a loaded source: title, player and timeline on the left; clips (and export) on the right. */
export function LoadedView({
  record,
  player,
  timeline,
  clipList,
  exportPanel,
  notices,
}: LoadedViewSlots & { record: VideoRecord }) {
  return (
    <div className={`loaded-view${exportPanel ? ' with-export' : ''}`} data-testid="loaded-view">
      <div className="column-main">
        <TitleLine record={record} />
        <div className="player-area">
          {player ?? <div className="slot-empty" data-preview-url={record.previewUrl} />}
          <div className="notices player-notices">{notices}</div>
        </div>
        {timeline}
      </div>
      <div className="column-side">{clipList}</div>
      {exportPanel && <div className="column-export">{exportPanel}</div>}
    </div>
  );
}
