import type { Properties } from './client';

export interface SessionTimingDeps {
  doc?: Document;
  win?: Window;
  now?: () => number;
  track: (name: string, properties: Properties) => void;
  trackOnExit: (name: string, properties: Properties) => void;
}

/** Records "app_hidden" when the page hides and "session_ended" once when it unloads; answers a dispose function. */
export function startSessionTiming({
  doc = document,
  win = window,
  now = () => performance.now(),
  track,
  trackOnExit,
}: SessionTimingDeps): () => void {
  const start = now();
  let visibleSince: number | null = doc.visibilityState === 'visible' ? start : null;
  let active = 0;
  let ended = false;

  const properties = () => {
    const t = now();
    const visible = visibleSince === null ? 0 : t - visibleSince;
    return {
      session_seconds: Math.round((t - start) / 1000),
      active_seconds: Math.round((active + visible) / 1000),
    };
  };

  const onVisibility = () => {
    if (doc.visibilityState === 'hidden') {
      if (visibleSince === null) return;
      const props = properties();
      active += now() - visibleSince;
      visibleSince = null;
      track('app_hidden', props);
    } else if (visibleSince === null) {
      visibleSince = now();
    }
  };
  const onExit = () => {
    if (ended) return;
    ended = true;
    trackOnExit('session_ended', properties());
  };

  doc.addEventListener('visibilitychange', onVisibility);
  win.addEventListener('beforeunload', onExit);
  win.addEventListener('pagehide', onExit);
  return () => {
    doc.removeEventListener('visibilitychange', onVisibility);
    win.removeEventListener('beforeunload', onExit);
    win.removeEventListener('pagehide', onExit);
  };
}
