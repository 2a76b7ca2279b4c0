// The MSE players, loaded only when one is played: shaka for DASH manifests, hls.js for HLS playlists (it turns
// transport-stream segments into what the web view's Media Source Extensions take). Their reports stop the moment
// they are stopped.

import type HlsPlayer from 'hls.js';
import { segmentClock } from './segmentStart';
import { setSourceOffset } from '../lib/sourceClock';

interface ShakaError {
  code?: number;
}
interface ShakaPlayer {
  attach(video: HTMLMediaElement): Promise<void>;
  configure(config: object): boolean;
  load(uri: string): Promise<void>;
  addEventListener(type: string, listener: (event: { detail?: ShakaError }) => void): void;
  destroy(): Promise<void>;
}
export interface ShakaModule {
  Player: { new (): ShakaPlayer; isBrowserSupported(): boolean };
  polyfill: { installAll(): void };
}

export const DASH_CONFIG = {
  streaming: {
    bufferingGoal: 30,
    rebufferingGoal: 1,
    bufferBehind: 30,
    retryParameters: { maxAttempts: 3 },
  },
  manifest: { retryParameters: { maxAttempts: 3 } },
};

export const MSE_UNSUPPORTED = 'mse_unsupported';

/**
 * The same buffer goals for HLS, on a plain MediaSource: the managed one stops streaming at the web view's whim and
 * plays through a source child that the element's own error handling does not see.
 */
export const HLS_CONFIG = {
  maxBufferLength: 30,
  maxMaxBufferLength: 30,
  backBufferLength: 30,
  preferManagedMediaSource: false,
};

export type MseKind = 'dash' | 'hls';

/** Stops a player; settles once it has let go of the element. */
export type StopPlayer = () => Promise<void>;

const loadShaka = async (): Promise<ShakaModule> => {
  const loaded = (await import('shaka-player/dist/shaka-player.dash.js')) as unknown as {
    default?: ShakaModule;
  } & ShakaModule;
  return loaded.default ?? loaded;
};

export type HlsModule = typeof HlsPlayer;
const loadHls = async (): Promise<HlsModule> => (await import('hls.js')).default;

/** Plays a manifest into the element; stream errors go to onError with a code. */
export function startDash(
  video: HTMLVideoElement,
  address: string,
  onError: (code: string) => void,
  load: () => Promise<ShakaModule> = loadShaka,
): StopPlayer {
  let stopped = false;
  let player: ShakaPlayer | null = null;
  const report = (code: string) => {
    if (!stopped) onError(code);
  };
  void (async () => {
    try {
      const shaka = await load();
      if (stopped) return;
      shaka.polyfill.installAll();
      if (!shaka.Player.isBrowserSupported() || typeof MediaSource === 'undefined') {
        report(MSE_UNSUPPORTED);
        return;
      }
      player = new shaka.Player();
      await player.attach(video);
      if (stopped) return;
      player.configure(DASH_CONFIG);
      player.addEventListener('error', (event) => report(`dash_error_${event.detail?.code ?? 'unknown'}`));
      await player.load(address);
    } catch (err) {
      report(`dash_load_failed_${(err as ShakaError | null)?.code ?? 'unknown'}`);
    }
  })();
  let destroyed: Promise<void> | null = null;
  return () => {
    stopped = true;
    if (!destroyed) {
      const p = player;
      player = null;
      destroyed = p ? p.destroy().catch(() => {}) : Promise.resolve();
    }
    return destroyed;
  };
}

/** The address of the agent's stream proxy for an upstream address. */
export const proxiedAddress = (proxyBase: string, address: string) =>
  `${proxyBase}/preview-stream?url=${encodeURIComponent(address)}`;

type Loader = InstanceType<HlsModule['DefaultConfig']['loader']>;
type LoaderArgs = Parameters<Loader['load']>;
type LoadedBytes = (sn: number | 'initSegment', data: ArrayBuffer) => void;

/**
 * The default loader of hls.js, handing a copy of the segments it loads to `loaded` (before hls.js may give the
 * bytes away to its worker). With a proxy base every request goes through the agent's stream proxy: the page is a
 * secure context that may not fetch plain http itself, and the agent adds the credentials the source needs.
 * Answers carry the upstream address, so that the playlists' relative addresses resolve against it.
 */
