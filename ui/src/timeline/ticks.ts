// The timeline's ruler: a step that gives at most eight ticks, and which ticks get a label.

const STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 14400];
const LONGEST_STEP = 28800;
/** Labels past this fraction would run into the duration's own label at the right end. */
const LABEL_LIMIT = 0.92;

export function tickStep(duration: number): number {
  return STEPS.find((step) => duration / step <= 8) ?? LONGEST_STEP;
}

export function tickTimes(duration: number): number[] {
  if (!(duration > 0)) return [];
  const step = tickStep(duration);
  const times: number[] = [];
  for (let t = 0; t < duration; t += step) times.push(t);
  return times;
}

export const percentOf = (t: number, duration: number): string => (duration > 0 ? `${(t / duration) * 100}%` : '0%');

export const tickHasLabel = (t: number, duration: number): boolean => !(t / duration > LABEL_LIMIT);
