import type { Capabilities, VideoRecord } from '../types';

type Json = Record<string, unknown>;

const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);
const asText = (v: unknown): string => (v === undefined || v === null ? '' : String(v));
const numberOrZero = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/**
 * Turns a resolve answer into a record; null when the answer lacks what a record needs (a preview address or a
 * local-preview request, a non-empty id and title, a numeric duration).
 */
export function normalizeVideoRecord(answer: unknown): VideoRecord | null {
  if (!isObject(answer)) return null;
  const preview = isObject(answer.preview) ? answer.preview : {};
  const previewUrl = asText(preview.url);
  const requiresLocalPreview = preview.requires_local_preview === true;
  const id = asText(answer.id);
  const title = asText(answer.title);
  if ((previewUrl === '' && !requiresLocalPreview) || id === '' || title === '') return null;
  if (typeof answer.duration !== 'number' || !Number.isFinite(answer.duration)) return null;

  const upgrade = Number(preview.local_upgrade_height);
  const caps = answer.capabilities;
  const capabilities: Capabilities | null =
    caps === undefined || caps === null
      ? null
      : {
          fastMaxHeight: numberOrZero(isObject(caps) ? caps.fast_max_height : undefined),
          trueMaxHeight: numberOrZero(isObject(caps) ? caps.true_max_height : undefined),
          trueMaxRequiresReencode: isObject(caps) && caps.true_max_requires_reencode === true,
          fullVideoBytes: numberOrZero(isObject(caps) ? caps.full_video_bytes : undefined),
        };
  const thumbnail = asText(answer.thumbnail);
  return {
    id,
    title,
    duration: answer.duration,
    thumbnail: thumbnail === '' ? null : thumbnail,
    previewUrl,
    requiresLocalPreview,
    localUpgradeHeight: Number.isFinite(upgrade) ? upgrade : 0,
    dashAvailable: Boolean(preview.dash),
    capabilities,
    raw: answer,
  };
}

/** FNV-1a over the UTF-16 units, as 8 hex digits: enough to tell two paths with the same tail apart. */
export function pathHash(path: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < path.length; i++) {
    h ^= path.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h.toString(16).padStart(8, '0');
}

/** "local-", the path's last 64 characters made safe, and a hash of the whole path. */
export function localRecordId(path: string): string {
  const safe = Array.from(path.replace(/[/\\:]/g, '_'));
  return `local-${safe.slice(-64).join('')}-${pathHash(path)}`;
}

export function localTitle(path: string): string {
  return path.split(/[/\\]/).pop() || 'Local video';
}

export interface LocalFileInfo {
  duration: unknown;
  audioCodec: unknown;
}

export function localVideoRecord(path: string, info: LocalFileInfo, previewUrl: string): VideoRecord {
  const duration = typeof info.duration === 'number' && Number.isFinite(info.duration) ? info.duration : 0;
  const id = localRecordId(path);
  const title = localTitle(path);
  return {
    id,
    title,
    duration,
    thumbnail: null,
    previewUrl,
    requiresLocalPreview: false,
    localUpgradeHeight: 0,
    dashAvailable: false,
    capabilities: { fastMaxHeight: 1080, trueMaxHeight: 1080, trueMaxRequiresReencode: false, fullVideoBytes: 0 },
    raw: {
      id,
      title,
      duration,
      preview: { url: previewUrl },
      audio_codec: info.audioCodec,
      capabilities: { fast_max_height: 1080, true_max_height: 1080, true_max_requires_reencode: false },
    },
  };
}
