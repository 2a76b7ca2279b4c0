import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ClipTimeline } from './ClipTimeline';

const clips = [
  { id: 'a', start: 10, end: 20, name: 'Clip 1' },
  { id: 'b', start: 50, end: 50.1, name: 'Clip 2' },
];

let frames: FrameRequestCallback[] = [];
beforeEach(() => {
  frames = [];
  // jsdom has no pointer events; as mouse events they carry the button and the position.
  vi.stubGlobal('PointerEvent', class extends MouseEvent {});
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
  vi.stubGlobal('cancelAnimationFrame', () => {});
});
afterEach(() => vi.unstubAllGlobals());
const nextFrame = () => act(() => frames.splice(0).forEach((cb) => cb(0)));

function timeline(over: Partial<Parameters<typeof ClipTimeline>[0]> = {}) {
  const onSeek = vi.fn();
  const onSelectClip = vi.fn();
  render(
    <ClipTimeline
      duration={100}
      clips={clips}
      inMark={null}
      outMark={null}
      selection={['a']}
      currentTime={25}
      onSeek={onSeek}
      onSelectClip={onSelectClip}
      {...over}
    />,
  );
  const track = screen.getByTestId('timeline-track');
  track.getBoundingClientRect = () => ({ left: 100, width: 400, top: 0, height: 40 }) as DOMRect;
  return { onSeek, onSelectClip, track };
}

describe('ClipTimeline', () => {
  it('seeks once per frame while dragging, anywhere in the window, and at the release point', async () => {
    const { onSeek, track } = timeline();
    fireEvent.pointerDown(track, { button: 0, clientX: 200 });
    fireEvent.pointerMove(window, { clientX: 300 });
    fireEvent.pointerMove(window, { clientX: 50 });
    await nextFrame();
    expect(onSeek.mock.calls).toEqual([[0]]);
    fireEvent.pointerUp(window, { clientX: 900 });
    await nextFrame();
    expect(onSeek.mock.calls).toEqual([[0], [100]]);
    fireEvent.pointerMove(window, { clientX: 300 });
    await nextFrame();
    expect(onSeek).toHaveBeenCalledTimes(2);
  });

  it('starts a drag from the handle without seeking; other buttons do nothing', async () => {
    const { onSeek, track } = timeline();
    fireEvent.pointerDown(screen.getByTitle('Drag to scrub'), { button: 0, clientX: 200 });
    await nextFrame();
    expect(onSeek).not.toHaveBeenCalled();
    fireEvent.pointerMove(window, { clientX: 300 });
    await nextFrame();
    expect(onSeek.mock.calls).toEqual([[50]]);
    fireEvent.pointerUp(window, { clientX: 300 });
    fireEvent.pointerDown(track, { button: 2, clientX: 400 });
    await nextFrame();
    expect(onSeek).toHaveBeenCalledTimes(2);
  });

  it('selects a clip by its block, adding with Ctrl; draws the selected block last and at least 6 px wide', () => {
    const { onSelectClip } = timeline();
    const blocks = screen.getAllByTestId('clip-block');
    expect(blocks.map((b) => b.title)).toEqual(['Clip 2', 'Clip 1']);
    expect(blocks[0].style.left).toBe('50%');
    expect(blocks[0].style.width).toContain('max(6px');
    fireEvent.click(blocks[0]);
    fireEvent.click(blocks[0], { ctrlKey: true });
    expect(onSelectClip.mock.calls).toEqual([
      ['b', false],
      ['b', true],
    ]);
    expect(screen.getByTestId('playhead').style.left).toBe('25%');
  });

  it('draws the marked range only when Out lies after In, and the In line while Out is unset', () => {
    timeline({ inMark: 30, outMark: 40 });
    expect(screen.getByTestId('marked-range').style.width).toBe('10%');
    expect(screen.queryByTestId('in-line')).toBeNull();
  });

  it.each([
    [{ inMark: 40, outMark: 30 }, false, false],
    [{ inMark: 40, outMark: null }, false, true],
  ])('marks %j: range %s, In line %s', (marks, range, line) => {
    timeline(marks);
    expect(screen.queryByTestId('marked-range') !== null).toBe(range);
    expect(screen.queryByTestId('in-line') !== null).toBe(line);
  });
});

describe('ruler labels', () => {
  afterEach(() => vi.restoreAllMocks());
  /** Lays the ruler out at a width: each label 7 px per character, at its per cent of the width. */
  function layOut(width: number) {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      if (!this.classList.contains('tick-label')) return { left: 0, right: width, width } as DOMRect;
      const own = (this.textContent ?? '').length * 7;
      const left = this.classList.contains('end') ? width - own : (parseFloat(this.style.left) / 100) * width;
      return { left, right: left + own, width: own } as DOMRect;
    });
  }
  const shown = () =>
    [...document.querySelectorAll<HTMLElement>('.tick-label')]
      .filter((l) => l.style.visibility !== 'hidden')
      .map((l) => l.textContent);

  it('drops a label that would touch the one before it or the end, and keeps them all where there is room', () => {
    layOut(200);
    timeline({ duration: 90 });
    expect(shown()).toEqual(['0:00', '0:30', '1:00', '1:30']);
  });

  it('shows every label on a wide track', () => {
    layOut(800);
    timeline({ duration: 90 });
    expect(shown()).toEqual(['0:00', '0:15', '0:30', '0:45', '1:00', '1:15', '1:30']);
  });
});
