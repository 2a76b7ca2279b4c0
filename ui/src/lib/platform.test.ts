import { describe, expect, it } from 'vitest';
import { KEY_WORDS, platformName, wordsFor } from './platform';

describe('platformName', () => {
  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15', 'linux'],
    ['Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0', 'linux'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36', 'windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15', 'mac'],
  ])('%s → %s', (ua, expected) => {
    expect(platformName(ua)).toBe(expected);
  });
});

describe('platform words', () => {
  it('name Ctrl and the computer off a Mac, and the Mac on one', () => {
    expect(wordsFor('linux')).toMatchObject({ paste: 'Ctrl+V', undo: 'Ctrl+Z', thisComputer: 'this computer' });
    expect(wordsFor('windows').frameModifier).toBe('Ctrl');
    expect(wordsFor('mac')).toMatchObject({ paste: '⌘V', redo: '⇧⌘Z', screenRecorder: 'macOS screen recording' });
    expect(KEY_WORDS).toBe(wordsFor('linux'));
  });
});
