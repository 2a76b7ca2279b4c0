import { useCallback, useEffect, useRef, useState } from 'react';
import { MutedIcon, PauseIcon, PlayIcon, VolumeIcon } from '../components/icons';
import { useSupportMail } from '../lib/useSupportMail';
import { startMse, type MseKind } from './msePlayer';
import { overlayText, probeDetail } from './overlay';
import {
  awaitFirstPicture,
  awaitsFirstPicture,
  holdPosition,
  seekMustWait,
  seekSource,
  sourceTime,
} from '../lib/sourceClock';
import { resumeIfMarked, resumeOnLoad, togglePlayback } from '../lib/playback';
import { isHlsAddress } from './sourceChoice';

export interface PreviewPlayerProps {
  mediaAddress: string | null;
  /** The record's id: a new key makes a new video element. */
  videoKey: string;
  requestedTime: number | null;
  unavailable: boolean;
  /** The record's audio codec, for the error overlay. */
  audioCodec: string | null;
  onTimeUpdate?: (seconds: number) => void;
  onStreamError?: (code: string) => void;
  onAspectRatio?: (ratio: number | null) => void;
  onReady?: () => void;
  onPlaybackError?: (detail: string | null) => void;
  /** The element of this key as it mounts, and null as it goes. */
  onVideoElement?: (video: HTMLVideoElement | null) => void;
  /** The agent whose stream proxy carries an HLS playlist's requests; none outside the application shell. */
  streamProxyBase?: string | null;
  /** The probe's request; the page's fetch by default. */
  probe?: typeof fetch;
}

export const SEEK_TOLERANCE = 0.05;
export const CONTROLS_HIDE_MS = 2000;
export const isDashAddress = (address: string | null) => !!address && address.includes('/yt-dash.mpd');
/**
 * The agent marks the files it serves as its own origin's alone, so no other site can embed them; the player asks
 * for them in CORS mode, which that mark does not bar and where the agent admits only the program's own pages.
 */
export const isLocalFileAddress = (address: string | null) => !!address && address.includes('/local-preview?');
/**
 * Which addresses the MSE player feeds. HLS goes through it too: the web view's own HLS playback seeks to the
 * keyframe before the asked time yet reports the asked time, so the picture would not be the frame being marked.
 * An HLS playlist the MSE player cannot play falls back to the web view's own playback (`nativeHls`).
 */
export function mseKindOf(address: string | null, nativeHls: string | null = null): MseKind | null {
  if (isDashAddress(address)) return 'dash';
  if (isHlsAddress(address) && address !== nativeHls) return 'hls';
  return null;
}

export const UNAVAILABLE_TEXTS = [
  'Unable to load preview stream',
  'This often happens on protected/DRM platforms. Direct clipping may not be possible.',
  'Use Screen Capture (record your screen while playing the video), then clip the recording.',
] as const;

// Element changes live outside the component: the element is the browser's, not render state.
const toggleMuted = (video: HTMLVideoElement | null) => {
  if (video) video.muted = !video.muted;
};
const setVolumeOf = (video: HTMLVideoElement | null, volume: number) => {
  if (video) video.volume = volume;
};
const togglePlayOf = (video: HTMLVideoElement | null) => {
  if (video) togglePlayback(video);
};

type Callbacks = Pick<
  PreviewPlayerProps,
  'onTimeUpdate' | 'onStreamError' | 'onAspectRatio' | 'onReady' | 'onPlaybackError' | 'onVideoElement' | 'probe'
>;

