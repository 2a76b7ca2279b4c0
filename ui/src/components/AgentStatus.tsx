import { useEffect, useState } from 'react';
import { useBridge } from '../bridge/BridgeContext';

type TokenState = { state: 'loading' } | { state: 'ready' } | { state: 'failed'; error: string };

export function AgentStatus() {
  const bridge = useBridge();
  const [token, setToken] = useState<TokenState>({ state: 'loading' });

  useEffect(() => {
    let live = true;
    bridge.invoke<unknown>('agent_token').then(
      (value) => {
        if (!live) return;
        if (typeof value === 'string' && value.length > 0) setToken({ state: 'ready' });
        else setToken({ state: 'failed', error: 'empty agent token' });
      },
      (reason: unknown) => {
        if (live) setToken({ state: 'failed', error: reason instanceof Error ? reason.message : String(reason) });
      },
    );
    return () => {
      live = false;
    };
  }, [bridge]);

  return (
    <p role="status" data-testid="agent-status">
      {token.state === 'loading' && 'Connecting to the agent…'}
      {token.state === 'ready' && 'Agent token received'}
      {token.state === 'failed' && `No agent token: ${token.error}`}
    </p>
  );
}
