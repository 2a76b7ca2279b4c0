// The video element's position on the source's own clock, the one ffprobe states and every cut uses. A player
// that lays the media on a timeline of its own (hls.js starts it at the first decode time it meets, not where the
// source starts) says how far apart the two are; marks, seeks and steps go through here.

const placings = new WeakMap<HTMLMediaElement, { offset: number; firstPicture: number }>();

/**
 * The element's time at the source's 0 (none: the two agree), and where the source's first picture lies on the
 * source's clock: the player's buffer holds no picture before it, and a seek there would wait for one for ever.
 */
export function setSourceOffset(video: HTMLMediaElement, offset: number | null, firstPicture = 0) {
  if (offset === null) placings.delete(video);
  else placings.set(video, { offset, firstPicture });
}

const offsetOf = (video: HTMLMediaElement) => placings.get(video)?.offset ?? 0;

/**
 * A cut starts on the last frame that begins at the mark or up to 10 microseconds after it (ffprobe's rounding of a
 * frame's start); the web view shows the frame that begins at or before the time it was sent to. Seeks go exactly
 * that much further, so that a mark on a frame's very start (as frame steps make them) shows the frame the cut takes,
 * and any other mark shows the frame the cut starts on.
 */
export const FRAME_SLACK = 0.00001;

// The last seek of each element: the source time asked for and the element's time it was sent to.
const seeks = new WeakMap<HTMLMediaElement, { asked: number; sent: number }>();

// Where an element that cannot take a seek yet (its source still loading) is to go: a mark made meanwhile takes it.
const held = new WeakMap<HTMLMediaElement, number>();

/** Holds the element's position on the source's clock until its next seek. */
export function holdPosition(video: HTMLMediaElement, seconds: number) {
  held.set(video, seconds);
}

/** The element's position on the source's clock (never before the source's start). */
export function sourceTime(video: HTMLMediaElement): number {
  const waiting = held.get(video);
  if (waiting !== undefined) return waiting;
  const seek = seeks.get(video);
  if (seek && video.currentTime === seek.sent) return seek.asked;
  return Math.max(0, video.currentTime - offsetOf(video));
}

// Elements an MSE player feeds that have shown no picture yet.
const unpictured = new WeakSet<HTMLMediaElement>();

/**
 * Marks an element an MSE player feeds as waiting for its first picture, or no longer. Until that picture a seek that
 * lands in the still empty buffer makes the web view fail the player's appends ("Failed to push buffer"); the seek of
 * the player's recovery then may never end, or the page stops answering. The player starts at its first picture.
 */
export function awaitFirstPicture(video: HTMLMediaElement, waiting: boolean) {
  if (waiting) unpictured.add(video);
  else unpictured.delete(video);
}

export const awaitsFirstPicture = (video: HTMLMediaElement) => unpictured.has(video);

/** Whether a seek now must be kept until the element can take it. */
export const seekMustWait = (video: HTMLMediaElement) =>
  video.readyState < 1 || (unpictured.has(video) && video.readyState < 2);

/** Seeks the element to a time on the source's clock. */
export function seekSource(video: HTMLMediaElement, seconds: number) {
  held.delete(video);
  const firstPicture = placings.get(video)?.firstPicture ?? 0;
  video.currentTime = Math.max(seconds, firstPicture) + offsetOf(video) + FRAME_SLACK;
  seeks.set(video, { asked: seconds, sent: video.currentTime });
}

/** The element's duration on the source's clock. */
export const sourceDuration = (video: HTMLMediaElement) => video.duration - offsetOf(video);
