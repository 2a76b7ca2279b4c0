import { createContext, useContext, useMemo, type ReactNode } from 'react';
import { useBridge } from '../bridge/BridgeContext';
import { createAgentClient, type AgentClient } from './agentClient';

const AgentContext = createContext<AgentClient | null>(null);

/** Gives the page one agent client (and so one token cache); tests may pass their own. */
export function AgentProvider({ client, children }: { client?: AgentClient; children: ReactNode }) {
  const bridge = useBridge();
  const value = useMemo(() => client ?? createAgentClient({ bridge }), [client, bridge]);
  return <AgentContext.Provider value={value}>{children}</AgentContext.Provider>;
}

export function useAgent(): AgentClient {
  const agent = useContext(AgentContext);
  if (!agent) throw new Error('useAgent needs an AgentProvider');
  return agent;
}
