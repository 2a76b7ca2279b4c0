import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createBrowserBridge } from '../bridge/browserBridge';
import { App } from '../App';
import { SERVICE_UNANSWERED } from './failureMessages';
import { MESSAGES, useSource, type SourceApi } from './SourceContext';
import { AGENT, renderPage, resolveAnswer } from '../test/harness';

beforeEach(() => localStorage.clear());

const urlField = () => screen.getByLabelText('URL') as HTMLInputElement;
const paste = (target: Element | Document, text: string) =>
  fireEvent.paste(target, { clipboardData: { getData: () => text } });

describe('empty state', () => {
  it('offers both ways in inside the shell', () => {
    renderPage();
    expect(screen.getByRole('heading', { name: 'Paste a link or load a video file' })).toBeInTheDocument();
    const sources = within(screen.getByRole('list', { name: 'Supported sources' })).getAllByRole('listitem');
    expect(sources.map((li) => li.textContent)).toEqual([
      'YouTube',
      'Twitch',
      'Instagram',
      'X',
      'TikTok',
      'Video files',
    ]);
    expect(screen.getAllByRole('button', { name: 'Load local file' })).toHaveLength(2);
    expect(urlField()).toHaveAttribute('placeholder', 'Paste a YouTube, Twitch, Instagram, X or TikTok link');
  });

  it('has no file dialog in a plain browser', () => {
    renderPage({ bridge: createBrowserBridge() });
    expect(screen.queryByRole('button', { name: 'Load local file' })).toBeNull();
  });
});

