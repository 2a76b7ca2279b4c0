// What the real window's page lays out, read in the page itself: the test build of the program
// (TEST_HOOKS_BIN) runs a probe script in its page after every load, which sends a snapshot of the page to a
// collector on this namespace's loopback ten times a second. A snapshot names the boxes of the controls and the
// pairs of them that overlap (as far as each is visible), so the test compares boxes, not pixels.

import { writeFileSync } from 'node:fs';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import path from 'node:path';

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Snapshot {
  /** Milliseconds since the epoch, at the collector. */
  at: number;
  /** Names the page load that sent it. */
  page: string;
  /** The content area below the source bar. */
  content: Box | null;
  width: number;
  height: number;
  /** The player's video: whether it has a picture to show. */
  videoReady: boolean;
  title: string;
  clips: number;
  toasts: number;
  more: string;
  notice: string;
  timeline: Box | null;
  markButton: Box | null;
  exportButton: Box | null;
  /** Visible controls whose boxes overlap, by a description of each. */
  overlaps: [string, string][];
}

const SCRIPT = `
(() => {
  if (window.__probe) return;
  window.__probe = true;
  const COLLECTOR = window.__probeCollector;
  const PAGE = Math.random().toString(36).slice(2);
  const box = (r) => r && { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) };
  // The part of an element the user can see: its box cut by every ancestor that clips.
  const visible = (el) => {
    let r = el.getBoundingClientRect();
    let { left, top, right, bottom } = r;
    for (let a = el.parentElement; a; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const c = a.getBoundingClientRect();
      left = Math.max(left, c.left); top = Math.max(top, c.top);
      right = Math.min(right, c.right); bottom = Math.min(bottom, c.bottom);
    }
    if (right - left < 1 || bottom - top < 1 || getComputedStyle(el).visibility === 'hidden') return null;
    return { left, top, right, bottom };
  };
  const describe = (el) => el.tagName.toLowerCase() + (el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\\s+/).join('.') : '') +
    ' "' + (el.getAttribute('aria-label') || el.textContent || el.value || '').trim().slice(0, 30) + '"';
  const controls = () => [...document.querySelectorAll('button, input, select, textarea, [role=slider], .timeline, .mark-controls, .key-hints, .clip-toast, .clip-toast-more, .export-banner')]
    .filter((el) => !el.closest('[aria-hidden=true]'));
  const snapshot = () => {
    const items = controls().map((el) => ({ el, r: visible(el) })).filter((i) => i.r);
    const overlaps = [];
    for (let i = 0; i < items.length; i++) for (let j = i + 1; j < items.length; j++) {
      const a = items[i], b = items[j];
      if (a.el.contains(b.el) || b.el.contains(a.el)) continue;
      const w = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
      const h = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
      if (w > 1 && h > 1) overlaps.push([describe(a.el), describe(b.el)]);
    }
    const video = document.querySelector('video');
    const exportButton = [...document.querySelectorAll('.column-export button')].find((b) => /^Export/.test(b.textContent.trim()));
    return {
      page: PAGE,
      content: box(document.querySelector('.content')?.getBoundingClientRect()),
      width: innerWidth, height: innerHeight,
      videoReady: !!video && video.readyState >= 2 && video.videoWidth > 0,
      title: (document.querySelector('.title-text') || {}).textContent || '',
      clips: document.querySelectorAll('.clip-row').length,
      toasts: document.querySelectorAll('[data-testid=clip-toast]').length,
      more: (document.querySelector('[data-testid=clip-toast-more]') || {}).textContent || '',
      notice: (document.querySelector('[data-testid=recovered-notice]') || {}).textContent || '',
      timeline: box(document.querySelector('.timeline')?.getBoundingClientRect()),
      markButton: box(document.querySelector('.mark-btn')?.getBoundingClientRect()),
      exportButton: box(exportButton?.getBoundingClientRect()),
      overlaps,
    };
  };
  setInterval(() => {
    try { fetch(COLLECTOR, { method: 'POST', body: JSON.stringify(snapshot()) }).catch(() => {}); } catch {}
  }, 100);
})();
`;

export interface PageProbe {
  /** The program's environment that runs the probe (with the test build). */
  env: Record<string, string>;
  /** Every snapshot so far, oldest first. */
  snapshots: Snapshot[];
  latest(): Snapshot | undefined;
  close(): Promise<void>;
}

export async function startPageProbe(folder: string): Promise<PageProbe> {
  const snapshots: Snapshot[] = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d: Buffer) => (body += d.toString()));
    req.on('end', () => {
      try {
        snapshots.push({ ...(JSON.parse(body) as Omit<Snapshot, 'at'>), at: Date.now() });
      } catch {
        // not a snapshot
      }
      res.writeHead(204, { 'Access-Control-Allow-Origin': '*' });
      res.end();
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  const script = path.join(folder, 'probe.js');
  writeFileSync(script, `window.__probeCollector = 'http://127.0.0.1:${port}/snapshot';\n${SCRIPT}`);
  return {
    env: { MORVANE_TEST_SCRIPT: script },
    snapshots,
    latest: () => snapshots.at(-1),
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
