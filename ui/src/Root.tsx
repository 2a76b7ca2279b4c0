import type { ReactNode } from 'react';
import { AgentProvider } from './agent/AgentContext';
import type { AgentClient } from './agent/agentClient';
import type { Analytics } from './analytics/analytics';
import { AnalyticsProvider } from './analytics/AnalyticsProvider';
import { App } from './App';
import type { NativeBridge } from './bridge/bridge';
import { BridgeProvider } from './bridge/BridgeContext';
import { ErrorBoundary } from './components/ErrorBoundary';
import { ClipsProvider } from './clips/ClipsContext';
import { ExportProvider } from './export/ExportContext';
import { SettingsProvider } from './settings/SettingsContext';
import { SourceProvider, type SourceProviderProps } from './source/SourceContext';
import { UpdateProvider } from './updates/UpdateContext';

export interface RootProps {
  bridge: NativeBridge;
  analytics?: Analytics;
  agent?: AgentClient;
  source?: Omit<SourceProviderProps, 'children'>;
  children?: ReactNode;
}

/** The page under the error boundary, so that no render failure leaves a blank window. */
export function Root(props: RootProps) {
  return (
    <ErrorBoundary>
      <Providers {...props} />
    </ErrorBoundary>
  );
}

/** Every provider the page needs, in dependency order; tests mount the same tree with their own parts. */
function Providers({ bridge, analytics, agent, source, children }: RootProps) {
  return (
    <BridgeProvider bridge={bridge}>
      <AnalyticsProvider analytics={analytics}>
        <AgentProvider client={agent}>
          <SourceProvider {...source}>
            <SettingsProvider>
              <ClipsProvider>
                <UpdateProvider>
                  <ExportProvider>{children ?? <App />}</ExportProvider>
                </UpdateProvider>
              </ClipsProvider>
            </SettingsProvider>
          </SourceProvider>
        </AgentProvider>
      </AnalyticsProvider>
    </BridgeProvider>
  );
}
