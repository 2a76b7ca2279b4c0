// The video element's position on the source's own clock, the one ffprobe states and every cut uses. A player
// that lays the media on a timeline of its own (hls.js starts it at the first decode time it meets, not where the
// source starts) says how far apart the two are; marks, seeks and steps go through here.

const offsets = new WeakMap<HTMLMediaElement, number>();

/** The element's time at the source's 0 (none: the two agree). */
export function setSourceOffset(video: HTMLMediaElement, offset: number | null) {
  if (offset === null) offsets.delete(video);
  else offsets.set(video, offset);
}

const offsetOf = (video: HTMLMediaElement) => offsets.get(video) ?? 0;

/** The element's position on the source's clock (never before the source's start). */
export const sourceTime = (video: HTMLMediaElement) => Math.max(0, video.currentTime - offsetOf(video));

/** Seeks the element to a time on the source's clock. */
export function seekSource(video: HTMLMediaElement, seconds: number) {
  video.currentTime = seconds + offsetOf(video);
}

/** The element's duration on the source's clock. */
export const sourceDuration = (video: HTMLMediaElement) => video.duration - offsetOf(video);
