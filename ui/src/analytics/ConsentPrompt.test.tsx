import { act, fireEvent, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { createBrowserBridge } from '../bridge/browserBridge';
import { renderPage } from '../test/harness';

beforeEach(() => localStorage.clear());

const prompt = () => screen.queryByRole('dialog', { name: 'Help me make Morvane better' });

describe('ConsentPrompt', () => {
  it('appears after the first successful export and records the answer', () => {
    const { analytics, events } = renderPage();
    expect(prompt()).toBeNull();
    act(() => void analytics.markExportDone());
    expect(prompt()).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Share' }));
    expect(localStorage.getItem('morvane-analytics-consent')).toBe('granted');
    expect(prompt()).toBeNull();
    expect(events.map((e) => e.name)).toEqual(['analytics_opted_in']);
  });

  it('records a refusal and sends nothing', () => {
    localStorage.setItem('morvane-first-export-done', '1');
    const { events } = renderPage();
    fireEvent.click(screen.getByRole('button', { name: 'No thanks' }));
    expect(localStorage.getItem('morvane-analytics-consent')).toBe('denied');
    expect(prompt()).toBeNull();
    expect(events).toEqual([]);
  });

  it.each([
    ['an answer is already stored', { consent: 'denied' as const }],
    ['the page runs outside the shell', { bridge: createBrowserBridge() }],
  ])('stays hidden when %s', (_name, options) => {
    localStorage.setItem('morvane-first-export-done', '1');
    renderPage(options);
    expect(prompt()).toBeNull();
  });
});

describe('AnalyticsProvider', () => {
  it('opens the session with the platform and the shell’s version in the context', async () => {
    const { events, analytics } = renderPage({
      consent: 'granted',
      commands: { 'plugin:app|version': () => '0.1.46' },
    });
    expect(events.map((e) => e.name)).toEqual(['app_opened']);
    await act(async () => {});
    expect(await analytics.sendErrorReport({})).toBe(true);
    expect(events.at(-1)).toMatchObject({ name: 'error_report_sent' });
    expect(events.at(-1)!.props).toMatchObject({ app: 'desktop', platform: 'linux', app_version: '0.1.46' });
  });
});
