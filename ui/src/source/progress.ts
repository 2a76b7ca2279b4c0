export const PROGRESS_TICK_MS = 180;
export const LOADING_OFF_DELAY_MS = 400;

/** One tick of the resolve animation: fast at first, slowing towards 90, where it waits for the answer. */
export function nextProgress(p: number): number {
  if (p >= 90) return p;
  return Math.min(p + Math.max(0.6, 0.11 * (90 - p)), 90);
}
