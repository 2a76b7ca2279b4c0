import { useEffect, useRef, useState } from 'react';
import { useClips } from '../clips/ClipsContext';
import { useSource } from '../source/SourceContext';
import { readSession, recoveredText, saveSession, takeRecovery, type PageSession } from './pageSession';

/**
 * Keeps the source and clips for a reload of the page, and after one (the shell's "?recovered=") loads them again
 * and says what happened. Exports the agent runs go on meanwhile; their clip notices still reach the page.
 */
export function PageRecovery() {
  const source = useSource();
  const clips = useClips();
  const [recovery] = useState(takeRecovery);
  const pending = useRef<PageSession | null>(recovery ? readSession() : null);
  const started = useRef(false);
  const [restored, setRestored] = useState<{ source: boolean; clips: number } | null>(null);
  const [shown, setShown] = useState(recovery !== null);

  useEffect(() => {
    const kept = pending.current;
    if (!kept || started.current) return;
    started.current = true;
    if (kept.localPath) void source.loadLocalPath(kept.localPath);
    else if (kept.address) void source.loadAddress(kept.address, 'restored');
  }, [source]);

  // The restored source's record is in: its clips follow.
  const { record, loading, loadError, resolvedUrl, localFilePath } = source;
  const { restoreClips } = clips;
  useEffect(() => {
    const kept = pending.current;
    if (!kept || loading || (!record && !loadError)) return;
    pending.current = null;
    if (record) restoreClips(kept.clips);
    setRestored({ source: record !== null, clips: record ? kept.clips.length : 0 });
  }, [record, loading, loadError, restoreClips]);

  useEffect(() => {
    if (pending.current) return;
    saveSession(
      record && (resolvedUrl || localFilePath)
        ? { address: localFilePath ? null : resolvedUrl, localPath: localFilePath, clips: clips.clips }
        : null,
    );
  }, [record, resolvedUrl, localFilePath, clips.clips]);

  if (!recovery || !shown) return null;
  return (
    <div className="export-banner recovered-notice" role="status" data-testid="recovered-notice">
      <span>{recoveredText(recovery, restored)}</span>
      <button type="button" className="btn-icon" aria-label="Dismiss" onClick={() => setShown(false)}>
        ✕
      </button>
    </div>
  );
}
