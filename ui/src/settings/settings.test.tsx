import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ExportProvider } from '../export/ExportContext';
import { ExportPanel } from '../export/ExportPanel';
import { useSource } from '../source/SourceContext';
import { renderPage, resolveAnswer } from '../test/harness';
import type { ClipSort } from '../types';
import { readSettings } from './settings';
import { SettingsDialog } from './SettingsDialog';
import { SettingsProvider, useSettings } from './SettingsContext';

beforeEach(() => {
  localStorage.clear();
  document.documentElement.className = '';
});
afterEach(() => vi.unstubAllGlobals());

function fakeSystemAppearance(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: dark,
    addEventListener: (_: string, cb: () => void) => listeners.add(cb),
    removeEventListener: (_: string, cb: () => void) => listeners.delete(cb),
  };
  vi.stubGlobal('matchMedia', (q: string) => (q === '(prefers-color-scheme: dark)' ? query : null));
  return {
    set(next: boolean) {
      query.matches = next;
      act(() => listeners.forEach((cb) => cb()));
    },
  };
}

function Dialog() {
  const { openSettings } = useSettings();
  const [sort, setSort] = useState<ClipSort>('timeline');
  return (
    <>
      <button onClick={openSettings}>open</button>
      <span data-testid="sort">{sort}</span>
      <SettingsDialog clipSort={sort} onClipSort={setSort} />
    </>
  );
}

describe('settings', () => {
  it('reads allowed stored values and ignores others', () => {
    localStorage.setItem('morvane-theme', 'light');
    localStorage.setItem('morvane-default-export-format', 'av1');
    expect(readSettings()).toEqual({ theme: 'light', defaultExportFormat: 'universal' });
    localStorage.setItem('morvane-theme', 'sepia');
    localStorage.setItem('morvane-default-export-format', 'hevc');
    expect(readSettings()).toEqual({ theme: 'dark', defaultExportFormat: 'hevc' });
  });

  it('stores each press at once, and "Same as system" follows the system as it changes', () => {
    const system = fakeSystemAppearance(false);
    render(
      <SettingsProvider>
        <Dialog />
      </SettingsProvider>,
    );
    expect(document.documentElement.className).toBe('dark');
    fireEvent.click(screen.getByText('open'));
    expect(screen.getByRole('dialog', { name: 'Settings' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Dark' })).toHaveAttribute('aria-pressed', 'true');
    fireEvent.click(screen.getByRole('button', { name: 'Same as system' }));
    expect(localStorage.getItem('morvane-theme')).toBe('system');
    expect(document.documentElement.className).toBe('light');
    system.set(true);
    expect(document.documentElement.className).toBe('dark');
    fireEvent.click(screen.getByRole('button', { name: 'Light' }));
    system.set(true);
    expect(document.documentElement.className).toBe('light');
    fireEvent.click(screen.getByRole('button', { name: 'When created' }));
    expect(screen.getByTestId('sort')).toHaveTextContent('created');
    fireEvent.click(screen.getByRole('button', { name: 'MOV · ProRes 422' }));
    expect(localStorage.getItem('morvane-default-export-format')).toBe('prores');
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(screen.getByText('open'));
    fireEvent.click(screen.getByTestId('settings-backdrop'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('keeps the focus inside while it is open: Tab from its last control comes round to its first', () => {
    fakeSystemAppearance(true);
    render(
      <SettingsProvider>
        <Dialog />
      </SettingsProvider>,
    );
    fireEvent.click(screen.getByText('open'));
    const close = screen.getByRole('button', { name: 'Close' });
    const last = screen.getByRole('button', { name: 'MOV · ProRes 422' });
    expect(document.activeElement).toBe(close);
    last.focus();
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(document.activeElement).toBe(close);
    fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(last);
  });

  it('the usage-data switch shows and sets the consent', () => {
    fakeSystemAppearance(true);
    const { analytics } = renderPage({
      consent: 'granted',
      children: (
        <SettingsProvider>
          <Dialog />
        </SettingsProvider>
      ),
    });
    fireEvent.click(screen.getByText('open'));
    const box = screen.getByRole('checkbox', { name: 'Share usage data' });
    expect(box).toBeChecked();
    fireEvent.click(box);
    expect(analytics.getConsent()).toBe('denied');
  });
});

describe('the default export format reaches the export panel', () => {
  it('starts the panel on the stored default and follows a new default', async () => {
    localStorage.setItem('morvane-default-export-format', 'prores');
    fakeSystemAppearance(true);
    function Load() {
      const source = useSource();
      return <button onClick={() => void source.loadAddress('https://vimeo.com/1', 'typed')}>load</button>;
    }
    renderPage({
      agent: () => ({ status: 200, body: resolveAnswer() }),
      children: (
        <SettingsProvider>
          <ExportProvider>
            <Load />
            <Dialog />
            <ExportPanel clips={[]} selectedIds={[]} onClose={() => {}} />
          </ExportProvider>
        </SettingsProvider>
      ),
    });
    fireEvent.click(screen.getByText('load'));
    const format = await screen.findByRole('combobox', { name: 'Format' });
    expect(format).toHaveValue('prores');
    fireEvent.change(format, { target: { value: 'universal' } });
    fireEvent.click(screen.getByText('open'));
    fireEvent.click(screen.getByRole('button', { name: 'MP4 · HEVC' }));
    expect(format).toHaveValue('hevc');
    expect(screen.getByRole('button', { name: 'Export 0 clips' })).toBeDisabled();
  });
});
