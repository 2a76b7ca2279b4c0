import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createBrowserBridge } from '../bridge/browserBridge';
import { SettingsDialog } from '../settings/SettingsDialog';
import { SettingsProvider } from '../settings/SettingsContext';
import { renderPage } from '../test/harness';
import { UpdateProvider } from '../updates/UpdateContext';
import { UpdateToast } from '../updates/UpdateToast';
import type { CommandHandler } from '../bridge/testBridge';
import { DOWNLOAD_PAGE_URL } from '../config';
import { Sidebar } from './Sidebar';

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

function renderSidebar(commands: Record<string, CommandHandler> = {}, bridge?: ReturnType<typeof createBrowserBridge>) {
  return renderPage({
    bridge,
    commands: { open_support_email: () => null, ...commands },
    children: (
      <SettingsProvider>
        <UpdateProvider>
          <Sidebar />
          <UpdateToast />
          <SettingsDialog clipSort="timeline" onClipSort={() => {}} />
        </UpdateProvider>
      </SettingsProvider>
    ),
  });
}

describe('the sidebar', () => {
  it('starts collapsed, expands, opens the settings and mails support without subject', async () => {
    const page = renderSidebar({ 'plugin:updater|check': () => null });
    expect(screen.queryByText('Menu')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Help & support' }));
    await waitFor(() =>
      expect(page.shell.calls.at(-1)).toEqual({ cmd: 'open_support_email', args: { subject: null, context: null } }),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    expect(screen.getByRole('dialog', { name: 'Settings' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    fireEvent.click(screen.getByRole('button', { name: 'Expand sidebar' }));
    expect(screen.getByRole('heading', { name: 'Menu' })).toBeInTheDocument();
    expect(screen.getByText('Dashboard')).toBeInTheDocument();
    expect(await screen.findByRole('button', { name: 'Up to date' })).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: 'Collapse sidebar' }));
    expect(screen.getByRole('button', { name: 'Expand sidebar' })).toBeInTheDocument();
  });

  it('has no update area outside the shell', () => {
    renderSidebar({}, createBrowserBridge());
    fireEvent.click(screen.getByRole('button', { name: 'Expand sidebar' }));
    expect(screen.queryByRole('button', { name: /update/i })).toBeNull();
  });

  it('a check that finds no update reads "Up to date" for 3 s, then "Check for updates"', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    renderSidebar({ 'plugin:updater|check': () => null });
    fireEvent.click(screen.getByRole('button', { name: 'Expand sidebar' }));
    await screen.findByRole('button', { name: 'Up to date' });
    act(() => vi.advanceTimersByTime(3_000));
    expect(screen.getByRole('button', { name: 'Check for updates' })).toBeEnabled();
  });

  it('a check that fails says why until the next check', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let fail = true;
    renderSidebar({
      'plugin:updater|check': () => {
        if (fail) throw 'Could not resolve host: updates.morvane.app';
        return null;
      },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Expand sidebar' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(
      "Couldn't check for updates: Could not resolve host: updates.morvane.app",
    );
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    await screen.findByRole('button', { name: 'Up to date' });
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('the update notice', () => {
  it('offers the update, shows the progress capped at 100 and installs', async () => {
    let progressed: () => void = () => {};
    const page = renderSidebar({
      'plugin:updater|check': () => ({ available: true, version: '0.1.47', body: 'Line one\nLine two' }),
      install_update: () => new Promise((resolve) => (progressed = () => resolve(null))),
    });
    const toast = await screen.findByTestId('update-toast');
    expect(toast).toHaveTextContent('Update available');
    expect(toast).toHaveTextContent('Version 0.1.47 is ready to install.');
    expect(toast).toHaveTextContent('Line one');
    fireEvent.click(screen.getByRole('button', { name: 'Expand sidebar' }));
    expect(screen.getByText('v0.1.47 available')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Download & restart' }));
    expect(await screen.findByText('Downloading update…')).toBeInTheDocument();
    expect(screen.getByTestId('update-bar')).toHaveClass('indeterminate');
    expect(screen.getByRole('button', { name: 'Later' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Downloading…' })).toBeDisabled();
    act(() => page.shell.emit('update-progress', { phase: 'downloading', received: 260, total: 200 }));
    expect(screen.getByTestId('update-bar')).toHaveStyle({ width: '100%' });
    expect(screen.getByText('100%')).toBeInTheDocument();
    act(() => page.shell.emit('update-progress', { phase: 'retrying', received: 0, total: 200 }));
    expect(screen.getByText('The download stalled, retrying…')).toBeInTheDocument();
    act(() => page.shell.emit('update-progress', { phase: 'installing', received: 1, total: 1 }));
    expect(screen.getByText('Installing update…')).toBeInTheDocument();
    await act(async () => progressed());
  });

  it('a failed installation offers Try again and the website; dismissing hides it', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let openFails = false;
    const page = renderSidebar({
      'plugin:updater|check': () => ({ available: true, version: '0.1.47' }),
      install_update: () => {
        throw 'download_failed';
      },
      'plugin:shell|open': () => {
        if (openFails) throw 'Operation not supported';
        return null;
      },
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Download & restart' }));
    expect(await screen.findByText("Update didn't finish")).toBeInTheDocument();
    expect(
      screen.getByText('The download kept failing. You can install version 0.1.47 from the website instead.'),
    ).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Download from website' }));
    await waitFor(() => expect(page.shell.calls.at(-1)?.cmd).toBe('plugin:shell|open'));
    // A desktop that cannot open it: the reason and the address to open by hand.
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    openFails = true;
    fireEvent.click(screen.getByRole('button', { name: 'Download from website' }));
    await waitFor(() => expect(alert).toHaveBeenCalledTimes(1));
    expect(alert.mock.calls[0][0]).toBe(
      `Morvane couldn't open your web browser (Operation not supported).\n\nYou can download the update from:\n${DOWNLOAD_PAGE_URL}`,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(page.shell.calls.filter((c) => c.cmd === 'install_update')).toHaveLength(2));
    fireEvent.click(await screen.findByRole('button', { name: 'Dismiss update notification' }));
    expect(screen.queryByTestId('update-toast')).toBeNull();
  });
});
