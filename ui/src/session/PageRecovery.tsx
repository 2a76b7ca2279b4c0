import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { useClips } from '../clips/ClipsContext';
import { useSource } from '../source/SourceContext';
import { readSession, recoveredText, saveSession, takeRecovery, type PageSession } from './pageSession';

// The notice's text, shown by RecoveredNotice wherever the page's notices float (over the player once a source is
// loaded), while PageRecovery itself stays mounted through the load it starts.
let noticeText: string | null = null;
const noticeListeners = new Set<() => void>();
function setNotice(text: string | null) {
  noticeText = text;
  for (const listener of [...noticeListeners]) listener();
}
const subscribeNotice = (listener: () => void) => {
  noticeListeners.add(listener);
  return () => noticeListeners.delete(listener);
};

/** What happened to the page and what came back, until dismissed. */
export function RecoveredNotice() {
  const text = useSyncExternalStore(subscribeNotice, () => noticeText);
  if (!text) return null;
  return (
    <div className="export-banner recovered-notice" role="status" data-testid="recovered-notice">
      <span>{text}</span>
      <button type="button" className="btn-icon" aria-label="Dismiss" onClick={() => setNotice(null)}>
        ✕
      </button>
    </div>
  );
}

/**
 * Keeps the source and clips for a reload of the page, and after one (the shell's "?recovered=") loads them again
 * and has RecoveredNotice say what happened. Exports the agent runs go on meanwhile; their clip notices still reach
 * the page.
 */
export function PageRecovery() {
  const source = useSource();
  const clips = useClips();
  const [recovery] = useState(takeRecovery);
  const pending = useRef<PageSession | null>(recovery ? readSession() : null);
  const started = useRef(false);
  const [restored, setRestored] = useState<{ source: boolean; clips: number } | null>(null);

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

  useEffect(() => {
    if (recovery) setNotice(recoveredText(recovery, restored));
  }, [recovery, restored]);
  useEffect(() => () => setNotice(null), []);

  return null;
}
