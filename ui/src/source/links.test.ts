import { describe, expect, it } from 'vitest';
import { extractPastedLink, normalizeLoadUrl } from './links';

describe('extractPastedLink', () => {
  it.each([
    ['plain link', 'https://www.youtube.com/watch?v=abc', 'https://www.youtube.com/watch?v=abc'],
    [
      'words around, trailing punctuation',
      'look at this: https://x.com/a/status/1)!?. nice',
      'https://x.com/a/status/1',
    ],
    ['upper-case scheme', 'HTTPS://Vimeo.com/123', 'HTTPS://Vimeo.com/123'],
    ['stops at quotes and angle brackets', '<a href="https://twitch.tv/videos/9">x</a>', 'https://twitch.tv/videos/9'],
    ['first of two links', 'https://a.example/1 https://b.example/2', 'https://a.example/1'],
    ['bare service link kept without scheme', 'see youtu.be/dQw4w9WgXcQ, ok', 'youtu.be/dQw4w9WgXcQ'],
    ['bare www link', 'WWW.TikTok.com/@a/video/1;', 'WWW.TikTok.com/@a/video/1'],
    ['bare short TikTok host taken whole', 'vm.tiktok.com/ZM1234/', 'vm.tiktok.com/ZM1234/'],
    ['bare x link', 'x.com/user/status/5', 'x.com/user/status/5'],
    ['bare vimeo is not recognised', 'vimeo.com/12345', null],
    ['domain inside a longer word is not a link', 'fox.com/news', null],
    ['bare 11-character id', '  dQw4w9WgXcQ ', 'dQw4w9WgXcQ'],
    ['10-character id', 'dQw4w9WgXc', null],
    ['12-character id', 'dQw4w9WgXcQQ', null],
    ['plain words', 'hello there', null],
    ['empty', '   ', null],
  ])('%s', (_name, text, expected) => {
    expect(extractPastedLink(text)).toBe(expected);
  });
});

describe('normalizeLoadUrl', () => {
  it.each([
    ['absolute address is serialised', ' https://Example.com/a b ', 'https://example.com/a%20b'],
    ['upper-case scheme accepted', 'HTTPS://www.youtube.com/watch?v=x', 'https://www.youtube.com/watch?v=x'],
    ['unparsable absolute address', 'https://', null],
    ['bare youtube', 'youtube.com/watch?v=abc', 'https://youtube.com/watch?v=abc'],
    ['bare www form keeps its case', 'WWW.Twitch.tv/videos/1', 'https://WWW.Twitch.tv/videos/1'],
    ['bare vimeo when typed', 'vimeo.com/123', 'https://vimeo.com/123'],
    ['bare x', 'x.com/u/status/1', 'https://x.com/u/status/1'],
    ['www form of x', 'www.x.com/u/status/1', 'https://www.x.com/u/status/1'],
    ['www form of the youtube short host', 'www.youtu.be/dQw4w9WgXcQ', 'https://www.youtu.be/dQw4w9WgXcQ'],
    ['www form of the TikTok short host', 'www.vm.tiktok.com/ZM1/', 'https://www.vm.tiktok.com/ZM1/'],
    ['11-character id', 'dQw4w9WgXcQ', 'https://www.youtube.com/watch?v=dQw4w9WgXcQ'],
    ['12-character id', 'dQw4w9WgXcQQ', null],
    ['unknown bare host', 'example.com/video', null],
    ['ftp address', 'ftp://example.com/a.mp4', null],
    ['empty', '  ', null],
  ])('%s', (_name, text, expected) => {
    expect(normalizeLoadUrl(text)).toBe(expected);
  });

  it('loads every link that paste extraction finds', () => {
    const pasted = [
      'HTTPS://www.youtube.com/watch?v=abc',
      'www.x.com/u/status/1',
      'www.youtu.be/dQw4w9WgXcQ',
      'www.vm.tiktok.com/ZM1/',
      'www.twitter.com/u/status/2',
      'instagram.com/reel/xyz',
      'dQw4w9WgXcQ',
    ];
    for (const text of pasted) {
      const link = extractPastedLink(text);
      expect(link, text).not.toBeNull();
      expect(normalizeLoadUrl(link!), text).not.toBeNull();
    }
  });
});
