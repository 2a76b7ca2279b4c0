import { describe, expect, it } from 'vitest';
import { nextProgress } from './progress';

describe('nextProgress', () => {
  it.each([
    [0, 9.9],
    [50, 54.4],
    [85, 85.6],
    [89.8, 90],
    [90, 90],
    [100, 100],
  ])('%s → %s', (p, next) => {
    expect(nextProgress(p)).toBeCloseTo(next, 10);
  });
});
