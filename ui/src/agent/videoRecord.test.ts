import { describe, expect, it } from 'vitest';
import { normalizeVideoRecord } from './videoRecord';

const full = {
  capabilities: {
    fast_max_height: 1080,
    full_video_bytes: 123,
    true_max_height: 2160,
    true_max_requires_reencode: true,
  },
  duration: 212.0,
  id: 'abc',
  preview: { dash: true, local_upgrade_height: 720, requires_local_preview: false, url: 'https://cdn/v.mp4' },
  thumbnail: 'https://cdn/t.jpg',
  title: 'A title',
};

describe('normalizeVideoRecord', () => {
  it('reads every field of a full answer', () => {
    expect(normalizeVideoRecord(full)).toEqual({
      id: 'abc',
      title: 'A title',
      duration: 212,
      thumbnail: 'https://cdn/t.jpg',
      previewUrl: 'https://cdn/v.mp4',
      requiresLocalPreview: false,
      localUpgradeHeight: 720,
      dashAvailable: true,
      capabilities: { fastMaxHeight: 1080, trueMaxHeight: 2160, trueMaxRequiresReencode: true, fullVideoBytes: 123 },
      raw: full,
    });
  });

  it.each([
    ['numeric id becomes text', { ...full, id: 42 }, { id: '42' }],
    ['empty thumbnail is null', { ...full, thumbnail: '' }, { thumbnail: null }],
    ['missing capabilities is null', { ...full, capabilities: undefined }, { capabilities: null }],
    [
      'missing capability members count as 0 and false',
      { ...full, capabilities: {} },
      { capabilities: { fastMaxHeight: 0, trueMaxHeight: 0, trueMaxRequiresReencode: false, fullVideoBytes: 0 } },
    ],
    [
      'local preview without an address',
      { ...full, preview: { url: '', requires_local_preview: true, local_upgrade_height: 'x' } },
      { previewUrl: '', requiresLocalPreview: true, localUpgradeHeight: 0, dashAvailable: false },
    ],
  ])('%s', (_name, answer, expected) => {
    expect(normalizeVideoRecord(answer)).toMatchObject(expected);
  });

  it.each([
    ['duration as text', { ...full, duration: '212' }],
    ['missing duration', { ...full, duration: undefined }],
    ['empty title', { ...full, title: '' }],
    ['missing id', { ...full, id: undefined }],
    ['no preview address and no local preview', { ...full, preview: { url: '' } }],
    ['no preview at all', { ...full, preview: undefined }],
    ['not an object', 'text'],
    ['null', null],
  ])('refuses %s', (_name, answer) => {
    expect(normalizeVideoRecord(answer)).toBeNull();
  });
});
