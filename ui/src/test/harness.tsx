// Mounts the whole page with a scripted shell, a scripted agent and a recording analytics client.

import { render } from '@testing-library/react';
import type { ReactNode } from 'react';
import { vi } from 'vitest';
import { createAgentClient } from '../agent/agentClient';
import { createAnalytics } from '../analytics/analytics';
import type { AnalyticsClient } from '../analytics/client';
import type { NativeBridge } from '../bridge/bridge';
import { createTestBridge, type CommandHandler } from '../bridge/testBridge';
import { Root } from '../Root';

export const AGENT = 'http://agent.test';

export type AgentReply = { status: number; body: unknown } | Error;
export type AgentRoute = (url: URL, init: RequestInit) => AgentReply | Promise<AgentReply>;

export function recordingClient() {
  const events: { name: string; props: Record<string, unknown> }[] = [];
  const client: AnalyticsClient = {
    init: () => {},
    optIn: () => {},
    optOut: () => {},
    reset: () => {},
    register: () => {},
    capture: (name, props) => events.push({ name, props }),
  };
  return { client, events };
}

export interface PageOptions {
  commands?: Record<string, CommandHandler>;
  agent?: AgentRoute;
  bridge?: NativeBridge;
  consent?: 'granted' | 'denied';
  hevcPlayable?: boolean;
  readBrowserClipboard?: () => Promise<string>;
  /** Replaces the page inside the providers. */
  children?: ReactNode;
}

export function renderPage(options: PageOptions = {}) {
  if (options.consent) localStorage.setItem('morvane-analytics-consent', options.consent);
  // The page checks for updates at start; without a newer version the check answers nothing.
  const shell = createTestBridge({ agent_token: () => 'tok', 'plugin:updater|check': () => null, ...options.commands });
  const bridge = options.bridge ?? shell;
  const requests: { url: URL; init: RequestInit }[] = [];
  const fetch = vi.fn(async (input: string | URL | Request, init: RequestInit = {}) => {
    const url = new URL(String(input));
    requests.push({ url, init });
    const reply = options.agent ? await options.agent(url, init) : { status: 404, body: 'not_found' };
    if (reply instanceof Error) throw reply;
    const body = typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body);
    return new Response(body, { status: reply.status });
  });
  const agent = createAgentClient({ bridge, fetch: fetch as unknown as typeof globalThis.fetch, base: AGENT });
  const recorder = recordingClient();
  const analytics = createAnalytics({
    projectKey: 'phc_test',
    host: 'https://ingest.test',
    makeClient: () => recorder.client,
  });
  const alert = vi.fn();
  const view = render(
    <Root
      bridge={bridge}
      agent={agent}
      analytics={analytics}
      source={{
        alert,
        hevcPlayable: () => options.hevcPlayable ?? false,
        readBrowserClipboard: options.readBrowserClipboard,
      }}
    >
      {options.children}
    </Root>,
  );
  return { ...view, shell, requests, alert, events: recorder.events, analytics };
}

export const resolveAnswer = (over: Record<string, unknown> = {}) => ({
  capabilities: { fast_max_height: 720, full_video_bytes: 0, true_max_height: 1080, true_max_requires_reencode: false },
  duration: 75.0,
  id: 'vid1',
  preview: { dash: false, local_upgrade_height: 0, requires_local_preview: false, url: 'http://127.0.0.1:9/v.mp4' },
  thumbnail: null,
  title: 'Loopback clip',
  ...over,
});
