import { describe, expect, it } from 'vitest';
import { displayName, errorCode, exportIdentifier, reasonLines, shortFolder, shownFolder, sizeText } from './format';
import { buildExportRequest, exportPathValue, type RequestInputs } from './requestBody';

describe('texts', () => {
  it.each([
    [1_250_000_000, '1.3 GB'],
    [1_000_000_000, '1.0 GB'],
    [999_999_999, '1000 MB'],
    [400_000, '1 MB'],
    [12_600_000, '13 MB'],
  ])('size of %d bytes is %s', (bytes, text) => expect(sizeText(bytes)).toBe(text));

  it('shows the chosen folder, else the default one, else ~/Downloads, keeping the end of long ones', () => {
    expect(shownFolder('  ', '/home/u/Downloads')).toBe('/home/u/Downloads');
    expect(shownFolder('', '')).toBe('~/Downloads');
    expect(shownFolder('/x', '/y')).toBe('/x');
    const long = '/home/someone/Videos/Exports/2026/December/Clips';
    expect(shortFolder(long)).toBe(`...${long.slice(-37)}`);
    expect(shortFolder('a'.repeat(40))).toBe('a'.repeat(40));
    expect(shortFolder('é'.repeat(41))).toBe(`...${'é'.repeat(37)}`);
  });

  it('names, codes and identifiers', () => {
    expect(displayName({ id: '1', start: 0, end: 1, name: ' ' }, 2)).toBe('Clip 3');
    expect(errorCode('Section Download\tfailed  now')).toBe('section_download_failed_now');
    expect(errorCode('x'.repeat(80))).toHaveLength(64);
    expect(exportIdentifier(1700000000000, 0.75)).toBe('1700000000000-c');
  });
});

describe('the request body', () => {
  const inputs: RequestInputs = {
    id: '1-a',
    record: { id: 'vid1', title: 'A title' },
    localPath: null,
    sourceAddress: 'https://www.youtube.com/watch?v=abc',
    clips: [{ id: 'c1', start: 1, end: 2, name: '' }],
    kind: 'video',
    audioFormat: 'mp3',
    codec: 'hevc',
    maxHeight: 720,
    keepFull: true,
    exportFolder: ' "/home/u/My Clips" ',
  };

  it('has its members in order, for a page address', () => {
    const body = buildExportRequest(inputs);
    expect(JSON.stringify(body)).toBe(
      '{"client_export_id":"1-a","source_title":"A title","url":"https://www.youtube.com/watch?v=abc",' +
        '"clips":[{"id":"c1","start":1,"end":2,"name":""}],"mode":"speed","fast_max_height":720,"keep_full":true,' +
        '"preview_url":null,"video_id":"vid1","export_path":"/home/u/My Clips","codec":"hevc"}',
    );
  });

  it('for a local file: local_path after url, no cap, no full video', () => {
    const body = buildExportRequest({ ...inputs, localPath: '/v/a.mp4', record: { id: 'v', title: '' } });
    expect(Object.keys(body)).toEqual([
      'client_export_id',
      'source_title',
      'url',
      'local_path',
      'clips',
      'mode',
      'fast_max_height',
      'keep_full',
      'preview_url',
      'video_id',
      'export_path',
      'codec',
    ]);
    expect(body).toMatchObject({ source_title: null, url: '', local_path: '/v/a.mp4', fast_max_height: null });
    expect(body.keep_full).toBe(false);
  });

  it('audio sends its format as the codec and never keeps the full video', () => {
    const body = buildExportRequest({ ...inputs, kind: 'audio', audioFormat: 'wav' });
    expect(body.codec).toBe('wav');
    expect(body.keep_full).toBe(false);
  });

  it.each([
    [null, null],
    ['', null],
    ['   ', null],
    ['""', null],
    ["' /a/b '", '/a/b'],
    ['"/a/b\'', '"/a/b\''],
    ['  /a/"b"  ', '/a/"b"'],
    ['"', '"'],
  ])('export folder %j is sent as %j', (text, sent) => expect(exportPathValue(text)).toBe(sent));
});

describe('reasonLines', () => {
  it('gives every failure its reason, naming the clips once per reason', () => {
    const lines = reasonLines([
      { name: 'A', reason: 'invalid_range' },
      { name: 'B', reason: 'yt_dlp_failed', details: 'Unable to connect: Connection refused' },
      { name: 'C', reason: 'invalid_range' },
      { name: 'D', reason: 'yt_dlp_failed', details: 'Unable to connect: Connection refused' },
      { name: 'E', reason: 'cut_failed' },
      { name: 'F', reason: 'yt_dlp_failed', details: `x${'y'.repeat(400)}` },
    ]);
    expect(lines).toEqual([
      expect.stringMatching(/^A, C: A clip needs an Out point after its In point\./),
      'B, D: Unable to connect: Connection refused',
      'E: The export failed (cut_failed).',
      expect.stringMatching(/^F: xy+…$/),
    ]);
    expect(lines[3]).toHaveLength('F: '.length + 300);
  });
});
