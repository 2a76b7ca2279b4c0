// The editor on the whole page: keys, toasts and the undo history across sources, in jsdom with a stand-in
// for the video element's position.

import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { renderPage } from '../test/harness';
import { FRAME_SLACK, sourceTime } from '../lib/sourceClock';

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

let chosen = '/home/u/Movies/a.mp4';
const page = () =>
  renderPage({
    consent: 'granted',
    commands: { 'plugin:dialog|open': () => chosen, get_local_video_info: () => [120, 'h264', 'aac'] },
  });

async function openFile(path: string) {
  chosen = path;
  const button = screen.getAllByRole('button', { name: 'Load local file' })[0];
  await waitFor(() => expect(button).toBeEnabled());
  fireEvent.click(button);
  await screen.findByText(path.split('/').pop()!);
  await act(async () => {});
}

/** Puts the video at a position the way a playing element would. */
function at(seconds: number) {
  const video = document.querySelector('video')!;
  Object.defineProperty(video, 'currentTime', { configurable: true, writable: true, value: seconds });
  Object.defineProperty(video, 'readyState', { configurable: true, value: 4 });
  return video;
}
const press = (key: string, init: KeyboardEventInit = {}, target: Element = document.body) =>
  fireEvent.keyDown(target, { key, code: `Key${key.toUpperCase()}`, ...init });
const rows = () => screen.queryAllByTestId('clip-row');

