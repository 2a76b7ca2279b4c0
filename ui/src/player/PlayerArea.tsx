import './player.css';
import { useEffect, useRef, useState } from 'react';
import { useAgent } from '../agent/AgentContext';
import { useAnalytics } from '../analytics/AnalyticsContext';
import { useClips } from '../clips/ClipsContext';
import { useSource } from '../source/SourceContext';
import type { VideoRecord } from '../types';
import { PreviewPlayer } from './PreviewPlayer';
import { areaHeight, fitVideo, TWO_COLUMN_MIN_WIDTH } from './sizing';
import { usePreviewSource } from './usePreviewSource';

/** The page's player slot takes a fixed height, or its share of the column when given none. */
function setSlotHeight(slot: HTMLElement, height: number | null) {
  if (height === null) {
    slot.style.removeProperty('height');
    slot.style.removeProperty('flex');
  } else {
    slot.style.flex = '0 0 auto';
    slot.style.height = `${height}px`;
  }
}

/**
 * The player of the loaded source, mounted anew per record, address and file, so its preview state starts clean. It
 * plays the record with the address and file that came with it: a local load under way leaves the shown record's
 * player alone until the file's own record replaces it.
 */
export function PlayerArea({ record }: { record: VideoRecord }) {
  const { resolvedUrl, localFilePath } = useSource();
  const [shown, setShown] = useState({ record, resolvedUrl, localFilePath });
  if (shown.record !== record) setShown({ record, resolvedUrl, localFilePath });
  return (
    <SourcePlayer
      key={`${record.id}\n${shown.resolvedUrl ?? ''}\n${shown.localFilePath ?? ''}`}
      record={record}
      resolvedUrl={shown.resolvedUrl}
      localFilePath={shown.localFilePath}
    />
  );
}

function SourcePlayer({
  record,
  resolvedUrl,
  localFilePath,
}: {
  record: VideoRecord;
  resolvedUrl: string | null;
  localFilePath: string | null;
}) {
  const source = useSource();
  const agent = useAgent();
  const analytics = useAnalytics();
  const clips = useClips();
  const preview = usePreviewSource({
    record,
    resolvedUrl,
    localFilePath,
    inShell: source.inShell,
    agent,
    analytics,
    loadRecord: source.loadRecord,
    markLoadReady: source.markLoadReady,
  });
  const [ratio, setRatio] = useState<number | null>(null);
  const [area, setArea] = useState<{ width: number; height: number } | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const codec = typeof record.raw.audio_codec === 'string' ? record.raw.audio_codec : null;

  useEffect(() => {
    const element = box.current;
    if (!element || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setArea({ width: element.clientWidth, height: element.clientHeight }));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  // Beside the clip list the area is as tall as the video, within what the column leaves; else it takes the rest.
  const exportOpen = clips.exportOpen;
  useEffect(() => {
    const slot = box.current?.parentElement;
    const column = slot?.closest<HTMLElement>('.column-main');
    const row = slot?.closest<HTMLElement>('.loaded-view');
    if (!slot || !column || !row || typeof ResizeObserver === 'undefined') return;
    const apply = () => {
      if (!ratio || window.innerWidth < TWO_COLUMN_MIN_WIDTH) {
        setSlotHeight(slot, null);
        return;
      }
      const rowStyle = getComputedStyle(row);
      const padding = parseFloat(rowStyle.paddingTop) + parseFloat(rowStyle.paddingBottom) || 0;
      const gap = parseFloat(getComputedStyle(column).rowGap) || 0;
      let rest = 0;
      // Floating notices take no room: counting them would resize the player under the pointer as they come and go.
      for (const child of Array.from(column.children)) {
        const { position } = getComputedStyle(child);
        if (child !== slot && position !== 'absolute' && position !== 'fixed') {
          rest += (child as HTMLElement).offsetHeight + gap;
        }
      }
      const free = column.clientHeight - padding - rest;
      setSlotHeight(slot, areaHeight(slot.clientWidth, ratio, free));
    };
    apply();
    const observer = new ResizeObserver(apply);
    observer.observe(row);
    observer.observe(column);
    window.addEventListener('resize', apply);
    return () => {
      observer.disconnect();
      window.removeEventListener('resize', apply);
    };
  }, [ratio, record.id, exportOpen]);

  const fitted = ratio && area && area.width > 0 && area.height > 0 ? fitVideo(area.width, area.height, ratio) : null;
  return (
    <div
      className="player-box"
      ref={box}
      data-preview-url={record.previewUrl}
      data-media-address={preview.mediaAddress ?? ''}
    >
      <div className="player-fit" style={fitted ? { width: fitted.width, height: fitted.height } : undefined}>
        <PreviewPlayer
          mediaAddress={preview.mediaAddress}
          videoKey={record.id}
          requestedTime={clips.currentTime}
          unavailable={preview.unavailable}
          audioCodec={codec}
          onTimeUpdate={clips.reportTime}
          onStreamError={preview.onStreamError}
          onAspectRatio={setRatio}
          onReady={preview.onReady}
          onPlaybackError={preview.onPlaybackError}
          onVideoElement={clips.bindVideo}
          streamProxyBase={source.inShell ? agent.base : null}
        />
      </div>
      {/* Without an address the player itself says it is preparing. */}
      {preview.waiting && preview.mediaAddress !== null && (
        <div className="player-waiting" data-testid="preview-waiting">
          <span className="spinner" aria-hidden="true" />
          <span>Preparing preview…</span>
        </div>
      )}
    </div>
  );
}
