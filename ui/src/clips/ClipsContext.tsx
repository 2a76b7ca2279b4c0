// The editor of the loaded source: clips, marks, selection, edit mode, undo, toasts, the page's current time and
// the keyboard. The player reports positions and its element here; timeline, list and export panel read useClips().

import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useReducer,
  useRef,
  useState,
  type ReactNode,
} from 'react';
import { flushSync } from 'react-dom';
import { useAnalytics } from '../analytics/AnalyticsContext';
import { togglePlayback } from '../lib/playback';
import { STORAGE_KEYS, storageGet, storageSet } from '../lib/storage';
import { awaitsFirstPicture, seekMustWait, seekSource, sourceDuration, sourceTime } from '../lib/sourceClock';
import { useSource } from '../source/SourceContext';
import type { Clip, ClipSort, EditTarget } from '../types';
import { sortByStart } from './clipOps';
import { editorReducer, initialEditor, type EditorState } from './editor';
import { controlOwnsKey, decideKey, followFocusOrigin, isTypingTarget, type KeyAction } from './keys';
import { acceptTimeReport } from './timeReport';

export const TOAST_MS = 1200;

declare global {
  interface Window {
    /** The current player's video element; the editor's keys and buttons act on it. */
    __HARVELON_VIDEO__?: HTMLVideoElement | null;
  }
}

export const currentVideo = (): HTMLVideoElement | null => window.__HARVELON_VIDEO__ ?? null;

export interface ClipsApi extends EditorState {
  /** The clips in the order the list shows them. */
  displayClips: Clip[];
  canUndo: boolean;
  canRedo: boolean;
  /** The position the page shows and asks the player for, in seconds. */
  currentTime: number;
  clipSort: ClipSort;
  setClipSort: (sort: ClipSort) => void;
  exportOpen: boolean;
  /** Puts back the clips the page kept for its source, with no history (after its process ended). */
  restoreClips: (clips: Clip[]) => void;
  openExport: () => void;
  closeExport: () => void;

  /** The timeline's seek: at once when the element has metadata, else once it has. */
  seek: (seconds: number) => void;
  /** A position reported by the player. */
  reportTime: (seconds: number) => void;
  /** The player hands over its element (null when it goes). */
  bindVideo: (video: HTMLVideoElement | null) => void;

  markButton: () => void;
  undo: () => void;
  redo: () => void;
  selectClip: (id: string, additive: boolean) => void;
  toggleSelect: (id: string, checked: boolean) => void;
  playClip: (start: number, end: number) => void;
  changeName: (id: string, text: string) => void;
  commitName: (id: string) => void;
  startEdit: (target: NonNullable<EditTarget>) => void;
  /** The Apply button: moves the point without a toast. */
  applyEdit: () => void;
  /** The Cancel button: ends the edit without a toast. */
  cancelEdit: () => void;
  deleteSelected: () => void;
}

const ClipsContext = createContext<ClipsApi | null>(null);

const readSort = (): ClipSort => (storageGet(STORAGE_KEYS.clipSort) === 'created' ? 'created' : 'timeline');

