// The page's source: what the URL field holds, the load in progress, and the loaded record. Timeline, player and
// export code read it through useSource() and hear about a new page-address load through onAddressLoadStart.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { errorText } from '../bridge/bridge';
import { useBridge } from '../bridge/BridgeContext';
import { COMMANDS } from '../bridge/commands';
import { useAgent } from '../agent/AgentContext';
import { useAnalytics } from '../analytics/AnalyticsContext';
import { describeLink } from '../analytics/describeLink';
import { fileExtension, scrubText } from '../analytics/scrub';
import type { Analytics } from '../analytics/analytics';
import { STORAGE_KEYS, storageGet, storageSet } from '../lib/storage';
import type { LoadRecord, VideoRecord } from '../types';
import { resolveFailureMessage, SERVICE_UNANSWERED } from './failureMessages';
import { extractPastedLink, normalizeLoadUrl } from './links';
import {
  canPlayHevc,
  LOCAL_VIDEO_EXTENSIONS,
  localPlaysDirectly,
  localPreviewUrl,
  localVideoRecord,
  parseLocalInfo,
} from './localFile';
import { LOADING_OFF_DELAY_MS, nextProgress, PROGRESS_TICK_MS } from './progress';

export const MESSAGES = {
  emptyClipboard: 'Your clipboard is empty. Copy a video link first, then press Paste a link.',
  notALink: "That doesn't look like a video link. Check it in the field above, then press Load.",
  pasteFirst: 'Paste a video link first.',
  invalidLink: 'Enter a valid video link (YouTube, Twitch, Instagram, X, TikTok, or a direct video link).',
  unreachable: 'Could not reach Velomarin.',
  localFailed: 'Could not load the selected file.',
} as const;

/** How a load began; "restored" is the page bringing back its source after its process ended. */
export type LoadMethod = 'paste' | 'typed' | 'restored';

export interface SourceState {
  urlText: string;
  hint: string | null;
  loading: boolean;
  /** 0 to 100. */
  progress: number;
  loadError: string | null;
  localFilePath: string | null;
  /** The normalised page address of the last successful resolve. */
  resolvedUrl: string | null;
  record: VideoRecord | null;
}

export interface SourceApi extends SourceState {
  /** The current load, the context of preview usage events. */
  loadRecord: () => LoadRecord | null;
  /**
   * Marks the current load ready when the report comes from the player of the load's own record (a local load
   * keeps the previous record on show until the file's information is in); answers true the first time for a load.
   */
  markLoadReady: (recordId: string) => boolean;
  inShell: boolean;
  setUrlText: (text: string) => void;
  handlePastedText: (text: string) => void;
  pasteFromClipboard: () => Promise<void>;
  loadAddress: (text: string, method: LoadMethod) => Promise<void>;
  loadLocalFile: () => Promise<void>;
  /** Loads a local file by its path, as the file dialog's choice is loaded. */
  loadLocalPath: (path: string) => Promise<void>;
  /** Called when a page address starts loading: clips, marks and the resolution choice go back to their start. */
  onAddressLoadStart: (handler: () => void) => () => void;
  /** Callback ref for the URL field, so the page can focus it. */
  bindUrlInput: (element: HTMLInputElement | null) => void;
  focusUrlField: () => void;
}

const SourceContext = createContext<SourceApi | null>(null);

export interface SourceProviderProps {
  children: ReactNode;
  /** Test seams; the page uses the browser's own. */
  alert?: (message: string) => void;
  now?: () => number;
  hevcPlayable?: () => boolean;
  readBrowserClipboard?: () => Promise<string>;
}

function completeOnboarding(analytics: Analytics) {
  if (storageGet(STORAGE_KEYS.onboardingImportFirstVideo) !== null) return;
  storageSet(STORAGE_KEYS.onboardingImportFirstVideo, '1');
  analytics.track('onboarding_step_completed', { step: 'import_first_video' });
}

