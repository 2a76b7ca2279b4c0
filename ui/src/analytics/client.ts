// What the interface asks of a usage-analytics client, and the lazily loaded posthog-js implementation.

export type Properties = Record<string, unknown>;

export interface ClientSettings {
  api_host: string;
  person_profiles: 'identified_only';
  persistence: 'localStorage';
  autocapture: false;
  capture_pageview: false;
  capture_pageleave: false;
  disable_session_recording: true;
  disable_surveys: true;
  disable_external_dependency_loading: true;
}

export interface AnalyticsClient {
  init(projectKey: string, settings: ClientSettings): void;
  /** Turns capturing on. */
  optIn(): void;
  /** Turns capturing off. */
  optOut(): void;
  /** Forgets the anonymous identity and the registered properties. */
  reset(): void;
  /** Properties sent with every later event. */
  register(properties: Properties): void;
  capture(event: string, properties: Properties, options?: { beacon?: boolean }): void;
}

export function clientSettings(host: string): ClientSettings {
  return {
    api_host: host,
    person_profiles: 'identified_only',
    persistence: 'localStorage',
    autocapture: false,
    capture_pageview: false,
    capture_pageleave: false,
    disable_session_recording: true,
    disable_surveys: true,
    disable_external_dependency_loading: true,
  };
}

type PostHogLike = {
  init(key: string, config: object): unknown;
  opt_in_capturing(): void;
  opt_out_capturing(): void;
  reset(): void;
  register(props: Properties): void;
  capture(event: string, props: Properties, options?: object): unknown;
};

/**
 * A client whose library is fetched on first use; calls made meanwhile run in order once it has loaded.
 * A library that fails to load drops the calls: analytics must never disturb the page.
 */
export function createLazyClient(load: () => Promise<PostHogLike>): AnalyticsClient {
  let lib: PostHogLike | null = null;
  let failed = false;
  let loading: Promise<void> | null = null;
  const pending: ((p: PostHogLike) => void)[] = [];

  const run = (op: (p: PostHogLike) => void) => {
    if (failed) return;
    if (lib) {
      try {
        op(lib);
      } catch (err) {
        console.warn('[analytics] client call failed:', err);
      }
      return;
    }
    pending.push(op);
    loading ??= load().then(
      (loaded) => {
        lib = loaded;
        for (const queued of pending.splice(0)) run(queued);
      },
      (err: unknown) => {
        failed = true;
        pending.length = 0;
        console.warn('[analytics] client failed to load:', err);
      },
    );
  };

  return {
    init: (key, settings) => run((p) => p.init(key, settings)),
    optIn: () => run((p) => p.opt_in_capturing()),
    optOut: () => run((p) => p.opt_out_capturing()),
    reset: () => run((p) => p.reset()),
    register: (props) => run((p) => p.register({ ...props })),
    capture: (event, props, options) =>
      run((p) => p.capture(event, { ...props }, options?.beacon ? { transport: 'sendBeacon' } : undefined)),
  };
}

export function createPostHogClient(): AnalyticsClient {
  return createLazyClient(async () => (await import('posthog-js')).default as unknown as PostHogLike);
}
