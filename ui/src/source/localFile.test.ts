import { describe, expect, it } from 'vitest';
import {
  localPlaysDirectly,
  localPreviewUrl,
  localRecordId,
  localTitle,
  localVideoRecord,
  parseLocalInfo,
} from './localFile';

describe('localPlaysDirectly', () => {
  it.each([
    ['/v/a.mp4', 'h264', 'aac', false, true],
    ['/v/a.MOV', 'h264', 'aac', false, true],
    ['/v/a.m4v', '', '', false, true],
    ['/v/a.mov', 'hevc', 'aac', true, true],
    ['/v/a.mov', 'hevc', 'aac', false, false],
    ['/v/a.mov', 'hevc', 'lpcm', true, false],
    ['/v/a.mov', 'h264', 'pcm_s16le', false, false],
    ['/v/a.mov', 'h264', 'alac', false, false],
    ['/v/a.mp4', 'h264', 'flac', false, false],
    ['/v/a.mov', 'h264', 'apac', false, false],
    ['/v/a.mkv', 'h264', 'aac', true, false],
    ['/v/a.webm', 'vp9', 'opus', true, false],
    ['/v/a.mp4', 'prores', 'aac', true, false],
    ['/v/a.mp4.bak', 'h264', 'aac', true, false],
  ])('%s video %s audio %s hevc %s → %s', (path, video, audio, hevc, expected) => {
    expect(localPlaysDirectly(path, video, audio, hevc)).toBe(expected);
  });
});

describe('localPreviewUrl', () => {
  it("encodes the path completely, carries the opening's key and marks the compatibility proxy", () => {
    expect(localPreviewUrl('/home/a b/c+d&e.mov', true, 'k1', 'http://localhost:4000')).toBe(
      'http://localhost:4000/local-preview?path=%2Fhome%2Fa%20b%2Fc%2Bd%26e.mov&key=k1&pcm_fix=1',
    );
    expect(localPreviewUrl('/x.mp4', false, '0a', 'http://localhost:4000')).toBe(
      'http://localhost:4000/local-preview?path=%2Fx.mp4&key=0a',
    );
  });
});

describe('parseLocalInfo', () => {
  it('lower-cases codecs and treats non-text codecs as empty', () => {
    expect(parseLocalInfo([12.5, 'H264', null, 360, 'k1'])).toEqual({
      duration: 12.5,
      videoCodec: 'h264',
      audioCodec: '',
      rawAudio: null,
      height: 360,
      key: 'k1',
    });
    expect(parseLocalInfo([12.5, 'H264', null]).key).toBe('');
  });
  it('refuses an answer that is not a list', () => {
    expect(() => parseLocalInfo({ duration: 1 })).toThrow();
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

  it.each([
    [360, 360],
    [2160, 2160],
    [null, 1080],
    [0, 1080],
    [359.5, 1080],
    ['360', 1080],
  ])('a measured height of %j gives %i lines', (height, lines) => {
    const record = localVideoRecord('/v/a.mp4', { duration: 10, audioCodec: 'aac', height }, 'http://p');
    expect(record.capabilities).toMatchObject({ fastMaxHeight: lines, trueMaxHeight: lines });
    expect(record.raw.capabilities).toMatchObject({ fast_max_height: lines, true_max_height: lines });
  });
});
