import { createContext, useContext } from 'react';
import type { Analytics } from './analytics';
import { analytics as pageAnalytics } from './index';

export const AnalyticsContext = createContext<Analytics>(pageAnalytics);

export function useAnalytics(): Analytics {
  return useContext(AnalyticsContext);
}
