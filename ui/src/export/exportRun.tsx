// The export run as the page follows it. The run, its event subscriptions and the failure summary live here
// rather than in the panel, so closing the panel during an export loses nothing and the exporting flag is always
// cleared when the run ends. The run's states are the pure reducer's (runState.ts); this store starts and cancels
// runs, feeds it the agent's events and acts on how a run ends.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useAgent } from '../agent/AgentContext';
import { useAnalytics } from '../analytics/AnalyticsContext';
import { describeLink } from '../analytics/describeLink';
import { scrubText } from '../analytics/scrub';
import type { Properties } from '../analytics/client';
import { useBridge } from '../bridge/BridgeContext';
import { useSupportMail } from '../lib/useSupportMail';
import { useSource } from '../source/SourceContext';
import type { AudioFormat, Clip } from '../types';
import { useExportSettings } from './exportSettings';
import { errorCode, exportIdentifier, problemText } from './format';
import { useNotices } from './notices';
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

export interface StartOptions {
  kind: ExportKind;
  audioFormat: AudioFormat;
}

export interface ExportRunApi {
  run: ExportRun;
  startRun(clips: Clip[], options: StartOptions): Promise<void>;
  cancel(clipIndex: number | null): Promise<void>;
  summary: FailureSummary | null;
  dismissSummary(): void;
  reportState: ReportState;
  sendReport(): Promise<void>;
}

const ExportRunContext = createContext<ExportRunApi | null>(null);

type Json = Record<string, unknown>;
const asJson = (value: unknown): Json => (typeof value === 'object' && value !== null ? (value as Json) : {});

interface StartedRecord {
  at: number;
  props: Properties;
}

export function ExportRunProvider({ children }: { children: ReactNode }) {
  const bridge = useBridge();
  const agent = useAgent();
  const analytics = useAnalytics();
  const source = useSource();
  const settings = useExportSettings();
  const notices = useNotices();
  const { confirmMail } = useSupportMail();

  const [run, setRun] = useState<ExportRun>(IDLE_RUN);
  const [summary, setSummary] = useState<FailureSummary | null>(null);
  const [reportState, setReportState] = useState<ReportState>('idle');

  // Event handlers and the start request's answer interleave; they read and change the run through this ref so each
  // sees what the one before it did, not the last render's copy.
  const runRef = useRef<ExportRun>(IDLE_RUN);
  const started = useRef<StartedRecord | null>(null);
  const dispatch = useCallback((action: RunAction) => {
    runRef.current = runReducer(runRef.current, action);
    setRun(runRef.current);
  }, []);

  // A new source (or a new text in the URL field) makes an old failure summary meaningless.
  const sourceKey = JSON.stringify([source.urlText, source.resolvedUrl, source.localFilePath]);
  const [summarySource, setSummarySource] = useState(sourceKey);
  if (summarySource !== sourceKey) {
    setSummarySource(sourceKey);
    setSummary(null);
  }

  const { showBanner, addToast } = notices;
  const exportComplete = useCallback(
    (count: number, folder: string, seconds: number, note: string) => {
      const props = { clip_count: count, clip_duration_seconds: Math.round(seconds) };
      analytics.track('clip_exported', props);
      if (analytics.markExportDone()) analytics.track('first_export', props);
      showBanner(count, folder, note);
    },
    [analytics, showBanner],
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
      exportComplete(outcome.exported, outcome.folder, outcome.totalSeconds, outcome.fullVideoNote);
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

  const { codec, maxHeight, keepFull, exportFolder } = settings;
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
      const runContext = now.context;
      dispatch({ type: 'reset' });
      exportFailed(errorCode(result.error));
      await confirmMail(
        `Export could not start: ${result.error}`,
        'Export could not start',
        `Export problem: could not start (${result.error})\n${runContext}`,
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

  const sendReport = useCallback(async () => {
    const report = summary?.report;
    if (!report) return;
    setReportState('sending');
    const ok = await analytics.sendErrorReport(report);
    setReportState(ok ? 'sent' : 'failed');
  }, [analytics, summary]);

  const api = useMemo<ExportRunApi>(
    () => ({
      run,
      startRun,
      cancel,
      summary,
      dismissSummary: () => setSummary(null),
      reportState,
      sendReport,
    }),
    [run, startRun, cancel, summary, reportState, sendReport],
  );
  return <ExportRunContext.Provider value={api}>{children}</ExportRunContext.Provider>;
}

export function useExportRun(): ExportRunApi {
  const api = useContext(ExportRunContext);
  if (!api) throw new Error('useExportRun needs an ExportRunProvider');
  return api;
}