describe('loading a page address', () => {
  it('resolves a pasted link and shows its title and duration', async () => {
    const { requests, events } = renderPage({
      consent: 'granted',
      agent: () => ({ status: 200, body: resolveAnswer() }),
    });
    paste(urlField(), 'watch this https://www.youtube.com/watch?v=abc&list=x). ');
    expect(urlField().value).toBe('https://www.youtube.com/watch?v=abc&list=x');
    expect(await screen.findByTestId('record-title')).toHaveTextContent('Loopback clip');
    expect(screen.getByTestId('record-meta')).toHaveTextContent('1080p · 1:15');
    expect(requests[0].url.href).toBe(
      `${AGENT}/resolve?url=${encodeURIComponent('https://www.youtube.com/watch?v=abc&list=x')}`,
    );
    expect(new Headers(requests[0].init.headers).get('X-Morvane-Token')).toBe('tok');
    expect(events.map((e) => e.name)).toEqual([
      'app_opened',
      'video_load_started',
      'video_resolved',
      'source_added',
      'onboarding_step_completed',
    ]);
    expect(events[1].props).toEqual({ source: 'youtube', url: 'https://www.youtube.com/watch?v=abc', method: 'paste' });
    expect(events[2].props).toMatchObject({ video_duration_s: 75, max_height: 1080, preview_kind: 'direct' });
    expect(localStorage.getItem('morvane-onboarding-import-first-video')).toBe('1');
  });

  it('loads typed text with Enter, and a bare id as a YouTube watch page', async () => {
    const { requests } = renderPage({ agent: () => ({ status: 200, body: resolveAnswer() }) });
    fireEvent.change(urlField(), { target: { value: 'dQw4w9WgXcQ' } });
    fireEvent.keyDown(urlField(), { key: 'Enter' });
    await screen.findByTestId('record-title');
    expect(requests[0].url.searchParams.get('url')).toBe('https://www.youtube.com/watch?v=dQw4w9WgXcQ');
  });

  it.each([
    ['', MESSAGES.pasteFirst],
    ['not a link', MESSAGES.invalidLink],
    ['dQw4w9WgXc', MESSAGES.invalidLink],
  ])('alerts for %j', (text, message) => {
    const { alert, requests } = renderPage();
    fireEvent.change(urlField(), { target: { value: text } });
    fireEvent.click(screen.getByRole('button', { name: 'Load' }));
    expect(alert).toHaveBeenCalledWith(message);
    expect(requests).toHaveLength(0);
  });

  it('shows the failure message and mails support with the link and the message', async () => {
    const { shell, events } = renderPage({
      consent: 'granted',
      commands: { open_support_email: () => null },
      agent: () => ({ status: 200, body: { error: 'video_unavailable' } }),
    });
    fireEvent.change(urlField(), { target: { value: ' https://vimeo.com/1 ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Load' }));
    const panel = await screen.findByRole('alert');
    const message = "This video is unavailable — it may have been removed, or it isn't available in your region.";
    expect(panel).toHaveTextContent('Can’t load this video');
    expect(panel).toHaveTextContent(message);
    expect(await screen.findByRole('heading', { name: 'Paste a link or load a video file' })).toBeInTheDocument();
    expect(events.find((e) => e.name === 'video_resolve_failed')?.props).toMatchObject({
      source: 'vimeo',
      error_code: 'video_unavailable',
    });
    fireEvent.click(within(panel).getByRole('button', { name: 'Email us' }));
    await waitFor(() =>
      expect(shell.calls.at(-1)).toEqual({
        cmd: 'open_support_email',
        args: { subject: "A video won't load", context: `Link: https://vimeo.com/1\nError shown: ${message}` },
      }),
    );
  });

  it('shows the fallback message when the agent cannot be reached', async () => {
    renderPage({ agent: () => new TypeError('Failed to fetch') });
    fireEvent.change(urlField(), { target: { value: 'https://127.0.0.1:1/x' } });
    fireEvent.click(screen.getByRole('button', { name: 'Load' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Could not resolve this video. (resolve_fetch_failed)');
  });

  it('says the background service did not answer when the token lookup failed, and offers the mail', async () => {
    const { shell, events, requests } = renderPage({
      consent: 'granted',
      commands: {
        agent_token: () => {
          throw new Error('no token');
        },
        open_support_email: () => null,
      },
      // The agent's refusal of a request without its token.
      agent: () => ({ status: 401, body: 'missing_agent_token' }),
    });
    fireEvent.change(urlField(), { target: { value: 'https://vimeo.com/1' } });
    fireEvent.click(screen.getByRole('button', { name: 'Load' }));
    const panel = await screen.findByRole('alert');
    expect(panel).toHaveTextContent(SERVICE_UNANSWERED);
    expect(panel).not.toHaveTextContent('resolve_bad_json');
    expect(requests[0].init.headers).toBeInstanceOf(Headers);
    expect((requests[0].init.headers as Headers).has('X-Morvane-Token')).toBe(false);
    expect(events.find((e) => e.name === 'video_resolve_failed')?.props).toMatchObject({
      error_code: 'resolve_bad_json',
    });
    fireEvent.click(within(panel).getByRole('button', { name: 'Email us' }));
    await waitFor(() =>
      expect(shell.calls.at(-1)).toEqual({
        cmd: 'open_support_email',
        args: {
          subject: "A video won't load",
          context: `Link: https://vimeo.com/1\nError shown: ${SERVICE_UNANSWERED}`,
        },
      }),
    );
  });

  it('applies only the answer of the latest load', async () => {
    let releaseFirst!: () => void;
    let source!: SourceApi;
    function Probe() {
      source = useSource();
      return <App />;
    }
    renderPage({
      children: <Probe />,
      agent: (url) => {
        if (url.searchParams.get('url')!.includes('first')) {
          return new Promise((resolve) => {
            releaseFirst = () => resolve({ status: 200, body: resolveAnswer({ id: 'a', title: 'First' }) });
          });
        }
        return { status: 200, body: resolveAnswer({ id: 'b', title: 'Second' }) };
      },
    });
    let first!: Promise<void>;
    act(() => {
      first = source.loadAddress('https://a.test/first', 'typed');
    });
    await act(() => source.loadAddress('https://a.test/second', 'typed'));
    expect(screen.getByTestId('record-title')).toHaveTextContent('Second');
    await act(async () => {
      releaseFirst();
      await first;
    });
    expect(screen.getByTestId('record-title')).toHaveTextContent('Second');
  });

  it('shows progress while resolving and placeholder blocks instead of the empty state', async () => {
    vi.useFakeTimers();
    try {
      let release!: () => void;
      renderPage({
        agent: () => new Promise((resolve) => (release = () => resolve({ status: 200, body: resolveAnswer() }))),
      });
      fireEvent.change(urlField(), { target: { value: 'https://a.test/v' } });
      fireEvent.click(screen.getByRole('button', { name: 'Load' }));
      expect(screen.getByRole('button', { name: 'Loading…' })).toBeDisabled();
      expect(screen.getByText('Resolving video…')).toBeInTheDocument();
      expect(screen.queryByRole('heading', { name: 'Paste a link or load a video file' })).toBeNull();
      await act(async () => vi.advanceTimersByTimeAsync(180 * 100));
      expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '90');
      await act(async () => release());
      await act(async () => vi.advanceTimersByTimeAsync(399));
      expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '100');
      await act(async () => vi.advanceTimersByTimeAsync(1));
      expect(screen.queryByRole('progressbar')).toBeNull();
      expect(screen.getByRole('button', { name: 'Load' })).toBeEnabled();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('pasting', () => {
  it('loads a link pasted anywhere on the empty page', async () => {
    const { requests } = renderPage({ agent: () => ({ status: 200, body: resolveAnswer() }) });
    paste(document.body, 'x.com/someone/status/123!');
    await screen.findByTestId('record-title');
    expect(urlField().value).toBe('x.com/someone/status/123');
    expect(requests[0].url.searchParams.get('url')).toBe('https://x.com/someone/status/123');
  });

  it('leaves a paste into a field holding other text to the field', () => {
    const { requests } = renderPage();
    fireEvent.change(urlField(), { target: { value: 'draft' } });
    urlField().setSelectionRange(5, 5);
    const notPrevented = paste(urlField(), 'https://a.test/v');
    expect(notPrevented).toBe(true);
    expect(requests).toHaveLength(0);
  });

  it.each([
    ['an empty clipboard', '  ', MESSAGES.emptyClipboard, '', 0],
    ['text without a link', 'hello', MESSAGES.notALink, 'hello', 0],
  ])('explains %s and focuses the field', async (_name, clip, hint, field, loads) => {
    const { requests } = renderPage({ commands: { read_clipboard_text: () => clip } });
    fireEvent.click(screen.getByRole('button', { name: 'Paste a link' }));
    expect(await screen.findByRole('note')).toHaveTextContent(hint);
    expect(urlField()).toHaveFocus();
    expect(urlField().value).toBe(field);
    expect(requests).toHaveLength(loads);
    fireEvent.change(urlField(), { target: { value: 'h' } });
    expect(screen.queryByRole('note')).toBeNull();
  });

  it('reads the browser clipboard outside the shell', async () => {
    renderPage({
      bridge: createBrowserBridge(),
      readBrowserClipboard: async () => 'https://a.test/v',
      agent: () => ({ status: 200, body: resolveAnswer() }),
    });
    fireEvent.click(screen.getByRole('button', { name: 'Paste a link' }));
    expect(await screen.findByTestId('record-title')).toHaveTextContent('Loopback clip');
  });
});

describe('loading a local file', () => {
  it.each([
    ['/home/u/Movies/take 1.mov', ['H264', 'lpcm', 1080], true],
    ['/home/u/Movies/take 1.mov', ['hevc', 'aac', 2160], true],
    ['/home/u/Movies/clip.mp4', ['h264', 'aac', 360], false],
    ['/home/u/Movies/clip.mkv', ['h264', 'aac', null], true],
  ] as const)('%s %j builds the preview address (proxy %s)', async (path, [video, audio, height], proxy) => {
    const { shell, container, events } = renderPage({
      consent: 'granted',
      commands: {
        'plugin:dialog|open': () => path,
        get_local_video_info: () => [9.6, video, audio, height, 'k9'],
      },
    });
    fireEvent.click(screen.getAllByRole('button', { name: 'Load local file' })[0]);
    expect(await screen.findByTestId('record-title')).toHaveTextContent(path.split('/').pop()!);
    // The title line shows the file's own height; 1080 only stands in when none was measured.
    expect(screen.getByTestId('record-meta')).toHaveTextContent(`${height ?? 1080}p · 0:09`);
    const dialog = shell.calls.find((c) => c.cmd === 'plugin:dialog|open')!;
    expect(dialog.args).toEqual({
      options: {
        directory: false,
        multiple: false,
        filters: [{ name: 'Video', extensions: ['mp4', 'mov', 'avi', 'webm', 'mkv', 'm4v'] }],
      },
    });
    expect(shell.calls.find((c) => c.cmd === 'get_local_video_info')!.args).toEqual({ path });
    const expected = `${AGENT}/local-preview?path=${encodeURIComponent(path)}&key=k9${proxy ? '&pcm_fix=1' : ''}`;
    expect(container.querySelector('[data-preview-url]')).toHaveAttribute('data-preview-url', expected);
    expect(events.find((e) => e.name === 'local_file_loaded')?.props).toMatchObject({
      video_codec: video.toLowerCase(),
      audio_codec: audio,
      preview_kind: proxy ? 'proxy' : 'direct',
      video_duration_s: 10,
    });
    expect(urlField().value).toBe('');
  });

  it('reports a file whose information cannot be read', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { events } = renderPage({
      consent: 'granted',
      commands: {
        'plugin:dialog|open': () => '/home/alice/Videos/broken.mov',
        get_local_video_info: () => {
          throw 'ffprobe failed on /home/alice/Videos/broken.mov';
        },
      },
    });
    fireEvent.click(screen.getAllByRole('button', { name: 'Load local file' })[0]);
    expect(await screen.findByRole('alert')).toHaveTextContent('Could not load the selected file.');
    expect(screen.queryByTestId('record-title')).toBeNull();
    expect(warn).toHaveBeenCalledWith('Load local file failed:', expect.anything());
    expect(events.find((e) => e.name === 'local_file_failed')?.props).toEqual({
      error: 'ffprobe failed on ~/<file>.mov',
    });
  });

  it('does nothing when the dialog is cancelled', async () => {
    const { shell } = renderPage({ commands: { 'plugin:dialog|open': () => null } });
    fireEvent.click(screen.getAllByRole('button', { name: 'Load local file' })[0]);
    await waitFor(() => expect(shell.calls.some((c) => c.cmd === 'plugin:dialog|open')).toBe(true));
    expect(shell.calls.some((c) => c.cmd === 'get_local_video_info')).toBe(false);
    expect(screen.queryByText('Resolving video…')).toBeNull();
  });
});
