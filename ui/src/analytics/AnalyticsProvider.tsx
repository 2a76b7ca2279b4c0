import { useEffect, useRef, type ReactNode } from 'react';
import { useBridge } from '../bridge/BridgeContext';
import { platformName } from '../lib/platform';
import type { Analytics } from './analytics';
import { AnalyticsContext } from './AnalyticsContext';
import { analytics as pageAnalytics } from './index';
import { startSessionTiming } from './sessionTiming';

/** Wraps the page: sets the event context, starts the client when allowed, and times the session. */
export function AnalyticsProvider({
  analytics = pageAnalytics,
  userAgent = navigator.userAgent,
  children,
}: {
  analytics?: Analytics;
  userAgent?: string;
  children: ReactNode;
}) {
  const bridge = useBridge();
  const opened = useRef(false);

  useEffect(() => {
    if (!analytics.available) return;
    let live = true;
    analytics.setContext({ platform: platformName(userAgent) });
    bridge.appVersion().then(
      (version) => {
        if (live) analytics.setContext({ app_version: version });
      },
      () => {},
    );
    if (analytics.allowed()) analytics.start();
    if (!opened.current) {
      opened.current = true;
      analytics.track('app_opened');
    }
    const stopListening = analytics.onConsentChange(() => {
      if (analytics.allowed()) analytics.start();
    });
    const stopTiming = startSessionTiming({
      track: (name, props) => analytics.track(name, props),
      trackOnExit: (name, props) => analytics.trackOnExit(name, props),
    });
    return () => {
      live = false;
      stopListening();
      stopTiming();
    };
  }, [analytics, bridge, userAgent]);

  return <AnalyticsContext.Provider value={analytics}>{children}</AnalyticsContext.Provider>;
}
