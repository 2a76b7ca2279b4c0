import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BridgeProvider } from '../bridge/BridgeContext';
import { createTestBridge } from '../bridge/testBridge';
import { AGENT, renderPage, resolveAnswer, type AgentRoute } from '../test/harness';
import { mseKindOf, PreviewPlayer } from './PreviewPlayer';
import { FRAME_SLACK, setSourceOffset, sourceTime } from '../lib/sourceClock';

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('error overlay', () => {
  const show = async (codec: string | null, answer: () => Response | Promise<Response>) => {
    const bridge = createTestBridge({ open_support_email: () => null });
    const onPlaybackError = vi.fn();
    const probe = vi.fn(async () => answer());
    render(
      <BridgeProvider bridge={bridge}>
        <PreviewPlayer
          mediaAddress="http://localhost:4000/local-preview?path=%2Fm%2Fa.mov"
          videoKey="local-a"
          requestedTime={null}
          unavailable={false}
          audioCodec={codec}
          onPlaybackError={onPlaybackError}
          probe={probe as unknown as typeof fetch}
        />
      </BridgeProvider>,
    );
    fireEvent.error(document.querySelector('video')!);
    const overlay = await screen.findByTestId('preview-error');
    expect(probe).toHaveBeenCalledWith('http://localhost:4000/local-preview?path=%2Fm%2Fa.mov', {
      headers: { Range: 'bytes=0-1024' },
    });
    return { overlay, onPlaybackError, bridge };
  };

  it('shows the text of an error answer after "Details: ", with the lossless-audio note', async () => {
    const { overlay, onPlaybackError, bridge } = await show(
      'pcm_s16le',
      () => new Response('  file is gone \n', { status: 404 }),
    );
    expect(onPlaybackError).toHaveBeenCalledWith('file is gone');
    const text = overlay.querySelector('.player-error-text')!.textContent;
    expect(text).toBe(
      'Preview failed to load in the app.\n\nDetected audio codec: pcm_s16le\n' +
        'This file uses lossless/PCM audio (Linear PCM, ALAC, or FLAC), which is not supported for in-app preview. ' +
        'The app will re-encode it for preview automatically — if you see this error, the re-encode may have failed.\n' +
        '\nDetails: file is gone\n' +
        '\nWorkaround: export/clip from this local file (exports still work), or re-mux/re-encode the file to H.264 + AAC (MP4) for preview.',
    );
    expect(overlay).toHaveTextContent('Can’t preview this file');
    fireEvent.click(screen.getByRole('button', { name: 'Email us about this' }));
    await waitFor(() =>
      expect(bridge.calls).toEqual([
        { cmd: 'open_support_email', args: { subject: "A file won't preview", context: `Preview error:\n${text}` } },
      ]),
    );
  });

  it.each<[string, () => Response | Promise<Response>, string | null]>([
    ['an empty error answer', () => new Response('', { status: 404 }), 'http_404'],
    ['a long answer', () => new Response('x'.repeat(500), { status: 500 }), 'x'.repeat(400)],
    ['a network failure', () => Promise.reject(new TypeError('Failed to fetch')), 'fetch_failed: Failed to fetch'],
    ['a playable answer', () => new Response('ok', { status: 206 }), null],
  ])('%s', async (_name, answer, detail) => {
    const { overlay, onPlaybackError } = await show('aac', answer);
    expect(onPlaybackError).toHaveBeenCalledWith(detail);
    expect(overlay.textContent?.includes('Details:')).toBe(detail !== null);
    expect(overlay.textContent).not.toContain('lossless');
  });
});