export function SourceProvider({
  children,
  alert = (message) => window.alert(message),
  now = () => performance.now(),
  hevcPlayable = canPlayHevc,
  readBrowserClipboard = () => navigator.clipboard.readText(),
}: SourceProviderProps) {
  const bridge = useBridge();
  const agent = useAgent();
  const analytics = useAnalytics();
  const [state, setState] = useState<SourceState>({
    urlText: '',
    hint: null,
    loading: false,
    progress: 0,
    loadError: null,
    localFilePath: null,
    resolvedUrl: null,
    record: null,
  });
  const patch = useCallback((p: Partial<SourceState>) => setState((s) => ({ ...s, ...p })), []);
  const requestCounter = useRef(0);
  const loadRecordRef = useRef<LoadRecord | null>(null);
  const urlInputRef = useRef<HTMLInputElement | null>(null);
  const loadStartHandlers = useRef(new Set<() => void>());
  const offTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const deps = useRef({ alert, now, hevcPlayable, readBrowserClipboard });
  useEffect(() => {
    deps.current = { alert, now, hevcPlayable, readBrowserClipboard };
  });

  // The resolve animation runs while loading; it never passes 90 on its own.
  useEffect(() => {
    if (!state.loading) return;
    const timer = setInterval(
      () => setState((s) => (s.progress < 90 ? { ...s, progress: nextProgress(s.progress) } : s)),
      PROGRESS_TICK_MS,
    );
    return () => clearInterval(timer);
  }, [state.loading]);

  useEffect(() => () => clearTimeout(offTimer.current), []);

  const focusUrlField = useCallback(() => urlInputRef.current?.focus(), []);

  const finishLoad = useCallback((ticket: number) => {
    setState((s) => ({ ...s, progress: 100 }));
    clearTimeout(offTimer.current);
    offTimer.current = setTimeout(() => {
      if (ticket === requestCounter.current) setState((s) => ({ ...s, loading: false }));
    }, LOADING_OFF_DELAY_MS);
  }, []);

  const loadAddress = useCallback(
    async (text: string, method: LoadMethod) => {
      const { alert, now } = deps.current;
      if (text.trim() === '') {
        alert(MESSAGES.pasteFirst);
        return;
      }
      const address = normalizeLoadUrl(text);
      if (!address) {
        alert(MESSAGES.invalidLink);
        return;
      }
      const described = describeLink(address);
      const startedAt = now();
      const load: LoadRecord = {
        source: described.source,
        url: described.url,
        startedAt,
        ready: false,
        recordId: null,
      };
      loadRecordRef.current = load;
      analytics.track('video_load_started', { source: described.source, url: described.url, method });
      patch({ loading: true, progress: 0, loadError: null, localFilePath: null, resolvedUrl: null, record: null });
      for (const handler of [...loadStartHandlers.current]) {
        try {
          handler();
        } catch (err) {
          console.error('[source] load-start handler failed:', err);
        }
      }
      const ticket = ++requestCounter.current;
      const context = { source: described.source, url: described.url };
      try {
        const result = await agent.resolve(address);
        if (ticket !== requestCounter.current) return;
        const resolveMs = Math.round(now() - startedAt);
        if (result.ok) {
          const record = result.data;
          load.recordId = record.id;
          patch({ record, resolvedUrl: address });
          analytics.track('video_resolved', {
            ...context,
            resolve_ms: resolveMs,
            video_duration_s: Math.round(record.duration || 0),
            max_height: record.capabilities ? record.capabilities.trueMaxHeight : null,
            preview_kind: record.dashAvailable ? 'stream' : record.requiresLocalPreview ? 'download' : 'direct',
          });
          analytics.track('source_added', { source_type: 'url' });
          completeOnboarding(analytics);
        } else {
          const code = result.error || 'unknown_error';
          analytics.track('video_resolve_failed', {
            ...context,
            resolve_ms: resolveMs,
            error_code: Array.from(code).slice(0, 80).join(''),
          });
          const message = result.withoutToken ? SERVICE_UNANSWERED : resolveFailureMessage(code, result.details);
          patch({ loadError: message, record: null });
        }
      } catch (err) {
        if (ticket !== requestCounter.current) return;
        console.error('[source] resolve failed unexpectedly:', err);
        analytics.track('video_resolve_failed', { ...context, error_code: 'agent_unreachable' });
        alert(MESSAGES.unreachable);
      }
      finishLoad(ticket);
    },
    [agent, analytics, patch, finishLoad],
  );

  const handlePastedText = useCallback(
    (text: string) => {
      const link = extractPastedLink(text);
      patch({ urlText: link ?? text.trim() });
      if (link) {
        patch({ hint: null });
        void loadAddress(link, 'paste');
      } else {
        patch({ hint: MESSAGES.notALink });
        focusUrlField();
      }
    },
    [loadAddress, patch, focusUrlField],
  );

  const pasteFromClipboard = useCallback(async () => {
    let text = '';
    try {
      if (bridge.inShell) {
        const answer = await bridge.invoke<unknown>(COMMANDS.readClipboardText);
        text = typeof answer === 'string' ? answer : '';
      } else {
        text = await deps.current.readBrowserClipboard();
      }
    } catch {
      text = '';
    }
    if (text.trim() === '') {
      patch({ hint: MESSAGES.emptyClipboard });
      focusUrlField();
      return;
    }
    handlePastedText(text);
  }, [bridge, handlePastedText, patch, focusUrlField]);

  const loadLocalPath = useCallback(
    async (path: string) => {
      const { now, hevcPlayable } = deps.current;
      patch({ loadError: null });
      const ticket = ++requestCounter.current;
      const startedAt = now();
      patch({ loading: true, progress: 0, localFilePath: path, resolvedUrl: null });
      const load: LoadRecord = { source: 'local', url: null, startedAt, ready: false, recordId: null };
      loadRecordRef.current = load;
      try {
        const info = parseLocalInfo(await bridge.invoke(COMMANDS.getLocalVideoInfo, { path }));
        const direct = localPlaysDirectly(path, info.videoCodec, info.audioCodec, hevcPlayable());
        const record = localVideoRecord(
          path,
          { duration: info.duration, audioCodec: info.rawAudio, height: info.height },
          localPreviewUrl(path, !direct, info.key, agent.base),
        );
        if (ticket !== requestCounter.current) return;
        load.recordId = record.id;
        patch({ record });
        analytics.track('local_file_loaded', {
          ext: fileExtension(path),
          video_codec: info.videoCodec || null,
          audio_codec: info.audioCodec || null,
          video_duration_s: Math.round(record.duration),
          preview_kind: direct ? 'direct' : 'proxy',
          load_ms: Math.round(now() - startedAt),
        });
        analytics.track('source_added', { source_type: 'file' });
        completeOnboarding(analytics);
      } catch (err) {
        if (ticket !== requestCounter.current) return;
        console.warn('Load local file failed:', err);
        analytics.track('local_file_failed', { error: scrubText(errorText(err)) });
        patch({ loadError: MESSAGES.localFailed, record: null, localFilePath: null });
      }
      finishLoad(ticket);
    },
    [agent, analytics, bridge, patch, finishLoad],
  );

  const loadLocalFile = useCallback(async () => {
    patch({ loadError: null });
    let path: string | null;
    try {
      path = await bridge.openDialog({
        directory: false,
        multiple: false,
        filters: [{ name: 'Video', extensions: LOCAL_VIDEO_EXTENSIONS }],
      });
    } catch (err) {
      console.warn('[source] file dialog failed:', err);
      return;
    }
    if (path) await loadLocalPath(path);
  }, [bridge, patch, loadLocalPath]);

  const api = useMemo<SourceApi>(
    () => ({
      ...state,
      inShell: bridge.inShell,
      loadRecord: () => loadRecordRef.current,
      markLoadReady: (recordId) => {
        const current = loadRecordRef.current;
        if (!current || current.ready || current.recordId !== recordId) return false;
        current.ready = true;
        return true;
      },
      setUrlText: (text) => patch({ urlText: text, hint: null }),
      handlePastedText,
      pasteFromClipboard,
      loadAddress,
      loadLocalFile,
      loadLocalPath,
      onAddressLoadStart: (handler) => {
        loadStartHandlers.current.add(handler);
        return () => loadStartHandlers.current.delete(handler);
      },
      bindUrlInput: (element) => {
        urlInputRef.current = element;
      },
      focusUrlField,
    }),
    [
      state,
      bridge.inShell,
      patch,
      handlePastedText,
      pasteFromClipboard,
      loadAddress,
      loadLocalFile,
      loadLocalPath,
      focusUrlField,
    ],
  );

  // A paste anywhere on the empty page loads the pasted link; text fields keep their own paste.
  useEffect(() => {
    const onPaste = (event: ClipboardEvent) => {
      if (state.record || state.loading) return;
      const target = event.target as HTMLElement | null;
      if (target && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA')) return;
      const text = event.clipboardData?.getData('text') ?? '';
      if (text.trim() === '') return;
      event.preventDefault();
      handlePastedText(text);
    };
    document.addEventListener('paste', onPaste);
    return () => document.removeEventListener('paste', onPaste);
  }, [state.record, state.loading, handlePastedText]);

  return <SourceContext.Provider value={api}>{children}</SourceContext.Provider>;
}

export function useSource(): SourceApi {
  const source = useContext(SourceContext);
  if (!source) throw new Error('useSource needs a SourceProvider');
  return source;
}
