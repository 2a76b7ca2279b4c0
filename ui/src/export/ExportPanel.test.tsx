import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { useEffect } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { SettingsProvider } from '../settings/SettingsContext';
import { useSource, type SourceApi } from '../source/SourceContext';
import { renderPage, resolveAnswer, type AgentRoute } from '../test/harness';
import type { Clip } from '../types';
import { ExportProvider } from './ExportContext';
import { ExportPanel } from './ExportPanel';
import { ClipToasts, FinishBanner } from './FinishBanner';

beforeEach(() => localStorage.clear());

const CLIPS: Clip[] = [
  { id: 'a', start: 0, end: 4, name: 'Intro' },
  { id: 'b', start: 10, end: 14, name: ' ' },
  { id: 'c', start: 20, end: 24, name: 'Outro' },
];

const sourceBox: { current: SourceApi | null } = { current: null };
function Page({ clips, selected }: { clips: Clip[]; selected: string[] }) {
  const source = useSource();
  useEffect(() => {
    sourceBox.current = source;
  });
  return (
    <>
      <ExportPanel clips={clips} selectedIds={selected} onClose={() => {}} />
      <FinishBanner />
      <ClipToasts />
    </>
  );
}

interface Setup {
  clips?: Clip[];
  selected?: string[];
  cancelRunning?: boolean;
  start?: AgentRoute;
  commands?: Record<string, (args: Record<string, unknown>) => unknown>;
}

async function setup({ clips = CLIPS, selected = [], cancelRunning = true, start, commands }: Setup = {}) {
  const agent: AgentRoute = (url, init) => {
    if (url.pathname === '/resolve') return { status: 200, body: resolveAnswer() };
    if (url.pathname === '/download-all')
      return start ? start(url, init) : { status: 202, body: { ok: true, started: true } };
    if (url.pathname === '/export-cancel') return { status: 200, body: { ok: true, running: cancelRunning } };
    return { status: 404, body: 'not_found' };
  };
  const page = renderPage({
    consent: 'granted',
    agent,
    commands: {
      get_export_path: () => ' "/tmp/my clips" ',
      get_default_export_dir: () => '/home/u/Downloads',
      open_export_folder: () => null,
      open_support_email: () => null,
      ...commands,
    },
    children: (
      <SettingsProvider>
        <ExportProvider>
          <Page clips={clips} selected={selected} />
        </ExportProvider>
      </SettingsProvider>
    ),
  });
  await act(() => sourceBox.current!.loadAddress('https://www.youtube.com/watch?v=abc', 'typed'));
  await screen.findByText('This video is available up to 1080p.');
  const bodies = () =>
    page.requests
      .filter((r) => r.url.pathname === '/download-all')
      .map((r) => JSON.parse(String(r.init.body)) as Record<string, unknown>);
  const cancels = () =>
    page.requests
      .filter((r) => r.url.pathname === '/export-cancel')
      .map((r) => JSON.parse(String(r.init.body)) as Record<string, unknown>);
  const emit = (name: string, payload: Record<string, unknown>) =>
    act(() => page.shell.emit(name, { client_export_id: bodies().at(-1)?.client_export_id, ...payload }));
  const names = () => page.events.map((e) => e.name);
  const event = (name: string) => page.events.find((e) => e.name === name)?.props;
  return { ...page, bodies, cancels, emit, names, event };
}

const rows = () => screen.getAllByTestId('export-row');
const statusOf = (i: number) => within(rows()[i]).getByTestId('export-status').textContent;

