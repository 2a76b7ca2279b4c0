// The DASH player, loaded only when a manifest is played. Its reports stop the moment it is stopped.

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
interface ShakaModule {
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

const loadShaka = async (): Promise<ShakaModule> => {
  const loaded = (await import('shaka-player/dist/shaka-player.dash.js')) as unknown as {
    default?: ShakaModule;
  } & ShakaModule;
  return loaded.default ?? loaded;
};

/** Plays a manifest into the element; stream errors go to onError with a code. Answers the stop function. */
export function startDash(
  video: HTMLVideoElement,
  address: string,
  onError: (code: string) => void,
  load: () => Promise<ShakaModule> = loadShaka,
): () => void {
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
  return () => {
    stopped = true;
    const p = player;
    player = null;
    void p?.destroy().catch(() => {});
  };
}
