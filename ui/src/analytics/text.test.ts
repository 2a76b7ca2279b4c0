import { describe, expect, it } from 'vitest';
import { describeLink } from './describeLink';
import { fileExtension, scrubText } from './scrub';

describe('describeLink', () => {
  it.each([
    [
      'youtube keeps v and t only, in that order',
      'https://www.youtube.com/watch?list=PL1&t=30&v=abc#frag',
      { source: 'youtube', url: 'https://www.youtube.com/watch?v=abc&t=30' },
    ],
    [
      'mobile youtube host',
      'https://m.youtube.com/watch?v=abc',
      { source: 'youtube', url: 'https://m.youtube.com/watch?v=abc' },
    ],
    ['youtube short link', 'https://youtu.be/abc?si=track', { source: 'youtube', url: 'https://youtu.be/abc' }],
    [
      'empty parameters dropped',
      'https://youtube.com/watch?v=&t=5',
      { source: 'youtube', url: 'https://youtube.com/watch?t=5' },
    ],
    [
      'twitter counts as x',
      'https://mobile.twitter.com/u/status/1?s=20',
      { source: 'x', url: 'https://mobile.twitter.com/u/status/1' },
    ],
    ['subdomain of tiktok', 'https://vm.tiktok.com/ZM1/', { source: 'tiktok', url: 'https://vm.tiktok.com/ZM1/' }],
    ['kick', 'https://kick.com/v/1', { source: 'kick', url: 'https://kick.com/v/1' }],
    [
      'other site keeps path and port, drops user and query',
      'http://user:pw@127.0.0.1:8080/page.html?a=1',
      { source: 'other', url: 'http://127.0.0.1:8080/page.html' },
    ],
    ['look-alike domain', 'https://notyoutube.com/watch?v=1', { source: 'other', url: 'https://notyoutube.com/watch' }],
    ['not a URL', 'youtube.com/watch?v=1', { source: 'other', url: null }],
  ])('%s', (_name, address, expected) => {
    expect(describeLink(address)).toEqual(expected);
  });
});

describe('fileExtension', () => {
  it.each([
    ['/Users/a/Clip.MOV', 'mov'],
    ['C:\\Videos\\take.Final.MP4', 'mp4'],
    ['/home/a/.hidden', ''],
    ['/home/a/noext', ''],
    ['/home/a.b/noext', ''],
    ['x.abcdefghijk', 'abcdefgh'],
    ['', ''],
  ])('%s → %s', (path, ext) => {
    expect(fileExtension(path)).toBe(ext);
  });
});

describe('scrubText', () => {
  it.each([
    [
      'home folder and file name',
      'ffprobe failed: /home/alice/Videos/My Trip.MOV: Invalid data',
      'ffprobe failed: ~/<file>.MOV: Invalid data',
    ],
    ['mac home without a file', 'cannot open /Users/bob/Library/x', 'cannot open ~/Library/x'],
    ['windows home', 'open C:\\Users\\carol\\Desktop\\a.mp4 failed', 'open ~/<file>.mp4 failed'],
    ['bare file name elsewhere', 'bad file /tmp/render-01.webm here', 'bad file /tmp/<file>.webm here'],
    ['extension must end a word', 'see notes.mp4x and clip.wav.', 'see notes.mp4x and <file>.wav.'],
    ['quoted path', 'open "/home/dan/a b.mkv"', 'open "~/<file>.mkv"'],
    ['no personal data', 'resolve_fetch_failed', 'resolve_fetch_failed'],
  ])('%s', (_name, text, expected) => {
    expect(scrubText(text)).toBe(expected);
  });

  it('cuts to 160 characters, counting characters not bytes', () => {
    expect(scrubText('é'.repeat(200))).toBe('é'.repeat(160));
  });
});
