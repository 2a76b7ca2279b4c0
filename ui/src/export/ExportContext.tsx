// The page's export store. The run, its event subscriptions, the failure summary, the banner and the toasts live
// here rather than in the panel, so closing the panel during an export loses nothing and the exporting flag is
// always cleared when the run ends.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useAgent } from '../agent/AgentContext';
import { useAnalytics } from '../analytics/AnalyticsContext';
import { describeLink } from '../analytics/describeLink';
import { scrubText } from '../analytics/scrub';
import type { Properties } from '../analytics/client';
import { useBridge } from '../bridge/BridgeContext';
import { COMMANDS } from '../bridge/commands';
import { useSupportMail } from '../lib/useSupportMail';
import { useSettings } from '../settings/SettingsContext';
import { useSource } from '../source/SourceContext';
import type { AudioFormat, Clip, ExportCodec } from '../types';
import { errorCode, exportIdentifier, problemText } from './format';
import { buildExportRequest, requestCodec, type ExportKind } from './requestBody';
import {
  belongsToRun,
  EXPORT_EVENTS,
  finishOutcome,
  IDLE_RUN,
  runReducer,
  type ExportEventName,
  type ExportRun,
  type FailedClip,
  type RunAction,
} from './runState';

export const BANNER_MS = 12_000;
export const TOAST_MS = 8_000;
export const NO_RECORD_MESSAGE = 'Video data not available.';

export interface FailureSummary {
  failed: FailedClip[];
  clipCount: number;
  exported: number;
  context: string;
  local: boolean;
  /** The error report's properties; none when the run had no started record. */
  report: Properties | null;
}

export type ReportState = 'idle' | 'sending' | 'sent' | 'failed';

export interface FinishBannerState {
  count: number;
  folder: string;
}

export interface ClipToast {
  id: number;
  name: string;
  folder: string;
}

export interface StartOptions {
  kind: ExportKind;
  audioFormat: AudioFormat;
}

export interface ExportApi {
  codec: ExportCodec;
  setCodec(codec: ExportCodec): void;
  /** Lines, or null for the best available. */
  maxHeight: number | null;
  setMaxHeight(height: number | null): void;
  keepFull: boolean;
  setKeepFull(keep: boolean): void;
  exportFolder: string;
  defaultFolder: string;
  chooseFolder(): Promise<void>;
  run: ExportRun;
  exporting: boolean;
  startRun(clips: Clip[], options: StartOptions): Promise<void>;
  cancel(clipIndex: number | null): Promise<void>;
  summary: FailureSummary | null;
  dismissSummary(): void;
  reportState: ReportState;
  sendReport(): Promise<void>;
  banner: FinishBannerState | null;
  dismissBanner(): void;
  toasts: ClipToast[];
  dismissToast(id: number): void;
  openFolder(folder: string): Promise<void>;
}

const ExportContext = createContext<ExportApi | null>(null);

type Json = Record<string, unknown>;
const asJson = (value: unknown): Json => (typeof value === 'object' && value !== null ? (value as Json) : {});

interface StartedRecord {
  at: number;
  props: Properties;
}

