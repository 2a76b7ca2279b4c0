import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { App } from './App';
import { BridgeProvider } from './bridge/BridgeContext';
import { createTestBridge } from './bridge/testBridge';

describe('App', () => {
  it.each([
    { name: 'token received', handler: () => 'abc123', text: 'Agent token received' },
    { name: 'empty token', handler: () => '', text: 'No agent token: empty agent token' },
    {
      name: 'command error text',
      handler: () => {
        throw 'agent token unavailable';
      },
      text: 'No agent token: agent token unavailable',
    },
  ])('shows the product name and the agent token state ($name)', async ({ handler, text }) => {
    const bridge = createTestBridge({ agent_token: handler });
    render(
      <BridgeProvider bridge={bridge}>
        <App />
      </BridgeProvider>,
    );
    expect(screen.getByRole('heading', { name: 'Morvane' })).toBeInTheDocument();
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['agent_token']);
  });
});