describe('editor on the page', () => {
  it('publishes the video element and marks clips with the keys', async () => {
    page();
    await openFile('/home/u/Movies/a.mp4');
    expect(window.__HARVELON_VIDEO__).toBe(document.querySelector('video'));
    expect(screen.getByText(/No clips yet\. Press/)).toHaveTextContent(
      'No clips yet. Press I where a moment starts and O where it ends.',
    );
    at(10);
    press('i');
    at(10.03);
    press('o');
    expect(screen.getByTestId('toast')).toHaveTextContent('Move the playhead past the IN point');
    expect(rows()).toHaveLength(0);
    press('m');
    expect(rows()).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Play Clip 1' })).toHaveAttribute('title', 'Play this clip');
    expect(screen.getAllByTestId('clip-block')).toHaveLength(1);
  });

  it('leaves ⌘Z in a name field to the field, and Escape there cancels an edit', async () => {
    page();
    await openFile('/home/u/Movies/a.mp4');
    at(1);
    press('i');
    at(4);
    press('o');
    const name = screen.getByRole('textbox', { name: 'Clip name' });
    expect(press('z', { metaKey: true }, name)).toBe(true);
    expect(rows()).toHaveLength(1);
    fireEvent.click(screen.getByTitle('Move the In point'));
    expect(screen.getByRole('button', { name: 'Editing IN' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Apply IN (Enter)' })).toBeInTheDocument();
    expect(press('Escape', {}, name)).toBe(false);
    expect(screen.getByTestId('toast')).toHaveTextContent('Edit cancelled');
    expect(screen.getByRole('button', { name: 'Mark In' })).toBeInTheDocument();
    expect(press('z', { ctrlKey: true })).toBe(false);
    expect(rows()).toHaveLength(0);
  });

  it('gives every toast its full time, even right after another', async () => {
    page();
    await openFile('/home/u/Movies/a.mp4');
    vi.useFakeTimers();
    at(2);
    press('i');
    await act(async () => vi.advanceTimersByTimeAsync(1000));
    at(6);
    press('o');
    expect(screen.getByTestId('toast')).toHaveTextContent('Clip created');
    await act(async () => vi.advanceTimersByTimeAsync(1000));
    expect(screen.getByTestId('toast')).toHaveTextContent('Clip created');
    await act(async () => vi.advanceTimersByTimeAsync(200));
    expect(screen.queryByTestId('toast')).toBeNull();
  });

  it('forgets the undo history of another source, and keeps it when the same file is opened again', async () => {
    page();
    await openFile('/home/u/Movies/a.mp4');
    at(1);
    press('i');
    at(3);
    press('o');
    await openFile('/home/u/Movies/a.mp4');
    expect(rows()).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Undo' })).toBeEnabled();
    await openFile('/home/u/Movies/b.mp4');
    expect(rows()).toHaveLength(0);
    expect(screen.getByRole('button', { name: 'Undo' })).toBeDisabled();
    press('z', { metaKey: true });
    expect(rows()).toHaveLength(0);
  });

  it('records the first clip of the Mark button and the first-trim step once', async () => {
    const { events } = page();
    await openFile('/home/u/Movies/a.mp4');
    const mark = () => fireEvent.click(screen.getByRole('button', { name: /^Mark (In|Out)$/ }));
    at(12.4);
    mark();
    expect(screen.getByRole('button', { name: 'Mark Out' })).toBeInTheDocument();
    at(20);
    mark();
    expect(screen.getByTestId('marked-range')).toBeInTheDocument();
    expect(screen.getByTitle('Move the In point')).toHaveTextContent('0:12');
    expect(screen.getByTitle('Move the Out point')).toHaveTextContent('0:20');
    at(30);
    mark();
    at(31);
    mark();
    const created = events.filter((e) => e.name === 'clip_created');
    expect(created.map((e) => e.props)).toEqual([
      { source_type: 'file', clip_duration_seconds: 8 },
      { source_type: 'file', clip_duration_seconds: 1 },
    ]);
    expect(events.filter((e) => e.name === 'onboarding_step_completed' && e.props.step === 'first_trim')).toHaveLength(
      1,
    );
  });

  it('renames on leaving the field and deletes the selection', async () => {
    page();
    await openFile('/home/u/Movies/a.mp4');
    for (const [a, b] of [
      [1, 2],
      [5, 6],
    ]) {
      at(a);
      press('i');
      at(b);
      press('o');
    }
    const [first] = screen.getAllByRole('textbox', { name: 'Clip name' });
    fireEvent.change(first, { target: { value: '  Kick-off ' } });
    fireEvent.blur(first);
    expect(screen.getByRole('checkbox', { name: 'Select Kick-off' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select Kick-off' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select Clip 2' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete selected' }));
    expect(screen.getByTestId('toast')).toHaveTextContent('Delete clips');
    expect(rows()).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    expect(rows()).toHaveLength(2);
    fireEvent.click(screen.getByRole('button', { name: 'Redo' }));
    expect(rows()).toHaveLength(0);
  });

  it('steps with the arrow keys: 5 s, a frame with Ctrl, never before 0 or past the end', async () => {
    page();
    await openFile('/home/u/Movies/a.mp4');
    const video = at(3);
    Object.defineProperty(video, 'duration', { configurable: true, value: 120 });
    fireEvent.keyDown(document.body, { key: 'ArrowLeft' });
    expect(sourceTime(video)).toBe(0);
    expect(screen.getByTestId('mark-clock')).toHaveTextContent('0:00 / 2:00');
    at(118);
    fireEvent.keyDown(document.body, { key: 'ArrowRight' });
    expect(sourceTime(video)).toBe(120);
    expect(screen.getByTestId('mark-clock')).toHaveTextContent('2:00 / 2:00');
    at(60);
    fireEvent.keyDown(document.body, { key: 'ArrowLeft', ctrlKey: true });
    expect(sourceTime(video)).toBeCloseTo(60 - 1 / 30, 9);
    // The element is sent a little past each step (where a cut takes its frame); the steps do not add that up.
    fireEvent.keyDown(document.body, { key: 'ArrowRight', ctrlKey: true });
    fireEvent.keyDown(document.body, { key: 'ArrowRight', ctrlKey: true });
    expect(sourceTime(video)).toBeCloseTo(60 + 1 / 30, 9);
    expect(video.currentTime).toBeCloseTo(60 + 1 / 30 + FRAME_SLACK, 9);
  });

  it('never takes the element back to a page seek once it has moved on from there', async () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('PointerEvent', class extends MouseEvent {});
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    try {
      page();
      await openFile('/home/u/Movies/a.mp4');
      const video = at(30);
      const track = screen.getByTestId('timeline-track');
      track.getBoundingClientRect = () => ({ left: 0, width: 400, top: 0, height: 40 }) as DOMRect;
      fireEvent.pointerDown(track, { button: 0, clientX: 200 });
      fireEvent.pointerUp(window, { clientX: 200 });
      // The frame seeks the page to the middle; before the page has drawn it, the element moves on by itself (a
      // clip played from its start, playback going on).
      frames.splice(0).forEach((cb) => cb(0));
      expect(sourceTime(video)).toBe(60);
      at(2);
      await act(async () => {});
      expect(sourceTime(video)).toBe(2);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('leaves Space, Enter and the arrows to the focused control, and the other keys to the editor', async () => {
    const user = userEvent.setup();
    page();
    await openFile('/home/u/Movies/a.mp4');
    const video = at(1);
    const play = vi.spyOn(video, 'play').mockResolvedValue();
    press('i');
    at(4);
    press('o');
    const box = screen.getByRole('checkbox', { name: 'Select Clip 1' });
    box.focus();
    await user.keyboard(' ');
    expect(box).toBeChecked();
    expect(play).not.toHaveBeenCalled();
    press('e', {}, box);
    const format = await screen.findByRole('combobox', { name: 'Format' });
    format.focus();
    expect(fireEvent.keyDown(format, { key: 'ArrowDown' })).toBe(true);
    expect(fireEvent.keyDown(format, { key: 'ArrowRight' })).toBe(true);
    expect(sourceTime(video)).toBe(4);
    screen.getByRole('button', { name: 'Delete selected' }).focus();
    await user.keyboard('{Enter}');
    expect(rows()).toHaveLength(0);
    fireEvent.keyDown(document.body, { key: ' ', code: 'Space' });
    expect(play).toHaveBeenCalledTimes(1);
  });

  it('plays with Space on a button that a click focused, and leaves it to one the keyboard reached', async () => {
    const user = userEvent.setup();
    page();
    await openFile('/home/u/Movies/a.mp4');
    const video = at(3);
    const play = vi.spyOn(video, 'play').mockResolvedValue();
    const mark = screen.getByRole('button', { name: 'Mark In' });
    await user.click(mark);
    expect(document.activeElement).toBe(mark);
    await user.keyboard(' ');
    expect(play).toHaveBeenCalledTimes(1);
    // One mark from the click, none from Space.
    expect(screen.getByTestId('in-line')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Mark Out' })).toBeInTheDocument();
    await user.keyboard('{Tab}{Shift>}{Tab}{/Shift}');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Mark Out' }));
    await user.keyboard(' ');
    expect(play).toHaveBeenCalledTimes(1);
    expect(rows()).toHaveLength(1);
  });

  it('keeps the editor keys from a dialog, which Escape closes, giving the focus back to its opener', async () => {
    page();
    await openFile('/home/u/Movies/a.mp4');
    at(2);
    const gear = screen.getByRole('button', { name: 'Settings' });
    gear.focus();
    fireEvent.click(gear);
    const dialog = screen.getByRole('dialog', { name: 'Settings' });
    expect(dialog.contains(document.activeElement)).toBe(true);
    press('m', {}, document.activeElement!);
    press('m', {}, document.activeElement!);
    expect(rows()).toHaveLength(0);
    expect(screen.queryByTestId('in-line')).toBeNull();
    press('Escape', {}, document.activeElement!);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(gear);
    press('m');
    expect(screen.getByTestId('in-line')).toBeInTheDocument();
  });
});