describe('preview-file work', () => {
  /** One script for the agent, whichever way the page reaches it (token-carrying client or plain fetch). */
  function agentScript(route: AgentRoute) {
    vi.stubGlobal(
      'fetch',
      vi.fn(async (input: string) => {
        const reply = await route(new URL(input), {});
        if (reply instanceof Error) throw reply;
        const body = typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body);
        return new Response(body, { status: reply.status });
      }),
    );
    return route;
  }
  const load = async (address: string) => {
    fireEvent.change(screen.getByLabelText('URL'), { target: { value: address } });
    fireEvent.click(screen.getByRole('button', { name: 'Load' }));
    await screen.findByTestId('record-title');
  };
  const mediaAddress = () => document.querySelector('.player-box')!.getAttribute('data-media-address');

  it('prepares a requires-local source, plays the low-quality file, then the upgraded one', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const statuses = [
      { status: 'downloading' },
      { status: 'downloading', lq_path: '/c/lq.mp4' },
      { status: 'ready', path: '/c/hq.mp4', lq_path: '/c/lq.mp4' },
    ];
    const seen: string[] = [];
    const route = agentScript((url) => {
      seen.push(url.pathname + url.search);
      if (url.pathname === '/resolve') {
        return {
          status: 200,
          body: resolveAnswer({
            preview: { dash: false, local_upgrade_height: 1080, requires_local_preview: true, url: '' },
          }),
        };
      }
      if (url.pathname === '/yt-preview-cache') return { status: 200, body: { ok: true, background: true } };
      if (url.pathname === '/yt-proxy-status') return { status: 200, body: statuses.shift() ?? statuses[0] };
      return { status: 404, body: 'not_found' };
    });
    renderPage({ agent: route });
    await load('https://a.test/watch');
    expect(screen.getByTestId('preview-preparing')).toHaveTextContent('Preparing preview…');
    const page = encodeURIComponent('https://a.test/watch');
    await waitFor(() =>
      expect([...seen].sort()).toEqual([
        `/resolve?url=${page}`,
        `/yt-preview-cache?url=${page}&q=360&full=1&hq=1080`,
        `/yt-proxy-status?url=${page}&q=360`,
      ]),
    );
    await act(async () => vi.advanceTimersByTimeAsync(4000));
    await waitFor(() => expect(mediaAddress()).toBe(`${AGENT}/local-preview?path=%2Fc%2Flq.mp4`));
    expect(document.querySelector('video')).toHaveAttribute('src', `${AGENT}/local-preview?path=%2Fc%2Flq.mp4`);
    await act(async () => vi.advanceTimersByTimeAsync(4000));
    await waitFor(() => expect(mediaAddress()).toBe(`${AGENT}/local-preview?path=%2Fc%2Fhq.mp4`));
    await act(async () => vi.advanceTimersByTimeAsync(12_000));
    expect(seen.filter((s) => s.startsWith('/yt-proxy-status'))).toHaveLength(3);
  });

  it('leaves a failed requires-local request to the status poll, which gives up on "not_started"', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const route = agentScript((url) => {
      if (url.pathname === '/resolve') {
        return {
          status: 200,
          body: resolveAnswer({ preview: { dash: false, requires_local_preview: true, url: '' } }),
        };
      }
      if (url.pathname === '/yt-preview-cache') return { status: 500, body: { ok: false, error: 'yt_dlp_failed' } };
      if (url.pathname === '/yt-proxy-status') return { status: 200, body: { status: 'not_started' } };
      return { status: 404, body: 'not_found' };
    });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { events } = renderPage({ agent: route, consent: 'granted' });
    await load('https://a.test/members-only');
    await waitFor(() => expect(console.warn).toHaveBeenCalled());
    expect(screen.getByTestId('preview-preparing')).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTimeAsync(4000));
    expect(await screen.findByTestId('preview-unavailable')).toBeInTheDocument();
    expect(events.filter((e) => e.name === 'preview_failed').map((e) => e.props.reason)).toEqual(['download_failed']);
  });

  it('fetches a TikTok page whole when its stream fails, and gives up with the unavailable panel', async () => {
    const stream = 'https://v16.tiktokcdn.com/v.mp4';
    const seen: string[] = [];
    const route = agentScript((url) => {
      seen.push(url.pathname + url.search);
      if (url.pathname === '/resolve') {
        return {
          status: 200,
          body: resolveAnswer({ preview: { dash: false, requires_local_preview: false, url: stream } }),
        };
      }
      if (url.pathname === '/preview-stream') return { status: 403, body: 'forbidden' };
      if (url.pathname === '/yt-preview-cache') return { status: 200, body: { ok: false, error: 'download_failed' } };
      return { status: 404, body: 'not_found' };
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { events } = renderPage({ agent: route, consent: 'granted' });
    const page = 'https://www.tiktok.com/@a/video/1';
    await load(page);
    expect(mediaAddress()).toBe(`${AGENT}/preview-stream?url=${encodeURIComponent(stream)}`);
    fireEvent.error(document.querySelector('video')!);
    const panel = await screen.findByTestId('preview-unavailable');
    expect(panel).toHaveTextContent('Unable to load preview stream');
    expect(panel).toHaveTextContent(
      'Use Screen Capture (record your screen while playing the video), then clip the recording.',
    );
    expect(seen).toContain(`/yt-preview-cache?url=${encodeURIComponent(page)}&full=1`);
    expect(warn).toHaveBeenCalledWith('[local preview] yt-preview-cache failed:', {
      ok: false,
      error: 'download_failed',
    });
    expect(events.filter((e) => e.name === 'preview_failed').map((e) => [e.props.reason, e.props.details])).toEqual([
      ['tiktok_stream_fallback', 'forbidden'],
      ['download_failed', undefined],
    ]);
  });
});

