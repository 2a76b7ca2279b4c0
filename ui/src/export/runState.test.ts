import { describe, expect, it } from 'vitest';
import type { Clip } from '../types';
import { finishOutcome, IDLE_RUN, runReducer, type ExportEventName, type ExportRun, type RunAction } from './runState';

const clip = (i: number, name = `Take ${i}`): Clip => ({ id: `c${i}`, start: i * 10, end: i * 10 + 4, name });
const start = (n: number, id = 'run-1'): ExportRun =>
  runReducer(IDLE_RUN, {
    type: 'start',
    id,
    clips: Array.from({ length: n }, (_, i) => clip(i)),
    local: false,
    context: 'Source: x',
  });
const ev = (name: ExportEventName, payload: Record<string, unknown>): RunAction => ({ type: 'event', name, payload });
const apply = (run: ExportRun, ...actions: RunAction[]) => actions.reduce(runReducer, run);
const progress = (clipIndex: number, clipPercent: unknown, phase = 'clip', id: unknown = 'run-1') =>
  ev('export-progress', { clipIndex, clipPercent, phase, totalClips: 3, client_export_id: id });

describe('a run', () => {
  it('starts every clip waiting, with display names and the total clip seconds', () => {
    const run = runReducer(IDLE_RUN, {
      type: 'start',
      id: 'r',
      clips: [clip(0, '  '), { id: 'x', start: 5, end: 2, name: ' Intro ' }],
      local: true,
      context: '',
    });
    expect(run.running).toBe(true);
    expect(run.names).toEqual(['Clip 1', 'Intro']);
    expect(run.states).toEqual([
      { state: 'waiting', percent: 0 },
      { state: 'waiting', percent: 0 },
    ]);
    expect(run.totalSeconds).toBe(4);
  });

  it('never lets a clip percent fall, and keeps the higher percent across phases', () => {
    const run = apply(start(1), progress(0, 60), progress(0, 40));
    expect(run.states[0]).toEqual({ state: 'running', percent: 60 });
    const encoding = apply(start(1), progress(0, 50), progress(0, 10, 'encoding'));
    expect(encoding.states[0]).toEqual({ state: 'encoding', percent: 50 });
    expect(apply(start(1), progress(0, 250, 'finishing')).states[0]).toEqual({ state: 'finishing', percent: 100 });
    expect(apply(start(1), progress(0, 'x')).states[0]).toEqual({ state: 'running', percent: 0 });
  });

  it('follows the whole-video phases with a clamped percent', () => {
    const run = apply(
      start(1),
      ev('export-progress', { phase: 'quality_full_video', globalPercent: 140, client_export_id: 'run-1' }),
    );
    expect(run.fullVideo).toEqual({ phase: 'quality_full_video', percent: 100 });
  });

  it('says why a whole video asked for was not saved, and nothing when it was or when the save was cancelled', () => {
    const done = (extra: Record<string, unknown>) =>
      finishOutcome(apply(start(1), ev('export-all-done', { export_dir: '/x', client_export_id: 'run-1', ...extra })))
        .fullVideoNote;
    expect(done({ full_video_saved: false, full_video_reason: 'not_a_video' })).toBe(
      'The full video was not saved: the page’s file holds no video we can save.',
    );
    expect(done({ full_video_saved: false, full_video_reason: 'disk_on_fire' })).toBe(
      'The full video was not saved: disk_on_fire.',
    );
    expect(done({ full_video_saved: false, full_video_reason: 'cancelled' })).toBe('');
    expect(done({ full_video_saved: true })).toBe('');
    expect(done({})).toBe('');
  });

  it('drops events of another run, and takes events without an identifier as its own', () => {
    const base = start(2);
    expect(apply(base, progress(0, 30, 'clip', 'run-0'))).toBe(base);
    expect(apply(base, progress(0, 30, 'clip', null)).states[0].percent).toBe(30);
    expect(apply(base, progress(0, 30, 'clip', '')).states[0].percent).toBe(30);
    expect(apply(base, ev('export-clip-done', { clipIndex: 1, client_export_id: 'other' })).exported).toBe(0);
  });

  it('ignores progress after the run ended and events for clips outside the run', () => {
    const ended = apply(start(1), { type: 'reset' });
    expect(apply(ended, progress(0, 30))).toEqual(ended);
    const run = start(2);
    expect(apply(run, progress(2, 30), ev('export-clip-done', { clipIndex: -1 }), progress(0.5, 1))).toEqual(run);
  });

  it('counts a repeated done event for the same clip once', () => {
    const done = ev('export-clip-done', { clipIndex: 0, export_dir: '/out', clip_name: 'Take 0' });
    const run = apply(start(2), done, done);
    expect(run.exported).toBe(1);
    expect(run.folder).toBe('/out');
    expect(run.states[0]).toEqual({ state: 'done', percent: 100 });
  });

  it('keeps terminal and cancelling clips as they are when progress arrives', () => {
    let run = apply(start(3), ev('export-clip-failed', { clipIndex: 0 }), progress(1, 20), {
      type: 'cancel',
      clipIndex: 1,
    });
    run = apply(run, progress(0, 90), progress(1, 90));
    expect(run.states.map((s) => s.state)).toEqual(['failed', 'cancelling', 'waiting']);
    expect(run.states[1].percent).toBe(20);
    expect(run.failures.get(0)).toEqual({ reason: 'failed' });
  });

  it('cancel all moves every clip that is not finished to cancelling', () => {
    const run = apply(start(3), ev('export-clip-done', { clipIndex: 0 }), progress(1, 40), {
      type: 'cancel',
      clipIndex: null,
    });
    expect(run.states.map((s) => s.state)).toEqual(['done', 'cancelling', 'cancelling']);
  });
});