describe('the export panel', () => {
  it('offers the resolutions up to the source, the formats and the stored folder', async () => {
    localStorage.setItem('morvane-default-export-format', 'prores');
    await setup();
    const resolution = screen.getByRole('combobox', { name: 'Resolution' });
    expect(
      within(resolution)
        .getAllByRole('option')
        .map((o) => o.textContent),
    ).toEqual(['Best available (1080p)', '1080p', '720p', '480p', '360p']);
    expect(screen.getByRole('combobox', { name: 'Format' })).toHaveValue('prores');
    expect(screen.getByText(/For editing: scrubs smoothly/)).toBeInTheDocument();
    expect(await screen.findByTestId('export-folder')).toHaveTextContent('"/tmp/my clips"');
    fireEvent.click(screen.getByRole('radio', { name: 'Audio only' }));
    expect(screen.queryByRole('combobox', { name: 'Format' })).toBeNull();
    expect(screen.getByText(/^MP3, 320 kbps/)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Export 3 clips' })).toBeEnabled();
  });

  it('two done and one failed: progress, summary, banner, toasts, and Retry under a new identifier', async () => {
    const page = await setup();
    fireEvent.change(screen.getByRole('combobox', { name: 'Resolution' }), { target: { value: '720' } });
    fireEvent.click(screen.getByRole('button', { name: 'Export 3 clips' }));
    await waitFor(() => expect(page.bodies()).toHaveLength(1));
    const body = page.bodies()[0];
    expect(Object.keys(body)).toEqual([
      'client_export_id',
      'source_title',
      'url',
      'clips',
      'mode',
      'fast_max_height',
      'keep_full',
      'preview_url',
      'video_id',
      'export_path',
      'codec',
    ]);
    expect(body).toMatchObject({
      url: 'https://www.youtube.com/watch?v=abc',
      fast_max_height: 720,
      export_path: '/tmp/my clips',
      codec: 'universal',
      clips: CLIPS,
    });
    expect(body.client_export_id).toMatch(/^\d+-[0-9a-f]*$/);
    expect(screen.getByRole('heading', { name: 'Exporting 3 clips' })).toBeInTheDocument();
    expect([statusOf(0), statusOf(1)]).toEqual(['Waiting', 'Waiting']);

    await page.emit('export-progress', { clipIndex: 0, phase: 'clip', clipPercent: 0 });
    expect(statusOf(0)).toBe('Starting…');
    await page.emit('export-progress', { clipIndex: 0, phase: 'clip', clipPercent: 60 });
    await page.emit('export-progress', { clipIndex: 0, phase: 'encoding', clipPercent: 10 });
    expect(statusOf(0)).toBe('Encoding 60%');
    await page.emit('export-progress', { clipIndex: 1, phase: 'clip', clipPercent: 70, client_export_id: 'old' });
    expect(statusOf(1)).toBe('Waiting');
    await page.emit('export-clip-done', { clipIndex: 0, clip_name: 'Intro', export_dir: '/tmp/my clips' });
    await page.emit('export-clip-done', { clipIndex: 0, clip_name: 'Intro', export_dir: '/tmp/my clips' });
    // The details name a folder: the mail shows them, analytics gets the bare code.
    await page.emit('export-clip-failed', {
      clipIndex: 1,
      reason: 'section_download_failed',
      details: 'cannot write to /tmp/my clips: No space left on device',
    });
    await page.emit('export-clip-done', { clipIndex: 2, clip_name: 'Outro', export_dir: '/tmp/my clips' });
    expect(screen.getByTestId('export-done-count')).toHaveTextContent('2 of 3 done');
    expect(screen.getAllByTestId('clip-toast').map((t) => t.textContent)).toEqual([
      expect.stringContaining('Intro'),
      expect.stringContaining('Intro'),
      expect.stringContaining('Outro'),
    ]);
    await page.emit('export-all-done', { export_dir: '/tmp/my clips', totalClips: 3 });

    expect(screen.queryByTestId('export-card')).toBeNull();
    const summary = screen.getByTestId('export-summary');
    expect(summary).toHaveTextContent('1 of 3 clips failed. The others were saved.');
    expect(summary).toHaveTextContent('Clip 2');
    expect(screen.getByTestId('export-banner')).toHaveTextContent('2 clips exported');
    expect(page.event('export_finished')).toMatchObject({
      ok_count: 2,
      failed_count: 1,
      cancelled: false,
      fail_reasons: ['section_download_failed'],
      clip_count: 3,
      clips_total_s: 12,
      max_height: 720,
      source: 'youtube',
    });
    expect(page.event('clip_exported')).toEqual({ clip_count: 2, clip_duration_seconds: 12 });
    expect(page.names()).toContain('first_export');
    expect(page.names()).not.toContain('export_failed');

    fireEvent.click(within(summary).getByRole('button', { name: 'Email us' }));
    await waitFor(() => expect(page.shell.calls.at(-1)?.cmd).toBe('open_support_email'));
    expect(page.shell.calls.at(-1)?.args).toEqual({
      subject: 'Some clips failed to export',
      context:
        'Export problem: some clips failed\nSource: https://www.youtube.com/watch?v=abc\nMode: exact cut, codec universal\n' +
        'Clips: 3, exported 2, failed 1\nFailures:\n' +
        '  clip 2: section_download_failed: cannot write to /tmp/my clips: No space left on device',
    });

    expect(within(summary).getByText("Sends this video's link and the error. Nothing else.")).toBeInTheDocument();
    fireEvent.click(within(summary).getByRole('button', { name: 'Send error report' }));
    expect(await within(summary).findByRole('button', { name: 'Report sent, thank you' })).toBeDisabled();
    expect(page.event('error_report_sent')).toMatchObject({
      ok_count: 2,
      failed_count: 1,
      fail_reasons: ['section_download_failed'],
      source: 'youtube',
    });

    fireEvent.click(within(screen.getByTestId('export-banner')).getByRole('button', { name: 'Open folder' }));
    await waitFor(() =>
      expect(page.shell.calls.at(-1)).toEqual({ cmd: 'open_export_folder', args: { path: '/tmp/my clips' } }),
    );
    expect(screen.queryByTestId('export-banner')).toBeNull();

    fireEvent.click(within(summary).getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(page.bodies()).toHaveLength(2));
    const retry = page.bodies()[1];
    expect(retry.clips).toEqual([CLIPS[1]]);
    expect(retry.client_export_id).not.toBe(body.client_export_id);
    expect(screen.getByRole('heading', { name: 'Exporting Clip 1' })).toBeInTheDocument();
  });

  it('Cancel all answered as not running ends the run as cancelled at once', async () => {
    const page = await setup({ cancelRunning: false });
    fireEvent.click(screen.getByRole('button', { name: 'Export 3 clips' }));
    await waitFor(() => expect(page.bodies()).toHaveLength(1));
    await page.emit('export-progress', { clipIndex: 0, phase: 'clip', clipPercent: 30 });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel all' }));
    expect(statusOf(0)).toBe('Cancelling…');
    await waitFor(() => expect(screen.queryByTestId('export-card')).toBeNull());
    expect(page.cancels()).toEqual([{ client_export_id: page.bodies()[0].client_export_id }]);
    expect(screen.queryByTestId('export-summary')).toBeNull();
    expect(screen.queryByTestId('export-banner')).toBeNull();
    expect(page.event('export_finished')).toMatchObject({ cancelled: true, ok_count: 0, failed_count: 0 });
    expect(page.names()).not.toContain('export_failed');
    expect(screen.getByRole('button', { name: 'Export 3 clips' })).toBeEnabled();
  });

  it('cancels one clip by its index and waits for the agent to end the run', async () => {
    const page = await setup();
    fireEvent.click(screen.getByRole('button', { name: 'Export 3 clips' }));
    await waitFor(() => expect(page.bodies()).toHaveLength(1));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel Outro' }));
    await waitFor(() => expect(page.cancels()).toHaveLength(1));
    expect(page.cancels()[0]).toEqual({ client_export_id: page.bodies()[0].client_export_id, clipIndex: 2 });
    expect(screen.getByRole('button', { name: 'Cancel Outro' })).toBeDisabled();
    expect(screen.getByTestId('export-card')).toBeInTheDocument();
    await page.emit('export-clip-cancelled', { clipIndex: 2 });
    expect(statusOf(2)).toBe('Cancelled');
  });

  it('an export error ends the run and offers the support mail', async () => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    const page = await setup({ clips: [CLIPS[0]] });
    fireEvent.click(screen.getByRole('button', { name: 'Export 1 clip' }));
    await waitFor(() => expect(page.bodies()).toHaveLength(1));
    await page.emit('export-error', { error: 'Missing URL' });
    expect(screen.queryByTestId('export-card')).toBeNull();
    expect(confirm.mock.calls[0][0]).toMatch(/^Export failed \(Missing URL\)\. No clips were exported\.\n\n/);
    expect(page.event('export_failed')).toEqual({ error_type: 'missing_url' });
  });

  it('a start that fails resets the run and records why', async () => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    const page = await setup({ start: () => ({ status: 400, body: { error: 'no_clips' } }), selected: ['c'] });
    fireEvent.click(screen.getByRole('button', { name: 'Export selected (1)' }));
    await waitFor(() => expect(confirm).toHaveBeenCalled());
    expect(confirm.mock.calls[0][0]).toMatch(/^Export could not start: no_clips/);
    expect(page.bodies()[0].clips).toEqual([CLIPS[2]]);
    expect(page.event('export_not_started')).toMatchObject({ error: 'no_clips', clip_count: 1 });
    expect(page.event('export_failed')).toEqual({ error_type: 'no_clips' });
    expect(screen.queryByTestId('export-card')).toBeNull();
  });

  it('a clip of no length fails with its reason in words', async () => {
    const page = await setup({ clips: [{ id: 'z', start: 5, end: 5, name: 'Blink' }] });
    fireEvent.click(screen.getByRole('button', { name: 'Export 1 clip' }));
    await waitFor(() => expect(page.bodies()).toHaveLength(1));
    await page.emit('export-clip-failed', { clipIndex: 0, reason: 'invalid_range' });
    await page.emit('export-all-done', { export_dir: '/x' });
    const summary = screen.getByTestId('export-summary');
    expect(summary).toHaveTextContent('The clip failed to export.');
    expect(within(summary).getByTestId('export-failure-reason')).toHaveTextContent(
      'Blink: A clip needs an Out point after its In point.',
    );
  });

  it('the banner says why the full video asked for was not saved', async () => {
    const page = await setup({ clips: [CLIPS[0]] });
    fireEvent.click(screen.getByRole('button', { name: 'Export 1 clip' }));
    await waitFor(() => expect(page.bodies()).toHaveLength(1));
    await page.emit('export-clip-done', { clipIndex: 0, clip_name: 'Intro', export_dir: '/x' });
    await page.emit('export-all-done', {
      export_dir: '/x',
      full_video_saved: false,
      full_video_reason: 'yt_dlp_failed',
    });
    expect(screen.getByTestId('export-banner-note')).toHaveTextContent(
      'The full video was not saved: it could not be downloaded.',
    );
  });

  it('the banner hides itself after 12 s and each toast after 8 s', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const page = await setup({ clips: [CLIPS[0]] });
      fireEvent.click(screen.getByRole('button', { name: 'Export 1 clip' }));
      await waitFor(() => expect(page.bodies()).toHaveLength(1));
      await page.emit('export-clip-done', { clipIndex: 0, clip_name: 'Intro', export_dir: '/x' });
      act(() => vi.advanceTimersByTime(4_000));
      await page.emit('export-all-done', { export_dir: '/x' });
      expect(screen.getByTestId('export-banner')).toHaveTextContent('1 clip exported');
      act(() => vi.advanceTimersByTime(4_000));
      expect(screen.queryByTestId('clip-toast')).toBeNull();
      act(() => vi.advanceTimersByTime(7_900));
      expect(screen.getByTestId('export-banner')).toBeInTheDocument();
      act(() => vi.advanceTimersByTime(100));
      expect(screen.queryByTestId('export-banner')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
