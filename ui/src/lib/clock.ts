/**
 * "m:ss" below an hour, "h:mm:ss" from an hour on; not finite reads "0:00", negative counts as 0. Whole seconds are
 * taken after rounding to the millisecond: a difference of two times (a clip's length) lands a hair under the whole
 * second it means.
 */
export function clockText(seconds: number): string {
  if (!Number.isFinite(seconds)) return '0:00';
  const total = Math.floor(Math.round(Math.max(0, seconds) * 1000) / 1000);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const ss = String(s).padStart(2, '0');
  if (h > 0) return `${h}:${String(m).padStart(2, '0')}:${ss}`;
  return `${m}:${ss}`;
}
