import { describe, expect, it } from 'vitest';
import type { VideoRecord } from '../types';
import { cacheQuery, chooseMediaAddress, type SourceInputs } from './sourceChoice';

const B = 'http://localhost:4000';
const PAGE = 'https://www.youtube.com/watch?v=abc';
const TIKTOK = 'https://www.tiktok.com/@a/video/1';
const enc = encodeURIComponent;

const record = (over: Partial<VideoRecord> = {}): VideoRecord => ({
  id: 'v',
  title: 't',
  duration: 10,
  thumbnail: null,
  previewUrl: 'https://cdn.test/v.mp4',
  requiresLocalPreview: false,
  localUpgradeHeight: 0,
  dashAvailable: false,
  capabilities: null,
  raw: {},
  ...over,
});

const inputs = (over: Partial<SourceInputs> = {}): SourceInputs => ({
  inShell: true,
  base: B,
  record: record(),
  resolvedUrl: PAGE,
  dashFailed: false,
  streamFailed: false,
  cachedPath: null,
  upgradedPath: null,
  localUpgradeAddress: null,
  ...over,
});

const pcmLocal = `${B}/local-preview?path=${enc('/m/a.mov')}&pcm_fix=1`;

describe('preview-source choice', () => {
  it.each<[string, Partial<SourceInputs>, string | null]>([
    [
      'outside the shell: the preview address unchanged',
      { inShell: false, record: record({ dashAvailable: true }) },
      'https://cdn.test/v.mp4',
    ],
    ['1. DASH in use', { record: record({ dashAvailable: true }) }, `${B}/yt-dash.mpd?url=${enc(PAGE)}`],
    [
      '1. DASH needs a resolved address',
      { record: record({ dashAvailable: true }), resolvedUrl: null },
      `${B}/preview-stream?url=${enc('https://cdn.test/v.mp4')}`,
    ],
    [
      '1. failed DASH falls through',
      { record: record({ dashAvailable: true }), dashFailed: true },
      `${B}/preview-stream?url=${enc('https://cdn.test/v.mp4')}`,
    ],
    [
      '2. the upgraded file before the cached one',
      { cachedPath: '/c/lq.mp4', upgradedPath: '/c/hq.mp4' },
      `${B}/local-preview?path=${enc('/c/hq.mp4')}`,
    ],
    [
      '2. the cached file',
      { cachedPath: '/c/lq.mp4', record: record({ requiresLocalPreview: true }) },
      `${B}/local-preview?path=${enc('/c/lq.mp4')}`,
    ],
    ['3. requires a local preview: nothing yet', { record: record({ requiresLocalPreview: true }) }, null],
    ['3. TikTok whose stream failed', { resolvedUrl: TIKTOK, streamFailed: true }, null],
    ['3. TikTok without a preview address', { resolvedUrl: TIKTOK, record: record({ previewUrl: '' }) }, null],
    ['4. no preview address', { record: record({ previewUrl: '' }) }, null],
    [
      '5. the finished compatibility copy',
      {
        resolvedUrl: null,
        record: record({ previewUrl: pcmLocal }),
        localUpgradeAddress: `${B}/local-preview?path=%2Fp%2Fx.mp4`,
      },
      `${B}/local-preview?path=%2Fp%2Fx.mp4`,
    ],
    [
      '6. the compatibility proxy until the copy is ready',
      { resolvedUrl: null, record: record({ previewUrl: pcmLocal }) },
      pcmLocal,
    ],
    [
      '6. an HLS address plays as it is',
      { record: record({ previewUrl: 'https://cdn.test/master.m3u8' }) },
      'https://cdn.test/master.m3u8',
    ],
    ['6. an address that is not http(s)', { record: record({ previewUrl: 'blob:x' }) }, 'blob:x'],
    [
      '7. TikTok stream that still plays goes through the proxy',
      { resolvedUrl: TIKTOK },
      `${B}/preview-stream?url=${enc('https://cdn.test/v.mp4')}`,
    ],
  ])('%s', (_name, over, expected) => {
    expect(chooseMediaAddress(inputs(over))).toBe(expected);
  });
});

describe('cache request query', () => {
  it.each<[string, string, Partial<VideoRecord>, boolean, string | null]>([
    ['TikTok without a preview', TIKTOK, { previewUrl: '' }, false, `url=${enc(TIKTOK)}&full=1`],
    [
      'TikTok whose stream failed, before requires-local',
      TIKTOK,
      { requiresLocalPreview: true },
      true,
      `url=${enc(TIKTOK)}&full=1`,
    ],
    [
      'requires local, default height',
      PAGE,
      { requiresLocalPreview: true },
      false,
      `url=${enc(PAGE)}&q=360&full=1&hq=720`,
    ],
    [
      'requires local with a height',
      PAGE,
      { requiresLocalPreview: true, localUpgradeHeight: 1080 },
      false,
      `url=${enc(PAGE)}&q=360&full=1&hq=1080`,
    ],
    ['upgrade in the background', PAGE, { localUpgradeHeight: 1080 }, false, `url=${enc(PAGE)}&hq=1080&bg=1`],
    ['nothing to ask', PAGE, {}, false, null],
  ])('%s', (_name, url, over, streamFailed, query) => {
    expect(cacheQuery(url, record(over), streamFailed)?.query ?? null).toBe(query);
  });
});
