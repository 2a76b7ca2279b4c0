// Stand-ins for agent routes that the built program does not serve yet. Each route is probed on the real agent
// first; only a route that answers the frame's "not_found" is replaced, inside the browser page alone.

import type { Page } from 'playwright-core';
import { AGENT } from './desktop';

export type RouteAnswer = { status: number; body: unknown };

/** Whether the real agent has the route (a missing one gives 404 "not_found" whatever the request). */
export async function agentHasRoute(route: string): Promise<boolean> {
  const res = await fetch(`${AGENT}${route}`);
  const body = await res.text();
  return !(res.status === 404 && body === 'not_found');
}

/** Answers GET /resolve in the page when the real agent lacks it; returns the function that makes the answers. */
export async function stubResolve(page: Page, answer: (address: string) => RouteAnswer): Promise<void> {
  await page.route(/^http:\/\/localhost:4000\/resolve\?/, async (route) => {
    const request = route.request();
    const headers = {
      'Access-Control-Allow-Origin': '*',
      'Access-Control-Allow-Methods': 'GET, HEAD, POST, OPTIONS',
      'Access-Control-Allow-Headers': 'Content-Type, Range, X-Morvane-Token',
    };
    if (request.method() === 'OPTIONS') {
      await route.fulfill({ status: 200, headers, body: '' });
      return;
    }
    const token = request.headers()['x-morvane-token'];
    if (!token) {
      await route.fulfill({ status: 401, headers, body: 'missing_agent_token' });
      return;
    }
    const raw = new URL(request.url()).search
      .slice(1)
      .split('&')
      .find((pair) => pair.startsWith('url='));
    const { status, body } = answer(decodeURIComponent(raw?.slice(4) ?? ''));
    await route.fulfill({
      status,
      headers: { ...headers, 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
  });
}