export function ClipsProvider({ children }: { children: ReactNode }) {
  const source = useSource();
  const analytics = useAnalytics();
  const [state, dispatch] = useReducer(editorReducer, undefined, initialEditor);
  const [currentTime, setCurrentTime] = useState(0);
  const [clipSort, setSort] = useState<ClipSort>(readSort);
  const [exportOpen, setExportOpen] = useState(false);
  const [video, setVideo] = useState<HTMLVideoElement | null>(null);

  const stateRef = useRef(state);
  const lastKnown = useRef(0);
  const lastSeekAt = useRef<number | null>(null);
  const pendingSeek = useRef<number | null>(null);
  const sourceRef = useRef(source);
  useEffect(() => {
    stateRef.current = state;
    sourceRef.current = source;
  });

  const setTime = useCallback((seconds: number) => {
    lastKnown.current = seconds;
    setCurrentTime(seconds);
  }, []);

  // The player compares the time it is handed with the element's position when it gets it. Times that come from
  // the element or were just put on it are handed over at once: drawn later, the comparison would meet an element
  // that has moved on since (playing, or sought by something else) and send it back to a stale time.
  const setTimeNow = useCallback((seconds: number) => flushSync(() => setTime(seconds)), [setTime]);

  /** A seek by the page owns the current time for a moment (see acceptTimeReport). */
  const pageSeek = useCallback(
    (seconds: number) => {
      lastSeekAt.current = performance.now();
      setTimeNow(seconds);
    },
    [setTimeNow],
  );

  const reportTime = useCallback(
    (seconds: number) => {
      const context = { now: performance.now(), lastSeekAt: lastSeekAt.current, lastKnown: lastKnown.current };
      if (acceptTimeReport(seconds, context)) setTimeNow(seconds);
    },
    [setTimeNow],
  );

  // A record with another id starts with nothing of the previous one; the same file opened again keeps its clips.
  const recordId = source.record?.id ?? null;
  const [seenId, setSeenId] = useState(recordId);
  if (recordId !== null && recordId !== seenId) {
    setSeenId(recordId);
    if (seenId !== null) {
      dispatch({ type: 'newRecord' });
      setCurrentTime(0);
    }
  }
  useEffect(() => {
    if (recordId === null) return;
    lastKnown.current = 0;
    pendingSeek.current = 0;
    const first = document.querySelector('video');
    if (first) first.currentTime = 0;
  }, [recordId]);

  useEffect(
    () =>
      source.onAddressLoadStart(() => {
        dispatch({ type: 'clearSource' });
        setTime(0);
      }),
    [source, setTime],
  );

  // Position reports straight from the element, and the page's pending seek once it can take it.
  useEffect(() => {
    if (!video) return;
    const onTime = () => reportTime(sourceTime(video));
    const onData = () => {
      if (pendingSeek.current !== null) {
        seekSource(video, pendingSeek.current);
        pendingSeek.current = null;
      }
      setTimeNow(sourceTime(video));
    };
    const onMetadata = () => {
      if (!awaitsFirstPicture(video)) onData();
    };
    video.addEventListener('timeupdate', onTime);
    video.addEventListener('seeked', onTime);
    video.addEventListener('loadedmetadata', onMetadata);
    video.addEventListener('loadeddata', onData);
    return () => {
      video.removeEventListener('timeupdate', onTime);
      video.removeEventListener('seeked', onTime);
      video.removeEventListener('loadedmetadata', onMetadata);
      video.removeEventListener('loadeddata', onData);
    };
  }, [video, reportTime, setTimeNow]);

  // Each toast gets its own full time on screen: a newer toast restarts the timer.
  const toastSerial = state.toast?.serial;
  useEffect(() => {
    if (toastSerial === undefined) return;
    const timer = setTimeout(() => dispatch({ type: 'clearToast', serial: toastSerial }), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toastSerial]);

  const seek = useCallback(
    (seconds: number) => {
      const element = currentVideo();
      if (element && !seekMustWait(element)) seekSource(element, seconds);
      else pendingSeek.current = seconds;
      pageSeek(seconds);
    },
    [pageSeek],
  );

  const openExport = useCallback(() => setExportOpen(true), []);

  const markButton = useCallback(() => {
    const element = currentVideo();
    const s = stateRef.current;
    if (!element || s.editTarget) return;
    const at = sourceTime(element);
    if (s.inMark !== null && s.outMark === null) {
      analytics.track('clip_created', {
        source_type: sourceRef.current.localFilePath ? 'file' : 'url',
        clip_duration_seconds: Math.round(Math.abs(at - s.inMark)),
      });
      if (storageGet(STORAGE_KEYS.onboardingFirstTrim) === null) {
        storageSet(STORAGE_KEYS.onboardingFirstTrim, '1');
        analytics.track('onboarding_step_completed', { step: 'first_trim' });
      }
    }
    dispatch({ type: 'markButton', at });
  }, [analytics]);

  const playClip = useCallback((start: number, end: number) => {
    const element = currentVideo();
    if (!element) return;
    seekSource(element, start);
    void element.play()?.catch(() => {});
    const watch = () => {
      if (element.paused || element.ended) return;
      if (sourceTime(element) >= end - 0.03) {
        element.pause();
        return;
      }
      requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
  }, []);

  const applyEdit = useCallback(() => {
    const element = currentVideo();
    if (!element) return;
    dispatch({ type: 'applyEdit', at: sourceTime(element), announce: false });
  }, []);

  // One capture-phase listener decides each key before anything else on the page sees it.
  useEffect(() => {
    const run = (action: KeyAction, element: HTMLVideoElement | null) => {
      switch (action.kind) {
        case 'undo':
        case 'redo':
          dispatch({ type: action.kind });
          return;
        case 'cancelEdit':
          dispatch({ type: 'cancelEdit', announce: true });
          return;
        case 'applyEdit':
          dispatch({ type: 'applyEdit', at: element ? sourceTime(element) : null, announce: true });
          (document.activeElement as HTMLElement | null)?.blur?.();
          return;
      }
      if (!element) return;
      switch (action.kind) {
        case 'togglePlay':
          togglePlayback(element);
          return;
        case 'step': {
          const limit = Number.isFinite(element.duration) ? sourceDuration(element) : Infinity;
          const target = Math.min(limit, Math.max(0, sourceTime(element) + action.seconds));
          seekSource(element, target);
          pageSeek(target);
          return;
        }
        case 'openExport':
          if (stateRef.current.clips.length > 0) setExportOpen(true);
          return;
        case 'markIn':
          dispatch({ type: 'markIn', at: sourceTime(element) });
          return;
        case 'markOut':
          dispatch({ type: 'markOut', at: sourceTime(element) });
          return;
        case 'markToggle':
          dispatch({ type: 'markToggle', at: sourceTime(element) });
          return;
      }
    };
    const onKey = (event: KeyboardEvent) => {
      // A dialog in front of the editor takes the keyboard: none of the editor's keys reach what is behind it.
      if (document.querySelector('[role="dialog"][aria-modal="true"]')) return;
      const element = currentVideo();
      const action = decideKey({
        key: event.key,
        code: event.code,
        metaKey: event.metaKey,
        ctrlKey: event.ctrlKey,
        altKey: event.altKey,
        shiftKey: event.shiftKey,
        typing: isTypingTarget(event.target),
        ownedByControl: controlOwnsKey(event.target, event.key),
        editing: stateRef.current.editTarget !== null,
        hasVideo: element !== null,
      });
      if (!action) return;
      event.preventDefault();
      run(action, element);
    };
    const stopFollowing = followFocusOrigin(window);
    window.addEventListener('keydown', onKey, true);
    return () => {
      stopFollowing();
      window.removeEventListener('keydown', onKey, true);
    };
  }, [pageSeek]);

  const api = useMemo<ClipsApi>(
    () => ({
      ...state,
      displayClips: clipSort === 'timeline' ? sortByStart(state.clips) : state.clips,
      canUndo: state.history.past.length > 0,
      canRedo: state.history.future.length > 0,
      currentTime,
      clipSort,
      setClipSort: (sort) => {
        storageSet(STORAGE_KEYS.clipSort, sort);
        setSort(sort);
      },
      exportOpen,
      restoreClips: (clips) => dispatch({ type: 'restore', clips }),
      openExport,
      closeExport: () => setExportOpen(false),
      seek,
      reportTime,
      bindVideo: setVideo,
      markButton,
      undo: () => dispatch({ type: 'undo' }),
      redo: () => dispatch({ type: 'redo' }),
      selectClip: (id, additive) => dispatch({ type: 'select', id, additive }),
      toggleSelect: (id, checked) => dispatch({ type: 'toggleSelect', id, checked }),
      playClip,
      changeName: (id, text) => dispatch({ type: 'pendingName', id, text }),
      commitName: (id) => dispatch({ type: 'commitName', id }),
      startEdit: (target) => dispatch({ type: 'startEdit', target }),
      applyEdit,
      cancelEdit: () => dispatch({ type: 'cancelEdit', announce: false }),
      deleteSelected: () => dispatch({ type: 'deleteSelected' }),
    }),
    [state, clipSort, currentTime, exportOpen, openExport, seek, reportTime, markButton, playClip, applyEdit],
  );

  return <ClipsContext.Provider value={api}>{children}</ClipsContext.Provider>;
}

export function useClips(): ClipsApi {
  const clips = useContext(ClipsContext);
  if (!clips) throw new Error('useClips needs a ClipsProvider');
  return clips;
}
