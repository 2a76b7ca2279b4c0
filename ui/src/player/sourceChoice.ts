// Which address the player plays, and what the agent is asked for while a preview file is prepared.

import { DOMAINS, TIKTOK_MEDIA_HOST } from '../config';
import type { VideoRecord } from '../types';

export const isTikTokAddress = (address: string | null): boolean =>
  address !== null && (address.includes(DOMAINS.tiktok) || address.includes(TIKTOK_MEDIA_HOST));

/** An HLS playlist on the web (a preview file of the agent is never one). */
export const isHlsAddress = (address: string | null): boolean =>
  !!address && /^https?:\/\//.test(address) && address.includes('m3u8') && !address.includes('/local-preview');

/** The key of an opened file in its preview address; '' when there is none. */
export function localKeyOf(previewUrl: string): string {
  const query = previewUrl.split('?')[1] ?? '';
  return new URLSearchParams(query).get('key') ?? '';
}

/** A file of the agent's: a page's preview file, or with the key of an opened file, that file's copy. */
export const localPreviewAddress = (base: string, path: string, key = '') =>
  `${base}/local-preview?path=${encodeURIComponent(path)}${key ? `&key=${encodeURIComponent(key)}` : ''}`;

export interface PreviewFlags {
  dashFailed: boolean;
  /** The progressive stream of a TikTok page failed to play. */
  streamFailed: boolean;
  cachedPath: string | null;
  upgradedPath: string | null;
  /** The finished compatibility copy of a local file. */
  localUpgradeAddress: string | null;
}

export interface SourceInputs extends PreviewFlags {
  inShell: boolean;
  base: string;
  record: VideoRecord;
  resolvedUrl: string | null;
}

export const dashInUse = (inShell: boolean, record: VideoRecord | null, dashFailed: boolean): boolean =>
  inShell && !!record?.dashAvailable && !dashFailed;

/** The TikTok case of the preview-file work: the page's stream cannot be played, so the whole file is fetched. */
export const needsTikTokFile = (resolvedUrl: string | null, record: VideoRecord, streamFailed: boolean) =>
  isTikTokAddress(resolvedUrl) && (streamFailed || !record.previewUrl);

/** The media address for the player, or null while there is nothing to play yet. */
export function chooseMediaAddress(i: SourceInputs): string | null {
  const { record, base } = i;
  if (!i.inShell) return record.previewUrl;
  if (dashInUse(i.inShell, record, i.dashFailed) && i.resolvedUrl) {
    return `${base}/yt-dash.mpd?url=${encodeURIComponent(i.resolvedUrl)}`;
  }
  const file = i.upgradedPath ?? i.cachedPath;
  if (file) return localPreviewAddress(base, file);
  if (needsTikTokFile(i.resolvedUrl, record, i.streamFailed) || record.requiresLocalPreview) return null;
  const preview = record.previewUrl;
  if (!preview) return null;
  if (preview.includes('/local-preview') && preview.includes('pcm_fix=1') && i.localUpgradeAddress) {
    return i.localUpgradeAddress;
  }
  // The player fetches a playlist's segments itself (through the stream proxy), so the playlist is not proxied whole.
  if (!/^https?:\/\//.test(preview) || preview.includes('/local-preview') || isHlsAddress(preview)) return preview;
  return `${base}/preview-stream?url=${encodeURIComponent(preview)}`;
}

export type CacheCase = 'tiktok' | 'requiresLocal' | 'upgrade';

/** The query of the cache request, by the first case that holds; null when no request is due. */
export function cacheQuery(
  resolvedUrl: string,
  record: VideoRecord,
  streamFailed: boolean,
): { kind: CacheCase; query: string } | null {
  const url = `url=${encodeURIComponent(resolvedUrl)}`;
  const height = record.localUpgradeHeight;
  if (needsTikTokFile(resolvedUrl, record, streamFailed)) return { kind: 'tiktok', query: `${url}&full=1` };
  if (record.requiresLocalPreview) {
    return { kind: 'requiresLocal', query: `${url}&q=360&full=1&hq=${height || 720}` };
  }
  if (height > 0) return { kind: 'upgrade', query: `${url}&hq=${height}&bg=1` };
  return null;
}