function watchingLoader(Hls: HlsModule, proxyBase: string | null, loaded: LoadedBytes) {
  const Base = Hls.DefaultConfig.loader;
  return class WatchingLoader extends Base {
    load(context: LoaderArgs[0], config: LoaderArgs[1], callbacks: LoaderArgs[2]) {
      const upstream = context.url;
      if (proxyBase) context.url = proxiedAddress(proxyBase, upstream);
      const frag = (context as { frag?: { sn: number | 'initSegment' } }).frag;
      super.load(context, config, {
        ...callbacks,
        onSuccess: (response, stats, ctx, details) => {
          if (frag && response.data instanceof ArrayBuffer) loaded(frag.sn, response.data.slice(0));
          ctx.url = upstream;
          callbacks.onSuccess({ ...response, url: upstream }, stats, ctx, details);
        },
      });
    }
  };
}

/**
 * Where hls.js lays the source: its timeline's 0 is the first decode time it met (initPTS), while the source's
 * clock starts where ffprobe says, at the earliest first timestamp of its streams (B-frames delay the pictures,
 * AAC priming puts the audio ahead). Read from the playlist's first segment, the two give the element's time at the
 * source's 0.
 */
function followSourceClock(Hls: HlsModule, player: HlsPlayer, video: HTMLVideoElement): LoadedBytes {
  let firstSn: number | null = null;
  let init: Uint8Array | null = null;
  let first: Uint8Array | null = null;
  let initPts: number | null = null;
  const settle = () => {
    if (!first || initPts === null) return;
    const clock = segmentClock(first, init);
    if (clock) setSourceOffset(video, clock.start - clock.videoMove - initPts, clock.videoStart - clock.start);
  };
  player.on(Hls.Events.LEVEL_LOADED, (_event, data) => {
    firstSn ??= data.details.startSN;
  });
  player.on(Hls.Events.INIT_PTS_FOUND, (_event, data) => {
    if (data.id !== 'main' || !(data.timescale > 0)) return;
    initPts = data.initPTS / data.timescale;
    settle();
  });
  return (sn, data) => {
    if (sn === 'initSegment') init ??= new Uint8Array(data);
    else if (sn === firstSn && !first) {
      first = new Uint8Array(data);
      settle();
    }
  };
}

/**
 * Plays an HLS playlist into the element through Media Source Extensions, whose seeks land on the asked frame, on
 * the source's own clock (see followSourceClock); a fatal error goes to onError with a code (a recovered one is
 * the player's own business). With a proxy base, the playlists and segments come through the agent's stream proxy.
 */
export function startHls(
  video: HTMLVideoElement,
  address: string,
  proxyBase: string | null,
  onError: (code: string) => void,
  load: () => Promise<HlsModule> = loadHls,
): StopPlayer {
  let stopped = false;
  let player: HlsPlayer | null = null;
  const report = (code: string) => {
    if (!stopped) onError(code);
  };
  void (async () => {
    try {
      const Hls = await load();
      if (stopped) return;
      if (!Hls.isSupported()) {
        report(MSE_UNSUPPORTED);
        return;
      }
      let loaded: LoadedBytes = () => {};
      player = new Hls({ ...HLS_CONFIG, loader: watchingLoader(Hls, proxyBase, (sn, data) => loaded(sn, data)) });
      loaded = followSourceClock(Hls, player, video);
      player.on(Hls.Events.ERROR, (_event, data) => {
        if (data.fatal) report(`hls_error_${data.details}`);
      });
      player.loadSource(address);
      player.attachMedia(video);
    } catch {
      report('hls_load_failed');
    }
  })();
  return () => {
    stopped = true;
    player?.destroy();
    player = null;
    setSourceOffset(video, null);
    return Promise.resolve();
  };
}

export const startMse = (
  kind: MseKind,
  video: HTMLVideoElement,
  address: string,
  proxyBase: string | null,
  onError: (code: string) => void,
) => (kind === 'dash' ? startDash(video, address, onError) : startHls(video, address, proxyBase, onError));