/** The preview: one video element per key, fed directly or through the DASH player, with its own controls. */
export function PreviewPlayer(props: PreviewPlayerProps) {
  const { mediaAddress, videoKey, requestedTime, unavailable, audioCodec } = props;
  const { mail } = useSupportMail();
  const [video, setVideo] = useState<HTMLVideoElement | null>(null);
  const callbacks = useRef<Callbacks>(props);
  useEffect(() => {
    callbacks.current = props;
  });

  const lastPosition = useRef(0);
  // Whether the element played at its last play or pause event: a new source's load pauses it without one.
  const playedLast = useRef(false);
  const pendingSeek = useRef<number | null>(null);
  const previous = useRef<{ key: string; address: string | null } | null>(null);
  // The HLS address now played by the web view itself, after the MSE player failed on it.
  const [nativeHls, setNativeHls] = useState<{ key: string; address: string } | null>(null);
  const [overlay, setOverlay] = useState<{ address: string; key: string; text: string } | null>(null);
  const [playing, setPlaying] = useState(false);
  const [muted, setMuted] = useState(false);
  const [volume, setVolume] = useState(1);
  const [controlsShown, setControlsShown] = useState(false);
  const [overMute, setOverMute] = useState(false);
  // The volume slider also shows while the keyboard is on the mute button or on the slider itself.
  const [focusInMute, setFocusInMute] = useState(false);
  const overSlider = useRef(false);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const published = useRef<HTMLVideoElement | null>(null);
  // Where a new source for the same key resumes; until that seek goes, the element's position is the one it asks for.
  const keepSeek = (seconds: number) => {
    pendingSeek.current = seconds;
    if (published.current) holdPosition(published.current, seconds);
  };
  const bindVideo = useCallback((element: HTMLVideoElement | null) => {
    setVideo(element);
    // The global names a mounted element or nothing: the editor's keys must never act on a removed one.
    if (element) window.__HARVELON_VIDEO__ = element;
    else if (window.__HARVELON_VIDEO__ === published.current) window.__HARVELON_VIDEO__ = null;
    published.current = element;
    callbacks.current.onVideoElement?.(element);
  }, []);

  // A new key starts from 0; a new address for the same key resumes where playback was.
  useEffect(() => {
    const before = previous.current;
    previous.current = { key: videoKey, address: mediaAddress };
    if (!before || before.key !== videoKey) {
      lastPosition.current = 0;
      pendingSeek.current = null;
      playedLast.current = false;
    } else if (before.address !== mediaAddress) {
      if (lastPosition.current > SEEK_TOLERANCE) keepSeek(lastPosition.current);
      // A better preview that arrives during playback plays on from there.
      if (published.current && playedLast.current) resumeOnLoad(published.current);
    }
    callbacks.current.onAspectRatio?.(null);
  }, [videoKey, mediaAddress]);

  const nativeAddress = nativeHls?.key === videoKey ? nativeHls.address : null;
  const mseKind = mseKindOf(mediaAddress, nativeAddress);
  // Whether an MSE player feeds the element: a new load of its makes it wait for its first picture again.
  const mseFed = useRef(false);
  useEffect(() => {
    mseFed.current = mseKind !== null;
  });
  useEffect(() => {
    if (!video || requestedTime === null) return;
    if (seekMustWait(video)) pendingSeek.current = requestedTime;
    else if (Math.abs(requestedTime - sourceTime(video)) > SEEK_TOLERANCE) seekSource(video, requestedTime);
  }, [video, requestedTime]);

  useEffect(() => {
    // Until the new key's element is in, the state still names the removed one: it gets no player.
    if (!video?.isConnected || !mediaAddress || !mseKind) return;
    awaitFirstPicture(video, video.readyState < 2);
    const stop = startMse(mseKind, video, mediaAddress, props.streamProxyBase ?? null, (code) => {
      if (mseKind === 'dash') {
        callbacks.current.onStreamError?.(code);
        return;
      }
      console.warn('[hls preview] playing in the web view instead:', code);
      // The element is handed over only once the MSE player has let go of it, resuming where playback was.
      void stop().then(() => {
        if (previous.current?.address !== mediaAddress || previous.current.key !== videoKey) return;
        if (lastPosition.current > SEEK_TOLERANCE) keepSeek(lastPosition.current);
        if (playedLast.current) resumeOnLoad(video);
        setNativeHls({ key: videoKey, address: mediaAddress });
      });
    });
    return () => {
      awaitFirstPicture(video, false);
      void stop();
    };
    // The proxy is the agent's for the page's whole life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [video, mediaAddress, mseKind, videoKey]);

  // A failed probe that answers after the source changed is dropped.
  useEffect(() => {
    // While an MSE player feeds the element, its errors are that player's to report (an element error with nothing
    // wrong is left over from a load it replaced).
    if (!video?.isConnected || !mediaAddress || mseKind) return;
    let cancelled = false;
    const onError = async () => {
      const detail = await probeDetail(mediaAddress, callbacks.current.probe);
      if (cancelled) return;
      callbacks.current.onPlaybackError?.(detail);
      setOverlay({ address: mediaAddress, key: videoKey, text: overlayText(audioCodec, detail) });
    };
    video.addEventListener('error', onError);
    // A source handed over from the MSE player may have failed before this listener was in.
    if (video.error) void onError();
    return () => {
      cancelled = true;
      video.removeEventListener('error', onError);
    };
  }, [video, mediaAddress, mseKind, videoKey, audioCodec]);

  useEffect(() => {
    if (!video) return;
    const sync = () => {
      playedLast.current = !video.paused;
      setPlaying(!video.paused);
      setMuted(video.muted);
      setVolume(video.volume);
    };
    const ratio = () => {
      if (video.videoWidth > 0 && video.videoHeight > 0) {
        callbacks.current.onAspectRatio?.(video.videoWidth / video.videoHeight);
      }
    };
    const onTime = () => {
      const t = sourceTime(video);
      if (t > 0) lastPosition.current = t;
      callbacks.current.onTimeUpdate?.(t);
    };
    // Once the element can take a seek: the one kept for it, and the playback a new source's load paused.
    const resume = () => {
      if (pendingSeek.current !== null) seekSource(video, pendingSeek.current);
      pendingSeek.current = null;
      resumeIfMarked(video);
    };
    const onMetadata = () => {
      ratio();
      if (!awaitsFirstPicture(video)) resume();
    };
    const onData = () => {
      awaitFirstPicture(video, false);
      ratio();
      resume();
      callbacks.current.onReady?.();
    };
    // A new load (the MSE player's recovery makes one) starts without a picture again.
    const onEmptied = () => {
      if (mseFed.current) awaitFirstPicture(video, true);
    };
    // Just paused, the web view's picture runs a few frames ahead of its clock; a seek to the clock shows the frame
    // the clock names, which is the frame a mark takes and a cut starts on. The seek goes the slack past the clock:
    // one to the very time the element already reports is answered at once, without a new picture.
    const onPause = () => {
      sync();
      if (video.ended || video.seeking || seekMustWait(video)) return;
      seekSource(video, sourceTime(video));
    };
    sync();
    const events: [string, () => void][] = [
      ['play', sync],
      ['pause', onPause],
      ['volumechange', sync],
      ['timeupdate', onTime],
      ['loadedmetadata', onMetadata],
      ['loadeddata', onData],
      ['emptied', onEmptied],
      ['resize', ratio],
    ];
    for (const [name, fn] of events) video.addEventListener(name, fn);
    return () => {
      for (const [name, fn] of events) video.removeEventListener(name, fn);
    };
  }, [video]);

  useEffect(() => () => clearTimeout(hideTimer.current), []);

  const showControls = () => {
    setControlsShown(true);
    clearTimeout(hideTimer.current);
    hideTimer.current = setTimeout(() => {
      if (!overSlider.current) setControlsShown(false);
    }, CONTROLS_HIDE_MS);
  };
  const hideControls = () => {
    clearTimeout(hideTimer.current);
    overSlider.current = false;
    setOverMute(false);
    setControlsShown(false);
  };
  const togglePlay = () => togglePlayOf(video);

  if (!mediaAddress) {
    if (unavailable) {
      return (
        <div className="player-panel unavailable" role="alert" data-testid="preview-unavailable">
          <h3>{UNAVAILABLE_TEXTS[0]}</h3>
          <p>{UNAVAILABLE_TEXTS[1]}</p>
          <p>{UNAVAILABLE_TEXTS[2]}</p>
          <button
            type="button"
            className="btn"
            onClick={() => void mail("Preview won't load", 'Preview: every source failed')}
          >
            Email us about this
          </button>
        </div>
      );
    }
    return (
      <div className="player-panel waiting" data-testid="preview-preparing">
        <span className="spinner" aria-hidden="true" />
        <span>Preparing preview…</span>
      </div>
    );
  }

  const shownOverlay = overlay && overlay.address === mediaAddress && overlay.key === videoKey ? overlay.text : null;
  const silent = muted || volume === 0;
  return (
    <div className="player" onMouseMove={showControls} onMouseLeave={hideControls} data-testid="player">
      <video
        key={videoKey}
        ref={bindVideo}
        className="player-video"
        src={mseKind ? undefined : mediaAddress}
        crossOrigin={isLocalFileAddress(mediaAddress) ? 'anonymous' : undefined}
        data-media-address={mediaAddress}
        playsInline
        preload="auto"
        draggable={false}
        onClick={togglePlay}
      />
      {shownOverlay !== null && (
        <div className="player-error" role="alert" data-testid="preview-error">
          <h3>Can’t preview this file</h3>
          <p className="player-error-text">{shownOverlay}</p>
          <button
            type="button"
            className="btn"
            onClick={() => void mail("A file won't preview", `Preview error:\n${shownOverlay}`)}
          >
            Email us about this
          </button>
        </div>
      )}
      <div className={`player-controls${controlsShown ? ' shown' : ''}`} data-testid="player-controls">
        <button type="button" className="icon-btn" aria-label={playing ? 'Pause' : 'Play'} onClick={togglePlay}>
          {playing ? <PauseIcon /> : <PlayIcon />}
        </button>
        <span
          className="mute-group"
          onMouseEnter={() => setOverMute(true)}
          onMouseLeave={() => setOverMute(false)}
          onFocus={() => setFocusInMute(true)}
          onBlur={(e) => {
            if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocusInMute(false);
          }}
        >
          <button
            type="button"
            className="icon-btn"
            aria-label={silent ? 'Unmute' : 'Mute'}
            onClick={() => toggleMuted(video)}
          >
            {silent ? <MutedIcon /> : <VolumeIcon />}
          </button>
          {(overMute || focusInMute) && (
            <input
              type="range"
              className="volume-slider"
              aria-label="Volume"
              aria-orientation="vertical"
              min={0}
              max={1}
              step={0.01}
              value={volume}
              onMouseEnter={() => (overSlider.current = true)}
              onMouseLeave={() => (overSlider.current = false)}
              onChange={(e) => {
                // Held in state at once: a controlled slider that waits for the element's event snaps back to the
                // old value in between, and a second key press then starts from there and is lost.
                const next = Number(e.target.value);
                setVolume(next);
                setVolumeOf(video, next);
              }}
            />
          )}
        </span>
      </div>
    </div>
  );
}
