// Whether an element plays, as the user sees it. When the preview's source is replaced under a playing element (a
// better preview arrives, or the web view takes over an HLS playlist), loading the new source pauses it without a
// pause event; it plays on once the new source is in, and until then a toggle means "stop", not "start".

const resuming = new WeakSet<HTMLMediaElement>();

/** Marks the element to play again once its new source has loaded. */
export function resumeOnLoad(video: HTMLMediaElement) {
  resuming.add(video);
}

/** Plays the element if it was marked to play on, clearing the mark. */
export function resumeIfMarked(video: HTMLMediaElement) {
  if (!resuming.delete(video)) return;
  void video.play()?.catch(() => {});
}

/** Play or pause, as the user asked: an element waiting to play on stays paused. */
export function togglePlayback(video: HTMLMediaElement) {
  // Still paused by the load, which fired no event: it stays so, and this event tells the page. (One that something
  // else started meanwhile plays, and pauses as any other.)
  if (resuming.delete(video) && video.paused) {
    video.dispatchEvent(new Event('pause'));
    return;
  }
  if (video.paused) void video.play()?.catch(() => {});
  else video.pause();
}
