import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { renderPage } from '../test/harness';
import { readSession, SESSION_KEY, takeRecovery } from './pageSession';

const CLIPS = [
  { id: 'a', start: 1, end: 6, name: 'Intro' },
  { id: 'b', start: 10, end: 20, name: 'Middle' },
];

afterEach(() => {
  sessionStorage.clear();
  window.history.replaceState(null, '', '/');
});

const clipNames = () => screen.getAllByRole('textbox', { name: /name/i }).map((e) => (e as HTMLInputElement).value);

describe('a reload after the page process ended', () => {
  it('loads the kept local file with its clips again and says what happened', async () => {
    sessionStorage.setItem(SESSION_KEY, JSON.stringify({ address: null, localPath: '/v/take one.mp4', clips: CLIPS }));
    window.history.replaceState(null, '', '/?recovered=crashed');
    const page = renderPage({ commands: { get_local_video_info: () => [120, 'h264', 'aac'] } });
    await screen.findByText('take one.mp4', {}, { timeout: 10_000 });
    expect(page.shell.calls).toContainEqual({ cmd: 'get_local_video_info', args: { path: '/v/take one.mp4' } });
    await waitFor(() => expect(clipNames()).toEqual(['Intro', 'Middle']), { timeout: 10_000 });
    expect(screen.getByTestId('recovered-notice')).toHaveTextContent(
      "Morvane's window crashed and was reloaded. Your video and 2 clips are back.",
    );
    // The mark leaves the address: a reload by hand is an ordinary start.
    expect(window.location.search).toBe('');
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByTestId('recovered-notice')).toBeNull();
  });

  it('with nothing kept, says only what happened and that the export runs on', async () => {
    window.history.replaceState(null, '', '/?recovered=memory&exporting=1');
    renderPage();
    expect(await screen.findByTestId('recovered-notice')).toHaveTextContent(
      "Morvane's window ran out of memory and was reloaded. Your export is still running: its clips are saved to " +
        'your folder as they finish.',
    );
    expect(window.location.search).toBe('');
  });

  it('an ordinary start restores nothing, and the page keeps what it shows', async () => {
    sessionStorage.setItem(SESSION_KEY, JSON.stringify({ address: null, localPath: '/v/old.mp4', clips: CLIPS }));
    const page = renderPage({
      commands: { 'plugin:dialog|open': () => '/v/new.mp4', get_local_video_info: () => [120, 'h264', 'aac'] },
    });
    await act(async () => {});
    expect(page.shell.calls.some((c) => c.cmd === 'get_local_video_info')).toBe(false);
    expect(screen.queryByTestId('recovered-notice')).toBeNull();
    const button = screen.getAllByRole('button', { name: 'Load local file' })[0];
    await waitFor(() => expect(button).toBeEnabled());
    fireEvent.click(button);
    await screen.findByText('new.mp4', {}, { timeout: 10_000 });
    await waitFor(() => expect(readSession()).toEqual({ address: null, localPath: '/v/new.mp4', clips: [] }));
  });

  it('reads only what the page wrote, and a mark of its own words only', () => {
    for (const text of ['{', 'null', '{"clips":[]}', '[1]']) {
      sessionStorage.setItem(SESSION_KEY, text);
      expect(readSession()).toBeNull();
    }
    sessionStorage.setItem(
      SESSION_KEY,
      JSON.stringify({ address: 'https://v.test/w', localPath: null, clips: [CLIPS[0], { id: 'x', start: 'no' }] }),
    );
    expect(readSession()).toEqual({ address: 'https://v.test/w', localPath: null, clips: [CLIPS[0]] });
    window.history.replaceState(null, '', '/?recovered=%3Cb%3Ememory&x=1');
    expect(takeRecovery()).toEqual({ reason: 'ended', exporting: false });
    expect(window.location.search).toBe('?x=1');
    expect(takeRecovery()).toBeNull();
  });
});
