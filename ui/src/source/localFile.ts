import { AGENT_BASE } from '../config';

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

export function localPreviewUrl(path: string, needsProxy: boolean, base: string = AGENT_BASE): string {
  return `${base}/local-preview?path=${encodeURIComponent(path)}${needsProxy ? '&pcm_fix=1' : ''}`;
}

/** get_local_video_info answers [duration, video codec, audio codec]. */
export function parseLocalInfo(answer: unknown): {
  duration: unknown;
  videoCodec: string;
  audioCodec: string;
  rawAudio: unknown;
} {
  if (!Array.isArray(answer)) throw new Error('unexpected answer from get_local_video_info');
  const [duration, video, audio] = answer as unknown[];
  const lower = (v: unknown) => (typeof v === 'string' ? v.toLowerCase() : '');
  return { duration, videoCodec: lower(video), audioCodec: lower(audio), rawAudio: audio };
}
