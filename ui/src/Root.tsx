import type { ReactNode } from 'react';
import { AgentProvider } from './agent/AgentContext';
import type { AgentClient } from './agent/agentClient';
import type { Analytics } from './analytics/analytics';
import { AnalyticsProvider } from './analytics/AnalyticsProvider';
import { App } from './App';
import type { NativeBridge } from './bridge/bridge';
import { BridgeProvider } from './bridge/BridgeContext';
import { ClipsProvider } from './clips/ClipsContext';
import { SourceProvider, type SourceProviderProps } from './source/SourceContext';

export interface RootProps {
  bridge: NativeBridge;
  analytics?: Analytics;
  agent?: AgentClient;
  source?: Omit<SourceProviderProps, 'children'>;
  children?: ReactNode;
}

/** Every provider the page needs, in dependency order; tests mount the same tree with their own parts. */
export function Root({ bridge, analytics, agent, source, children }: RootProps) {
  return (
    <BridgeProvider bridge={bridge}>
      <AnalyticsProvider analytics={analytics}>
        <AgentProvider client={agent}>
          <SourceProvider {...source}>
            <ClipsProvider>{children ?? <App />}</ClipsProvider>
          </SourceProvider>
        </AgentProvider>
      </AnalyticsProvider>
    </BridgeProvider>
  );
}