describe('PreviewPlayer', () => {
  const bridge = createTestBridge();
  const player = (props: Partial<Parameters<typeof PreviewPlayer>[0]> = {}) => (
    <BridgeProvider bridge={bridge}>
      <PreviewPlayer
        mediaAddress="http://localhost:4000/local-preview?path=%2Fa.mp4"
        videoKey="a"
        requestedTime={null}
        unavailable={false}
        audioCodec={null}
        {...props}
      />
    </BridgeProvider>
  );
  /** The element as a loaded one: metadata known, at a position. */
  const loaded = (seconds: number, readyState = 4) => {
    const video = document.querySelector('video')!;
    Object.defineProperty(video, 'readyState', { configurable: true, value: readyState });
    Object.defineProperty(video, 'currentTime', { configurable: true, writable: true, value: seconds });
    return video;
  };

  it('seeks only for a requested time more than 0.05 s away, and keeps one until there is metadata', () => {
    const { rerender } = render(player({ requestedTime: 10 }));
    const video = loaded(10);
    rerender(player({ requestedTime: 10.04 }));
    expect(sourceTime(video)).toBe(10);
    rerender(player({ requestedTime: 10.2 }));
    expect(sourceTime(video)).toBe(10.2);
    loaded(0, 0);
    rerender(player({ requestedTime: 7 }));
    expect(sourceTime(video)).toBe(0);
    fireEvent.loadedMetadata(video);
    expect(sourceTime(video)).toBe(7);
  });

  it('seeks an element an MSE player feeds only once it has its first picture, again after a new load', () => {
    const dash = 'http://localhost:4000/yt-dash.mpd?url=https%3A%2F%2Fv.test%2Fw';
    const { rerender } = render(player({ mediaAddress: dash, requestedTime: 0, onStreamError: () => {} }));
    const video = document.querySelector('video')!;
    const seeks: number[] = [];
    let state = 1;
    Object.defineProperty(video, 'readyState', { configurable: true, get: () => state });
    Object.defineProperty(video, 'currentTime', {
      configurable: true,
      get: () => seeks.at(-1) ?? 0,
      set: (t: number) => seeks.push(t),
    });
    // Metadata alone: the buffer may still be empty, and a seek into it fails the player's appends.
    fireEvent.loadedMetadata(video);
    rerender(player({ mediaAddress: dash, requestedTime: 4, onStreamError: () => {} }));
    expect(seeks).toEqual([]);
    state = 2;
    fireEvent.loadedData(video);
    expect(seeks).toEqual([4 + FRAME_SLACK]);
    // Past the first picture, a seek that empties the current frame does not hold the next one back.
    state = 1;
    rerender(player({ mediaAddress: dash, requestedTime: 8, onStreamError: () => {} }));
    expect(seeks.at(-1)).toBe(8 + FRAME_SLACK);
    // The player's recovery loads the source anew.
    fireEvent.emptied(video);
    rerender(player({ mediaAddress: dash, requestedTime: 6, onStreamError: () => {} }));
    expect(seeks.at(-1)).toBe(8 + FRAME_SLACK);
    state = 2;
    fireEvent.loadedData(video);
    expect(seeks.at(-1)).toBe(6 + FRAME_SLACK);
  });

  it('shows the frame its clock names once paused, and speaks the source clock over an offset timeline', () => {
    const onTimeUpdate = vi.fn();
    const { rerender } = render(player({ onTimeUpdate }));
    const video = document.querySelector('video')!;
    Object.defineProperty(video, 'readyState', { configurable: true, value: 4 });
    let at = 12.345;
    const seeks: number[] = [];
    Object.defineProperty(video, 'currentTime', {
      configurable: true,
      get: () => at,
      set: (t: number) => {
        seeks.push(t);
        at = t;
      },
    });
    // Never to the time it reports: the web view answers that seek without a new picture.
    fireEvent.pause(video);
    expect(seeks).toEqual([12.345 + FRAME_SLACK]);
    expect(sourceTime(video)).toBe(12.345);

    // The element's 0 lies 0.0568 s before the source's start: what the page hears and asks is the source's time.
    at = 12.345;
    setSourceOffset(video, 0.0568);
    fireEvent.timeUpdate(video);
    expect(onTimeUpdate).toHaveBeenLastCalledWith(12.345 - 0.0568);
    rerender(player({ onTimeUpdate, requestedTime: 20 }));
    expect(seeks.at(-1)).toBe(20 + 0.0568 + FRAME_SLACK);
    expect(sourceTime(video)).toBe(20);
    // Before the first picture there is nothing to show: a seek there goes to it.
    setSourceOffset(video, 0.0568, 0.0232);
    rerender(player({ onTimeUpdate, requestedTime: 0 }));
    expect(seeks.at(-1)).toBe(0.0232 + 0.0568 + FRAME_SLACK);
    setSourceOffset(video, null);
  });

  it('resumes where it was when the address changes, and starts over with a new key', () => {
    const onVideoElement = vi.fn();
    const { rerender } = render(player({ onVideoElement }));
    const first = loaded(5);
    fireEvent.timeUpdate(first);
    rerender(player({ onVideoElement, mediaAddress: 'http://localhost:4000/local-preview?path=%2Fhq.mp4' }));
    expect(document.querySelector('video')).toBe(first);
    loaded(0);
    fireEvent.loadedMetadata(first);
    expect(sourceTime(first)).toBe(5);
    rerender(
      player({ onVideoElement, videoKey: 'b', mediaAddress: 'http://localhost:4000/local-preview?path=%2Fb.mp4' }),
    );
    const second = document.querySelector('video')!;
    expect(second).not.toBe(first);
    expect(window.__HARVELON_VIDEO__).toBe(second);
    expect(onVideoElement).toHaveBeenLastCalledWith(second);
    loaded(0);
    fireEvent.loadedMetadata(second);
    expect(sourceTime(second)).toBe(0);
  });

  it('plays on from where it was in a better preview that arrives during playback; a toggle before it loads stops it', () => {
    const { rerender } = render(player());
    const video = loaded(5);
    const play = vi.fn(async () => {});
    video.play = play;
    const paused = (value: boolean) => Object.defineProperty(video, 'paused', { configurable: true, value });
    paused(false);
    fireEvent.play(video);
    fireEvent.timeUpdate(video);
    // The new source's load pauses the element without a pause event.
    const swap = (n: number) => {
      rerender(player({ mediaAddress: `http://localhost:4000/local-preview?path=%2Fhq${n}.mp4` }));
      paused(true);
      loaded(0);
    };
    swap(1);
    expect(screen.getByRole('button', { name: 'Pause' })).toBeInTheDocument();
    // A mark made before it loads takes where playback was, not the loading element's 0.
    expect(sourceTime(video)).toBe(5);
    fireEvent.loadedMetadata(video);
    expect(sourceTime(video)).toBe(5);
    expect(play).toHaveBeenCalledTimes(1);

    // A toggle before the next one loads means "stop": it stays paused, and says so.
    paused(false);
    fireEvent.play(video);
    swap(2);
    fireEvent.click(screen.getByRole('button', { name: 'Pause' }));
    expect(screen.getByRole('button', { name: 'Play' })).toBeInTheDocument();
    fireEvent.loadedMetadata(video);
    fireEvent.loadedData(video);
    expect(play).toHaveBeenCalledTimes(1);

    // Started meanwhile by something else (a clip's playback), it pauses as any other.
    paused(false);
    fireEvent.play(video);
    swap(3);
    paused(false);
    const pause = vi.fn();
    video.pause = pause;
    fireEvent.click(screen.getByRole('button', { name: 'Pause' }));
    expect(pause).toHaveBeenCalledTimes(1);
  });

  it.each<[string, string | null, string | null, 'dash' | 'hls' | null]>([
    ['a synthesised DASH manifest', 'http://localhost:4000/yt-dash.mpd?url=https%3A%2F%2Fv.test%2Fw', null, 'dash'],
    ['an HLS playlist on the web', 'https://cdn.test/hls/index.m3u8?token=1', null, 'hls'],
    ['an HLS playlist the MSE player gave up on', 'https://cdn.test/a.m3u8', 'https://cdn.test/a.m3u8', null],
    ['another HLS playlist after one was given up', 'https://cdn.test/b.m3u8', 'https://cdn.test/a.m3u8', 'hls'],
    ['a preview file whose name holds m3u8', 'http://localhost:4000/local-preview?path=%2Fm3u8.mp4', null, null],
    ['a proxied mp4 stream', 'http://localhost:4000/preview-stream?url=https%3A%2F%2Fv.test%2Fa.mp4', null, null],
    ['no address', null, null, null],
  ])('picks the MSE player, or none, for %s', (_, address, native, kind) => {
    expect(mseKindOf(address, native)).toBe(kind);
  });

  it('hands an HLS playlist to the web view, resuming there, when the MSE player cannot play it', async () => {
    // The test's DOM has no Media Source Extensions, as a web view without them.
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const hls = 'https://cdn.test/show.m3u8';
    render(player({ mediaAddress: hls }));
    const video = loaded(3);
    expect(video.getAttribute('src')).toBeNull();
    fireEvent.timeUpdate(video);
    await waitFor(() => expect(video.getAttribute('src')).toBe(hls), { timeout: 10_000 });
    expect(warn).toHaveBeenCalledWith('[hls preview] playing in the web view instead:', 'mse_unsupported');
    loaded(0);
    fireEvent.loadedMetadata(video);
    expect(sourceTime(video)).toBe(3);
    warn.mockRestore();
  });

  it('shows the controls while the pointer moves and hides them 2 s later; labels follow the element', async () => {
    vi.useFakeTimers();
    render(player());
    const video = document.querySelector('video')!;
    const controls = screen.getByTestId('player-controls');
    fireEvent.mouseMove(screen.getByTestId('player'));
    expect(controls).toHaveClass('shown');
    await act(async () => vi.advanceTimersByTimeAsync(1999));
    expect(controls).toHaveClass('shown');
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(controls).not.toHaveClass('shown');
    Object.defineProperty(video, 'paused', { configurable: true, value: false });
    fireEvent.play(video);
    expect(screen.getByRole('button', { name: 'Pause' })).toBeInTheDocument();
    Object.defineProperty(video, 'volume', { configurable: true, value: 0 });
    fireEvent.volumeChange(video);
    expect(screen.getByRole('button', { name: 'Unmute' })).toBeInTheDocument();
    fireEvent.mouseEnter(screen.getByRole('button', { name: 'Unmute' }));
    expect(screen.getByRole('slider', { name: 'Volume' })).toHaveAttribute('step', '0.01');
  });

  it('says it is preparing without an address, and offers the mail when unavailable', async () => {
    const mailing = createTestBridge({ open_support_email: () => null });
    const { rerender } = render(
      <BridgeProvider bridge={mailing}>
        <PreviewPlayer mediaAddress={null} videoKey="a" requestedTime={null} unavailable={false} audioCodec={null} />
      </BridgeProvider>,
    );
    expect(screen.getByTestId('preview-preparing')).toHaveTextContent('Preparing preview…');
    rerender(
      <BridgeProvider bridge={mailing}>
        <PreviewPlayer mediaAddress={null} videoKey="a" requestedTime={null} unavailable audioCodec={null} />
      </BridgeProvider>,
    );
    expect(screen.getByTestId('preview-unavailable')).toHaveTextContent(
      'This often happens on protected/DRM platforms. Direct clipping may not be possible.',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Email us about this' }));
    await waitFor(() =>
      expect(mailing.calls).toEqual([
        { cmd: 'open_support_email', args: { subject: "Preview won't load", context: 'Preview: every source failed' } },
      ]),
    );
  });
});

describe('local compatibility copy', () => {
  it('switches to the finished copy when the local proxy poll reports it ready', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const answers = [{ status: 'encoding' }, { status: 'ready', path: '/tmp/prev/hq take.mp4' }];
    const polled: string[] = [];
    vi.stubGlobal(
      'fetch',
      vi.fn(async (input: string) => {
        polled.push(input);
        return new Response(JSON.stringify(answers.shift() ?? { status: 'ready', path: 'x' }), { status: 200 });
      }),
    );
    const path = '/home/u/Movies/take 1.mov';
    renderPage({
      commands: { 'plugin:dialog|open': () => path, get_local_video_info: () => [9, 'h264', 'lpcm', 360, 'k7'] },
    });
    fireEvent.click(screen.getAllByRole('button', { name: 'Load local file' })[0]);
    await screen.findByTestId('record-title');
    const proxied = `${AGENT}/local-preview?path=${encodeURIComponent(path)}&key=k7&pcm_fix=1`;
    expect(document.querySelector('video')).toHaveAttribute('src', proxied);
    await waitFor(() =>
      expect(polled).toEqual([`${AGENT}/local-proxy-status?path=${encodeURIComponent(path)}&key=k7`]),
    );
    await act(async () => vi.advanceTimersByTimeAsync(4000));
    // The finished copy is the opened file's too: its address carries the same key.
    await waitFor(() =>
      expect(document.querySelector('video')).toHaveAttribute(
        'src',
        `${AGENT}/local-preview?path=${encodeURIComponent('/tmp/prev/hq take.mp4')}&key=k7`,
      ),
    );
    await act(async () => vi.advanceTimersByTimeAsync(8000));
    expect(polled).toHaveLength(2);
  });
});

