import { useEffect, useLayoutEffect, useRef } from 'react';
import { clockText } from '../lib/clock';
import type { Clip } from '../types';
import { percentOf, tickHasLabel, tickTimes } from './ticks';

export interface ClipTimelineProps {
  duration: number;
  clips: Clip[];
  inMark: number | null;
  outMark: number | null;
  selection: string[];
  currentTime: number;
  onSeek: (seconds: number) => void;
  onSelectClip: (id: string, additive: boolean) => void;
}

const MIN_BLOCK_PX = 6;
const LABEL_GAP_PX = 6;

/**
 * Hides each ruler label that would touch the label before it or the duration at the right end, so a narrow
 * track shows fewer labels instead of run-together ones. Labels that are not laid out are left alone.
 */
function dropCrowdedLabels(ruler: HTMLElement) {
  const labels = [...ruler.querySelectorAll<HTMLElement>('.tick-label')];
  const end = labels.pop();
  const endLeft = end ? end.getBoundingClientRect().left : Infinity;
  let lastRight = -Infinity;
  for (const label of labels) {
    const box = label.getBoundingClientRect();
    if (box.width === 0) continue;
    const fits = box.left >= lastRight + LABEL_GAP_PX && box.right + LABEL_GAP_PX <= endLeft;
    label.style.visibility = fits ? '' : 'hidden';
    if (fits) lastRight = box.right;
  }
}

/** Ruler, clip blocks, marks and the playhead; pressing or dragging on the track seeks. */
export function ClipTimeline({
  duration,
  clips,
  inMark,
  outMark,
  selection,
  currentTime,
  onSeek,
  onSelectClip,
}: ClipTimelineProps) {
  const track = useRef<HTMLDivElement>(null);
  const ruler = useRef<HTMLDivElement>(null);
  const dragging = useRef(false);
  // Pointer moves come faster than frames: only the latest target of a frame is sought.
  const frame = useRef<{ id: number | null; target: number }>({ id: null, target: 0 });
  const latest = useRef({ duration, onSeek });
  const press = useRef<(clientX: number) => void>(() => {});
  useEffect(() => {
    latest.current = { duration, onSeek };
  });

  useEffect(() => {
    const timeAt = (clientX: number) => {
      const box = track.current?.getBoundingClientRect();
      if (!box || box.width <= 0) return 0;
      return Math.min(1, Math.max(0, (clientX - box.left) / box.width)) * latest.current.duration;
    };
    const seekSoon = (clientX: number) => {
      frame.current.target = timeAt(clientX);
      if (frame.current.id !== null) return;
      frame.current.id = requestAnimationFrame(() => {
        frame.current.id = null;
        latest.current.onSeek(frame.current.target);
      });
    };
    const onMove = (event: PointerEvent) => {
      if (dragging.current) seekSoon(event.clientX);
    };
    const onUp = (event: PointerEvent) => {
      if (!dragging.current) return;
      dragging.current = false;
      seekSoon(event.clientX);
    };
    press.current = (clientX: number) => {
      (document.activeElement as HTMLElement | null)?.blur?.();
      dragging.current = true;
      seekSoon(clientX);
    };
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
    const pending = frame.current;
    return () => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
      if (pending.id !== null) cancelAnimationFrame(pending.id);
    };
  }, []);

  // Widths change with the window and once the web font arrives.
  useLayoutEffect(() => {
    const element = ruler.current;
    if (!element) return;
    const fit = () => dropCrowdedLabels(element);
    fit();
    let live = true;
    void document.fonts?.ready.then(() => live && fit());
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(fit) : null;
    observer?.observe(element);
    return () => {
      live = false;
      observer?.disconnect();
    };
  }, [duration]);

  const ticks = tickTimes(duration);
  const at = (t: number) => percentOf(t, duration);
  const ordered = [...clips].sort((a, b) => Number(selection.includes(a.id)) - Number(selection.includes(b.id)));
  return (
    <div className="timeline" data-testid="timeline">
      <div className="timeline-ruler" aria-hidden="true" ref={ruler}>
        {ticks
          .filter((t) => tickHasLabel(t, duration))
          .map((t) => (
            <span key={t} className="tick-label" style={{ left: at(t) }}>
              {clockText(t)}
            </span>
          ))}
        <span className="tick-label end">{clockText(duration)}</span>
      </div>
      <div
        className="timeline-track"
        ref={track}
        data-testid="timeline-track"
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          e.preventDefault();
          press.current(e.clientX);
        }}
      >
        {ticks.map((t) => (
          <span key={t} className="tick-line" style={{ left: at(t) }} />
        ))}
        {inMark !== null && outMark !== null && outMark > inMark && (
          <span
            className="marked-range"
            data-testid="marked-range"
            style={{ left: at(inMark), width: percentOf(outMark - inMark, duration) }}
          />
        )}
        {ordered.map((clip) => {
          const selected = selection.includes(clip.id);
          return (
            <span
              key={clip.id}
              className={`clip-block${selected ? ' selected' : ''}`}
              data-testid="clip-block"
              title={clip.name}
              style={{
                left: at(clip.start),
                width: `max(${MIN_BLOCK_PX}px, ${percentOf(clip.end - clip.start, duration)})`,
              }}
              onClick={(e) => onSelectClip(clip.id, e.metaKey || e.ctrlKey)}
            />
          );
        })}
        {inMark !== null && outMark === null && (
          <span className="in-line" data-testid="in-line" style={{ left: at(inMark) }} />
        )}
        <span className="playhead" data-testid="playhead" style={{ left: at(currentTime) }}>
          <span
            className="playhead-handle"
            title="Drag to scrub"
            onPointerDown={(e) => {
              if (e.button !== 0) return;
              e.stopPropagation();
              e.preventDefault();
              dragging.current = true;
            }}
          />
        </span>
      </div>
    </div>
  );
}
