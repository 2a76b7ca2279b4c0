// The page's analytics instance and its operations under their usual names.

import { ANALYTICS_HOST, ANALYTICS_PROJECT_KEY } from '../config';
import { createAnalytics, type Consent } from './analytics';
import { createPostHogClient, type Properties } from './client';

export const analytics = createAnalytics({
  projectKey: ANALYTICS_PROJECT_KEY,
  host: ANALYTICS_HOST,
  makeClient: createPostHogClient,
});

export const ANALYTICS_AVAILABLE = analytics.available;
export const getAnalyticsConsent = () => analytics.getConsent();
export const analyticsAllowed = () => analytics.allowed();
export const setAnalyticsConsent = (value: Consent) => analytics.setConsent(value);
export const consentAskDue = () => analytics.consentAskDue();
export const markExportDone = () => analytics.markExportDone();
export const onAnalyticsConsentChange = (handler: () => void) => analytics.onConsentChange(handler);
export const setAnalyticsContext = (properties: Properties) => analytics.setContext(properties);
export const startAnalytics = () => analytics.start();
export const track = (name: string, properties?: Properties) => analytics.track(name, properties);
export const trackOnExit = (name: string, properties?: Properties) => analytics.trackOnExit(name, properties);
export const sendErrorReport = (report: Properties) => analytics.sendErrorReport(report);

export { describeLink } from './describeLink';
export { fileExtension, scrubText } from './scrub';
export type { Analytics, Consent } from './analytics';
export type { Properties } from './client';
