import { describe, expect, it } from 'vitest';
import { clockText } from './clock';

describe('clockText', () => {
  it.each([
    [0, '0:00'],
    [5.99, '0:05'],
    [65, '1:05'],
    [599.9, '9:59'],
    [3599, '59:59'],
    [3600, '1:00:00'],
    [3661.5, '1:01:01'],
    [36000, '10:00:00'],
    [-3, '0:00'],
    // Clip lengths: differences of times that mean whole seconds.
    [19.977 - 14.977, '0:05'],
    [41 - 31.0000001, '0:10'],
    [4.9994, '0:04'],
    [Number.NaN, '0:00'],
    [Number.POSITIVE_INFINITY, '0:00'],
  ])('%s → %s', (seconds, text) => {
    expect(clockText(seconds)).toBe(text);
  });
});