describe('finishing a run', () => {
  it('two done and one failed: one failed clip of three, with the problem text', () => {
    const run = apply(
      start(3),
      ev('export-clip-done', { clipIndex: 0, export_dir: '/out' }),
      ev('export-clip-failed', { clipIndex: 1, reason: 'section_download_failed' }),
      ev('export-clip-done', { clipIndex: 2, export_dir: '/out' }),
      ev('export-all-done', { export_dir: '/out' }),
    );
    const outcome = finishOutcome(run);
    expect(outcome).toMatchObject({ exported: 2, folder: '/out', clipCount: 3, failureCount: 1, allCancelled: false });
    expect(outcome.failed).toEqual([
      { index: 1, clip: run.clips[1], name: 'Take 1', reason: 'section_download_failed' },
    ]);
    expect(outcome.totalSeconds).toBe(12);
    expect(outcome.context).toBe(
      'Export problem: some clips failed\nSource: x\nClips: 3, exported 2, failed 1\nFailures:\n  clip 2: section_download_failed',
    );
  });

  it('all cancelled counts as cancelled, not failed', () => {
    const run = apply(
      start(2),
      ev('export-clip-cancelled', { clipIndex: 0 }),
      ev('export-clip-cancelled', { clipIndex: 1 }),
    );
    expect(finishOutcome(run)).toMatchObject({ exported: 0, allCancelled: true, failureCount: 0, context: '' });
  });

  it('clips still cancelling when the agent says the export is not running count as cancelled', () => {
    const run = apply(start(2), progress(0, 10), { type: 'cancel', clipIndex: null });
    expect(run.states.map((s) => s.state)).toEqual(['cancelling', 'cancelling']);
    expect(finishOutcome(run)).toMatchObject({ exported: 0, allCancelled: true, failed: [] });
  });

  it('a clip that ended without any event counts as failed, a cancelling one as cancelled', () => {
    const run = apply(
      start(3),
      ev('export-clip-done', { clipIndex: 0, export_dir: '/out' }),
      progress(1, 0),
      { type: 'cancel', clipIndex: 2 },
      ev('export-all-done', { export_dir: '/out' }),
    );
    const outcome = finishOutcome(run);
    expect(outcome.failed.map((f) => [f.index, f.reason])).toEqual([[1, 'failed']]);
    expect(outcome).toMatchObject({ exported: 1, failureCount: 1, allCancelled: false });
    expect(outcome.context).toContain('Clips: 3, exported 1, failed 1\nFailures:\n  clip 2: failed');
  });

  it('a failure names what the export folder refused', () => {
    const run = apply(
      start(1),
      ev('export-clip-failed', {
        clipIndex: 0,
        reason: 'save_failed',
        details: 'cannot write to /media/stick: Read-only file system',
      }),
    );
    expect(finishOutcome(run).context).toContain(
      'clip 1: save_failed: cannot write to /media/stick: Read-only file system',
    );
  });

  it('a run with one failure and nothing exported says all clips failed', () => {
    const run = apply(start(1), ev('export-clip-failed', { clipIndex: 0, reason: 'cut_failed' }));
    expect(finishOutcome(run).context).toMatch(/^Export problem: all clips failed\n/);
    expect(finishOutcome(run).allCancelled).toBe(false);
  });
});