describe('the published element', () => {
  it('is cleared when the player goes', () => {
    const view = render(
      <BridgeProvider bridge={createTestBridge()}>
        <PreviewPlayer mediaAddress="blob:x" videoKey="a" requestedTime={null} unavailable={false} audioCodec={null} />
      </BridgeProvider>,
    );
    expect(window.__HARVELON_VIDEO__).toBeInstanceOf(HTMLVideoElement);
    view.unmount();
    expect(window.__HARVELON_VIDEO__).toBeNull();
  });
});

describe('a local file loaded over a page', () => {
  it('keeps the page player until the file is in, and reports the file ready once, as a local load', async () => {
    let info: ((value: unknown) => void) | null = null;
    const path = '/home/u/Movies/take.mp4';
    const { events } = renderPage({
      consent: 'granted',
      agent: (url) =>
        url.pathname === '/resolve' ? { status: 200, body: resolveAnswer() } : { status: 404, body: '' },
      commands: {
        'plugin:dialog|open': () => path,
        get_local_video_info: () => new Promise((resolve) => (info = resolve)),
      },
    });
    fireEvent.change(screen.getByLabelText('URL'), { target: { value: 'https://a.test/watch' } });
    fireEvent.click(screen.getByRole('button', { name: 'Load' }));
    await screen.findByTestId('record-title');
    const ready = () => events.filter((e) => e.name === 'preview_ready').map((e) => e.props.source);
    const pageVideo = document.querySelector('video')!;
    const pageSource = pageVideo.getAttribute('src');
    fireEvent.loadedData(pageVideo);
    expect(ready()).toEqual(['other']);

    const fileButton = screen.getAllByRole('button', { name: 'Load local file' })[0];
    await waitFor(() => expect(fileButton).toBeEnabled());
    fireEvent.click(fileButton);
    await waitFor(() => expect(info).not.toBeNull());
    // The file's information is not in yet: the page's player stays as it was, and its events are the page's.
    expect(document.querySelector('video')).toBe(pageVideo);
    expect(pageVideo.getAttribute('src')).toBe(pageSource);
    fireEvent.loadedData(pageVideo);
    expect(ready()).toEqual(['other']);

    await act(async () => info!([12, 'h264', 'aac', 720, 'k3']));
    await waitFor(() => expect(document.querySelector('video')).not.toBe(pageVideo));
    const fileVideo = document.querySelector('video')!;
    expect(fileVideo.getAttribute('src')).toBe(`${AGENT}/local-preview?path=${encodeURIComponent(path)}&key=k3`);
    fireEvent.loadedData(fileVideo);
    fireEvent.loadedData(fileVideo);
    expect(ready()).toEqual(['other', 'local']);
  });
});
