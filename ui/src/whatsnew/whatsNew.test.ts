import { beforeEach, describe, expect, it } from 'vitest';
import { RELEASE_NOTES } from './releaseNotes';
import { whatsNewFor } from './whatsNew';

beforeEach(() => localStorage.clear());

describe('release notes after an update', () => {
  it('this build has no notes for its own version', () => {
    localStorage.setItem('morvane-last-seen-version', '0.1.45');
    expect(whatsNewFor('0.1.46')).toBeNull();
    expect(localStorage.getItem('morvane-last-seen-version')).toBe('0.1.46');
  });

  it('a first start stores the version and shows nothing; a later start of a newer version shows once', () => {
    expect(whatsNewFor('0.1.44')).toBeNull();
    expect(localStorage.getItem('morvane-last-seen-version')).toBe('0.1.44');
    expect(whatsNewFor('0.1.45')).toBe(RELEASE_NOTES['0.1.45']);
    expect(whatsNewFor('0.1.45')).toBeNull();
  });

  it('an older build that stored no version but left other keys counts as an update', () => {
    localStorage.setItem('morvane-theme', 'light');
    expect(whatsNewFor('0.1.43')).toHaveLength(5);
    localStorage.clear();
    localStorage.setItem('other-app', 'x');
    expect(whatsNewFor('0.1.43')).toBeNull();
  });

  it('shows nothing when the storage cannot be written', () => {
    const broken = {
      length: 1,
      key: () => 'morvane-theme',
      getItem: () => '0.1.44',
      setItem: () => {
        throw new Error('quota');
      },
    } as unknown as Storage;
    expect(whatsNewFor('0.1.45', broken)).toBeNull();
    expect(whatsNewFor('0.1.45', undefined)).toBeNull();
  });

  it('the notes keep their inner quotation marks', () => {
    expect(RELEASE_NOTES['0.1.45'][4]).toContain('a "Send error report" button');
    expect(Object.keys(RELEASE_NOTES)).toEqual(['0.1.45', '0.1.44', '0.1.43']);
  });
});
