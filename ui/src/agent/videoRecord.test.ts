import { describe, expect, it } from 'vitest';
import { localRecordId, localTitle, localVideoRecord, normalizeVideoRecord } from './videoRecord';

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

describe('local records', () => {
  it('names the record after the path, made safe, with a hash of the whole path', () => {
    const id = localRecordId('/home/a/clip.mp4');
    expect(id).toMatch(/^local-_home_a_clip\.mp4-[0-9a-f]{8}$/);
    expect(localRecordId('/home/a/clip.mp4')).toBe(id);
    expect(localRecordId('C:\\v\\x.mov')).toMatch(/^local-C__v_x\.mov-/);
  });

  it('keeps apart two paths that share their last 64 characters', () => {
    const tail = '/' + 'n'.repeat(70) + '.mp4';
    const a = localRecordId('/home/one' + tail);
    const b = localRecordId('/home/two' + tail);
    expect(a).not.toBe(b);
    expect(a.slice(0, 'local-'.length + 64)).toBe(b.slice(0, 'local-'.length + 64));
  });

  it.each([
    ['/home/a/My clip.mov', 'My clip.mov'],
    ['C:\\v\\x.mp4', 'x.mp4'],
    ['/home/a/', 'Local video'],
  ])('title of %s is %s', (path, title) => {
    expect(localTitle(path)).toBe(title);
  });

  it('builds the record the export and the player expect', () => {
    const record = localVideoRecord('/v/a.mov', { duration: '7', audioCodec: 'LPCM' }, 'http://p');
    expect(record).toMatchObject({
      title: 'a.mov',
      duration: 0,
      thumbnail: null,
      previewUrl: 'http://p',
      requiresLocalPreview: false,
      capabilities: { fastMaxHeight: 1080, trueMaxHeight: 1080, trueMaxRequiresReencode: false, fullVideoBytes: 0 },
      raw: { preview: { url: 'http://p' }, audio_codec: 'LPCM', capabilities: { fast_max_height: 1080 } },
    });
  });
});