export function ExportProvider({ children }: { children: ReactNode }) {
  const bridge = useBridge();
  const agent = useAgent();
  const analytics = useAnalytics();
  const source = useSource();
  const settings = useSettings();
  const { confirmMail } = useSupportMail();

  const [codec, setCodec] = useState<ExportCodec>(settings.defaultExportFormat);
  const [maxHeight, setMaxHeight] = useState<number | null>(null);
  const [keepFull, setKeepFull] = useState(false);
  const [exportFolder, setExportFolder] = useState('');
  const [defaultFolder, setDefaultFolder] = useState('');
  const [run, setRun] = useState<ExportRun>(IDLE_RUN);
  const [summary, setSummary] = useState<FailureSummary | null>(null);
  const [reportState, setReportState] = useState<ReportState>('idle');
  const [banner, setBanner] = useState<FinishBannerState | null>(null);
  const [toasts, setToasts] = useState<ClipToast[]>([]);

  // Event handlers and the start request's answer interleave; they read and change the run through this ref so each
  // sees what the one before it did, not the last render's copy.
  const runRef = useRef<ExportRun>(IDLE_RUN);
  const started = useRef<StartedRecord | null>(null);
  const dispatch = useCallback((action: RunAction) => {
    runRef.current = runReducer(runRef.current, action);
    setRun(runRef.current);
  }, []);

  const bannerTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const toastTimers = useRef(new Map<number, ReturnType<typeof setTimeout>>());
  const toastCounter = useRef(0);
  useEffect(() => {
    const timers = toastTimers.current;
    return () => {
      clearTimeout(bannerTimer.current);
      for (const timer of timers.values()) clearTimeout(timer);
    };
  }, []);

  useEffect(() => settings.onDefaultExportFormatChosen(setCodec), [settings]);
  useEffect(() => source.onAddressLoadStart(() => setMaxHeight(null)), [source]);

  // A new source (or a new text in the URL field) makes an old failure summary meaningless.
  const sourceKey = JSON.stringify([source.urlText, source.resolvedUrl, source.localFilePath]);
  const [summarySource, setSummarySource] = useState(sourceKey);
  if (summarySource !== sourceKey) {
    setSummarySource(sourceKey);
    setSummary(null);
  }

  // The folders, read once inside the shell.
  useEffect(() => {
    if (!bridge.inShell) return;
    let live = true;
    bridge.invoke<unknown>(COMMANDS.getDefaultExportDir).then(
      (dir) => live && setDefaultFolder(typeof dir === 'string' ? dir : ''),
      () => live && setDefaultFolder(''),
    );
    bridge.invoke<unknown>(COMMANDS.getExportPath).then(
      (path) => live && setExportFolder(typeof path === 'string' ? path : ''),
      () => live && setExportFolder(''),
    );
    return () => {
      live = false;
    };
  }, [bridge]);

  const openFolder = useCallback(
    async (folder: string) => {
      try {
        await bridge.invoke(COMMANDS.openExportFolder, { path: folder });
      } catch (err) {
        console.warn('Open folder failed:', err);
      }
    },
    [bridge],
  );

  const exportComplete = useCallback(
    (count: number, folder: string, seconds: number) => {
      const props = { clip_count: count, clip_duration_seconds: Math.round(seconds) };
      analytics.track('clip_exported', props);
      if (analytics.markExportDone()) analytics.track('first_export', props);
      setBanner({ count, folder });
      clearTimeout(bannerTimer.current);
      bannerTimer.current = setTimeout(() => setBanner(null), BANNER_MS);
    },
    [analytics],
  );

  const exportFailed = useCallback(
    (code: string) => analytics.track('export_failed', { error_type: code }),
    [analytics],
  );

  const finish = useCallback(() => {
    const current = runRef.current;
    const outcome = finishOutcome(current);
    const record = started.current;
    if (record) {
      const reasons = outcome.failed.map((f) => scrubText(f.reason));
      analytics.track('export_finished', {
        ...record.props,
        export_ms: Math.round(Date.now() - record.at),
        ok_count: outcome.exported,
        failed_count: outcome.failureCount,
        cancelled: outcome.allCancelled,
        fail_reasons: reasons.slice(0, 3),
      });
      started.current = null;
    }
    dispatch({ type: 'reset' });
    if (outcome.failed.length > 0) {
      setReportState('idle');
      setSummary({
        failed: outcome.failed,
        clipCount: outcome.clipCount,
        exported: outcome.exported,
        context: outcome.context,
        local: current.local,
        report: record
          ? {
              ...record.props,
              ok_count: outcome.exported,
              failed_count: outcome.failureCount,
              fail_reasons: outcome.failed.slice(0, 5).map((f) => scrubText(f.reason || 'failed')),
            }
          : null,
      });
    }
    if (outcome.exported > 0 && outcome.folder !== '') {
      exportComplete(outcome.exported, outcome.folder, outcome.totalSeconds);
    } else if (outcome.exported === 0 && !outcome.allCancelled) {
      exportFailed('all_clips_failed');
    }
  }, [analytics, dispatch, exportComplete, exportFailed]);

  const onExportError = useCallback(
    (payload: unknown) => {
      const current = runRef.current;
      const raw = asJson(payload).error;
      const error = raw !== undefined && raw !== null && raw !== '' ? String(raw) : 'unknown_error';
      const problem = problemText(error, current.context, current.clips.length, current.exported, current.failures);
      started.current = null;
      dispatch({ type: 'reset' });
      exportFailed(errorCode(error));
      void confirmMail(`Export failed (${error}). No clips were exported.`, 'Export failed', problem);
    },
    [confirmMail, dispatch, exportFailed],
  );

  const addToast = useCallback((name: string, folder: string) => {
    const id = ++toastCounter.current;
    setToasts((list) => [...list, { id, name, folder }]);
    toastTimers.current.set(
      id,
      setTimeout(() => {
        toastTimers.current.delete(id);
        setToasts((list) => list.filter((t) => t.id !== id));
      }, TOAST_MS),
    );
  }, []);

  const dismissToast = useCallback((id: number) => {
    clearTimeout(toastTimers.current.get(id));
    toastTimers.current.delete(id);
    setToasts((list) => list.filter((t) => t.id !== id));
  }, []);

  const onEvent = useCallback(
    (name: ExportEventName, payload: unknown) => {
      const p = asJson(payload);
      // Toasts tell about every finished file, whichever export wrote it.
      if (name === 'export-clip-done' && typeof p.clip_name === 'string' && typeof p.export_dir === 'string') {
        addToast(p.clip_name, p.export_dir);
      }
      const before = runRef.current;
      if (!belongsToRun(before, payload)) return;
      if (name === 'export-error') {
        if (before.running) onExportError(payload);
        return;
      }
      dispatch({ type: 'event', name, payload });
      if (name === 'export-all-done' && before.running) finish();
    },
    [addToast, dispatch, finish, onExportError],
  );

  // Subscribed once for the page's life; the handler itself is read through a ref so it never goes stale.
  const onEventRef = useRef(onEvent);
  useEffect(() => {
    onEventRef.current = onEvent;
  });
  useEffect(() => {
    if (!bridge.inShell) return;
    const offs = EXPORT_EVENTS.map((name) => bridge.listen(name, (payload) => onEventRef.current(name, payload)));
    return () => offs.forEach((off) => off());
  }, [bridge]);

  const startRun = useCallback(
    async (clips: Clip[], { kind, audioFormat }: StartOptions) => {
      if (clips.length === 0) return;
      const record = source.record;
      if (!record) {
        window.alert(NO_RECORD_MESSAGE);
        return;
      }
      setSummary(null);
      const local = source.localFilePath !== null;
      const address = (source.resolvedUrl ?? '').trim() || source.urlText.trim();
      const id = exportIdentifier();
      const body = buildExportRequest({
        id,
        record,
        localPath: source.localFilePath,
        sourceAddress: address,
        clips,
        kind,
        audioFormat,
        codec,
        maxHeight,
        keepFull,
        exportFolder,
      });
      const described = local ? null : describeLink(address);
      const props: Properties = {
        source: described ? described.source : 'local',
        url: described ? described.url : null,
        clip_count: clips.length,
        clips_total_s: Math.round(clips.reduce((sum, c) => sum + Math.max(0, c.end - c.start), 0)),
        kind,
        codec: requestCodec(kind, audioFormat, codec),
        max_height: local ? null : maxHeight,
        keep_full: body.keep_full,
      };
      const mode = local ? 'local file' : kind === 'audio' ? 'audio only' : 'exact cut';
      const context = `Source: ${local ? 'a local file' : address}\nMode: ${mode}, codec ${body.codec}`;
      dispatch({ type: 'start', id, clips, local, context });
      started.current = { at: Date.now(), props };
      analytics.track('export_started', props);

      const result = await agent.startExport(body);
      if (result.ok) return;
      const now = runRef.current;
      // A run that an event or a cancel has already ended is not ended twice.
      if (!now.running || now.id !== id) return;
      analytics.track('export_not_started', { ...props, error: scrubText(result.error) });
      started.current = null;
      const context2 = now.context;
      dispatch({ type: 'reset' });
      exportFailed(errorCode(result.error));
      await confirmMail(
        `Export could not start: ${result.error}`,
        'Export could not start',
        `Export problem: could not start (${result.error})\n${context2}`,
      );
    },
    [agent, analytics, codec, confirmMail, dispatch, exportFailed, exportFolder, keepFull, maxHeight, source],
  );

  const cancel = useCallback(
    async (clipIndex: number | null) => {
      const id = runRef.current.id;
      if (id === null) return;
      dispatch({ type: 'cancel', clipIndex });
      const result = await agent.cancelExport(id, clipIndex);
      if (clipIndex !== null) return;
      const running = result.ok && asJson(result.data).running !== false;
      // The agent has no export to report about: nothing else will end this run.
      if (!running && runRef.current.running && runRef.current.id === id) finish();
    },
    [agent, dispatch, finish],
  );

  const chooseFolder = useCallback(async () => {
    let chosen: string | null;
    try {
      chosen = await bridge.openDialog({ directory: true, multiple: false });
    } catch (err) {
      console.warn('Folder dialog failed:', err);
      return;
    }
    if (!chosen) return;
    setExportFolder(chosen);
    try {
      await bridge.invoke(COMMANDS.setExportPath, { path: chosen });
    } catch (err) {
      console.warn('Persist export path failed:', err);
    }
  }, [bridge]);

  const sendReport = useCallback(async () => {
    const report = summary?.report;
    if (!report) return;
    setReportState('sending');
    const ok = await analytics.sendErrorReport(report);
    setReportState(ok ? 'sent' : 'failed');
  }, [analytics, summary]);

  const api = useMemo<ExportApi>(
    () => ({
      codec,
      setCodec,
      maxHeight,
      setMaxHeight,
      keepFull,
      setKeepFull,
      exportFolder,
      defaultFolder,
      chooseFolder,
      run,
      exporting: run.running,
      startRun,
      cancel,
      summary,
      dismissSummary: () => setSummary(null),
      reportState,
      sendReport,
      banner,
      dismissBanner: () => {
        clearTimeout(bannerTimer.current);
        setBanner(null);
      },
      toasts,
      dismissToast,
      openFolder,
    }),
    [
      codec,
      maxHeight,
      keepFull,
      exportFolder,
      defaultFolder,
      chooseFolder,
      run,
      startRun,
      cancel,
      summary,
      reportState,
      sendReport,
      banner,
      toasts,
      dismissToast,
      openFolder,
    ],
  );
  return <ExportContext.Provider value={api}>{children}</ExportContext.Provider>;
}

export function useExport(): ExportApi {
  const api = useContext(ExportContext);
  if (!api) throw new Error('useExport needs an ExportProvider');
  return api;
}
