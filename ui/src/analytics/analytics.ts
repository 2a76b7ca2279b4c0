// Usage analytics: events leave the page only after the user agreed. The one exception is an error report the
// user asks for after a failed export. Everything here is safe to call at any time; without consent it is a no-op.

import { STORAGE_KEYS } from '../lib/storage';
import { randomId } from '../lib/uuid';
import { clientSettings, type AnalyticsClient, type Properties } from './client';

export type Consent = 'granted' | 'denied';

export const CONSENT_CHANGED_EVENT = 'morvane-analytics-consent-changed';

export interface AnalyticsDeps {
  projectKey: string;
  host: string;
  /** Made on first start only, so the library is not even fetched without consent. */
  makeClient: () => AnalyticsClient;
  storage?: () => Storage | undefined;
  events?: EventTarget;
  fetch?: typeof fetch;
  newId?: () => string;
}

export interface Analytics {
  readonly available: boolean;
  readonly launchId: string;
  getConsent(): Consent | null;
  allowed(): boolean;
  setConsent(value: Consent): void;
  consentAskDue(): boolean;
  markExportDone(): boolean;
  onConsentChange(handler: () => void): () => void;
  setContext(properties: Properties): void;
  start(): void;
  track(name: string, properties?: Properties): void;
  trackOnExit(name: string, properties?: Properties): void;
  sendErrorReport(report: Properties): Promise<boolean>;
}

export function createAnalytics(deps: AnalyticsDeps): Analytics {
  const available = deps.projectKey !== '';
  const storage = deps.storage ?? (() => globalThis.localStorage);
  const events = deps.events ?? globalThis;
  const newId = deps.newId ?? randomId;
  const launchId = newId();
  const context: Properties = { launch_id: launchId };
  let client: AnalyticsClient | null = null;

  const read = (key: string): string | null => {
    try {
      return storage()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  };
  const write = (key: string, value: string): boolean => {
    try {
      const s = storage();
      if (!s) return false;
      s.setItem(key, value);
      return true;
    } catch {
      return false;
    }
  };
  const fireChanged = () => events.dispatchEvent(new Event(CONSENT_CHANGED_EVENT));

  const getConsent = (): Consent | null => {
    const value = read(STORAGE_KEYS.analyticsConsent);
    return value === 'granted' || value === 'denied' ? value : null;
  };
  const allowed = () => available && getConsent() === 'granted';

  const start = () => {
    if (!allowed()) return;
    if (client) {
      client.optIn();
      // A reset on withdrawal made the client forget the context; every later event must carry it again.
      client.register({ app: 'desktop', ...context });
      return;
    }
    client = deps.makeClient();
    client.init(deps.projectKey, clientSettings(deps.host));
    client.optIn();
    client.register({ app: 'desktop', ...context });
  };

  const capture = (name: string, properties: Properties | undefined, beacon: boolean) => {
    if (!client || !allowed()) return;
    client.capture(name, properties ?? {}, beacon ? { beacon: true } : undefined);
  };

  return {
    available,
    launchId,
    getConsent,
    allowed,
    setConsent(value) {
      write(STORAGE_KEYS.analyticsConsent, value);
      if (value === 'granted') {
        start();
        capture('analytics_opted_in', undefined, false);
      } else if (client) {
        client.optOut();
        client.reset();
      }
      fireChanged();
    },
    consentAskDue: () => read(STORAGE_KEYS.firstExportDone) !== null,
    markExportDone() {
      if (read(STORAGE_KEYS.firstExportDone) !== null) return false;
      if (!write(STORAGE_KEYS.firstExportDone, '1')) return false;
      fireChanged();
      return true;
    },
    onConsentChange(handler) {
      const listener = () => handler();
      events.addEventListener(CONSENT_CHANGED_EVENT, listener);
      return () => events.removeEventListener(CONSENT_CHANGED_EVENT, listener);
    },
    setContext(properties) {
      Object.assign(context, properties);
      if (client && allowed()) client.register({ ...properties });
    },
    start,
    track: (name, properties) => capture(name, properties, false),
    trackOnExit: (name, properties) => capture(name, properties, true),
    async sendErrorReport(report) {
      if (!available) return false;
      const properties: Properties = { app: 'desktop', ...context, ...report };
      if (client && allowed()) {
        client.capture('error_report_sent', properties);
        return true;
      }
      try {
        const send = deps.fetch ?? globalThis.fetch.bind(globalThis);
        const response = await send(`${deps.host.replace(/\/$/, '')}/i/v0/e/`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({
            api_key: deps.projectKey,
            event: 'error_report_sent',
            distinct_id: newId(),
            properties: { ...properties, $process_person_profile: false },
          }),
        });
        return response.ok;
      } catch {
        return false;
      }
    },
  };
}
