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
