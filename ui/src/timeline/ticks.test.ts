import { describe, expect, it } from 'vitest';
import { clockText } from '../lib/clock';
import { tickHasLabel, tickStep, tickTimes } from './ticks';

describe('ruler', () => {
  it.each([
    ['45 s', 45, 10, ['0:00', '0:10', '0:20', '0:30', '0:40']],
    ['8 s exactly', 8, 1, ['0:00', '0:01', '0:02', '0:03', '0:04', '0:05', '0:06', '0:07']],
    ['3 h', 3 * 3600, 1800, ['0:00', '30:00', '1:00:00', '1:30:00', '2:00:00', '2:30:00']],
    ['two days', 2 * 86400, 28800, ['0:00', '8:00:00', '16:00:00', '24:00:00', '32:00:00', '40:00:00']],
  ])('%s: step %s and its labels', (_name, duration, step, labels) => {
    expect(tickStep(duration)).toBe(step);
    expect(
      tickTimes(duration)
        .filter((t) => tickHasLabel(t, duration))
        .map(clockText),
    ).toEqual(labels);
  });

  it('leaves the label of a tick past 92 per cent to the duration at the right end', () => {
    // 50 s: ticks every 10 s, and 40 s sits at 80 per cent; 13 s: every 2 s, and 12 s sits at 92.3 per cent.
    expect(tickTimes(13).filter((t) => tickHasLabel(t, 13))).toEqual([0, 2, 4, 6, 8, 10]);
    expect(tickTimes(13)).toContain(12);
  });

  it('has no ticks for an unknown duration', () => {
    expect(tickTimes(0)).toEqual([]);
    expect(tickTimes(-1)).toEqual([]);
  });
});
