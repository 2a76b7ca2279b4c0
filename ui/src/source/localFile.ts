import { AGENT_BASE } from '../config';
import type { VideoRecord } from '../types';

export const LOCAL_VIDEO_EXTENSIONS = ['mp4', 'mov', 'avi', 'webm', 'mkv', 'm4v'];

const LOSSLESS_OR_UNPLAYABLE_AUDIO = new Set(['lpcm', 'alac', 'flac', 'apac']);
const HEVC_TYPES = ['video/mp4; codecs="hvc1.1.6.L93.B0"', 'video/mp4; codecs="hev1.1.6.L93.B0"'];

/** Whether this web view can decode HEVC in MP4; asked of the media element, not guessed from the user agent. */
export function canPlayHevc(doc: Document = document): boolean {
  try {
    const video = doc.createElement('video');
    return HEVC_TYPES.some((type) => video.canPlayType(type) !== '');
  } catch {
    return false;
  }
}

/** A local file plays in the web view as it is, or needs the agent's compatibility proxy. Codecs lower-cased. */
export function localPlaysDirectly(
  path: string,
  videoCodec: string,
  audioCodec: string,
  hevcPlayable: boolean,
): boolean {
  if (!/\.(mp4|m4v|mov)$/i.test(path)) return false;
  const videoOk = videoCodec === '' || videoCodec === 'h264' || (videoCodec === 'hevc' && hevcPlayable);
  const audioOk = !audioCodec.startsWith('pcm') && !LOSSLESS_OR_UNPLAYABLE_AUDIO.has(audioCodec);
  return videoOk && audioOk;
}

/**
 * The agent serves an opened file only with the key of that opening, which this page alone learned: the file's
 * address and every address derived from it carry the key.
 */
export function localPreviewUrl(path: string, needsProxy: boolean, key: string, base: string = AGENT_BASE): string {
  return `${base}/local-preview?path=${encodeURIComponent(path)}&key=${encodeURIComponent(key)}${needsProxy ? '&pcm_fix=1' : ''}`;
}

/**
 * get_local_video_info answers [duration, video codec, audio codec, height of the first video stream, key of this
 * opening].
 */
export function parseLocalInfo(answer: unknown): {
  duration: unknown;
  videoCodec: string;
  audioCodec: string;
  rawAudio: unknown;
  height: unknown;
  key: string;
} {
  if (!Array.isArray(answer)) throw new Error('unexpected answer from get_local_video_info');
  const [duration, video, audio, height, key] = answer as unknown[];
  const lower = (v: unknown) => (typeof v === 'string' ? v.toLowerCase() : '');
  return {
    duration,
    videoCodec: lower(video),
    audioCodec: lower(audio),
    rawAudio: audio,
    height,
    key: typeof key === 'string' ? key : '',
  };
}

/** FNV-1a over the UTF-16 units, as 8 hex digits: enough to tell two paths with the same tail apart. */
function pathHash(path: string): string {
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

const FALLBACK_HEIGHT = 1080;

export interface LocalFileInfo {
  duration: unknown;
  audioCodec: unknown;
  /** The measured height in lines; 1080 stands in when there is none. */
  height?: unknown;
}

export function localVideoRecord(path: string, info: LocalFileInfo, previewUrl: string): VideoRecord {
  const duration = typeof info.duration === 'number' && Number.isFinite(info.duration) ? info.duration : 0;
  const id = localRecordId(path);
  const title = localTitle(path);
  const measured = info.height;
  const height =
    typeof measured === 'number' && Number.isInteger(measured) && measured > 0 ? measured : FALLBACK_HEIGHT;
  return {
    id,
    title,
    duration,
    thumbnail: null,
    previewUrl,
    requiresLocalPreview: false,
    localUpgradeHeight: 0,
    dashAvailable: false,
    capabilities: { fastMaxHeight: height, trueMaxHeight: height, trueMaxRequiresReencode: false, fullVideoBytes: 0 },
    raw: {
      id,
      title,
      duration,
      preview: { url: previewUrl },
      audio_codec: info.audioCodec,
      capabilities: { fast_max_height: height, true_max_height: height, true_max_requires_reencode: false },
    },
  };
}
