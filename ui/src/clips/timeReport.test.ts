import { describe, expect, it } from 'vitest';
import { acceptTimeReport } from './timeReport';

describe('time reports from the video', () => {
  it.each([
    ['an ordinary report', 5, { now: 10_000, lastSeekAt: null, lastKnown: 4.8 }, true],
    ['within 250 ms of a page seek', 5, { now: 10_000, lastSeekAt: 9_800, lastKnown: 30 }, false],
    ['250 ms after a page seek', 5, { now: 10_050, lastSeekAt: 9_800, lastKnown: 30 }, true],
    ['a spurious 0 while well past the start', 0, { now: 10_000, lastSeekAt: null, lastKnown: 12 }, false],
    ['0 near the start', 0, { now: 10_000, lastSeekAt: null, lastKnown: 0.9 }, true],
    ['a small position while past the start', 0.01, { now: 10_000, lastSeekAt: null, lastKnown: 12 }, true],
  ])('%s', (_name, position, context, accepted) => {
    expect(acceptTimeReport(position, context)).toBe(accepted);
  });
});
