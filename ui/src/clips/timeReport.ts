// Which position reports of the video may move the page's current time.

/** A page seek owns the current time for this long, so late reports of the old position do not undo it. */
export const SEEK_GRACE_MS = 250;

export interface TimeReportContext {
  /** Milliseconds, the same clock as lastSeekAt. */
  now: number;
  /** When the page last sought, or null. */
  lastSeekAt: number | null;
  /** The current time's latest value. */
  lastKnown: number;
}

/** A report is taken unless a page seek just happened, or it is a spurious 0 while playback was well past it. */
export function acceptTimeReport(position: number, { now, lastSeekAt, lastKnown }: TimeReportContext): boolean {
  if (lastSeekAt !== null && now - lastSeekAt < SEEK_GRACE_MS) return false;
  if (position === 0 && lastKnown > 1) return false;
  return true;
}
