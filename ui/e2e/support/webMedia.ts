// Media as sites encode it, each frame carrying its number (frameCode): x264's defaults (high profile, B-frames)
// with AAC, whose priming puts the audio ahead of the video, as a progressive mp4, HLS with TS or fMP4 segments
// (a master playlist, and a page whose <video> plays the bare media playlist), DASH with separate on-demand
// streams, or segmented DASH as ffmpeg's dash muxer writes it (a segment template, both streams' segments).

import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { frameCodeInput } from './frameCode';
import { DASH_RENDITION, writeDashManifest } from './playerMedia';
import { ffmpeg } from './tools';

export type WebForm = 'mp4' | 'hls-ts' | 'hls-fmp4' | 'hls-page' | 'dash' | 'dash-segments';

const tone = (seconds: number) => ['-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`];
const perSecond = (rate: string) => {
  const [frames, per = '1'] = rate.split('/');
  return Number(frames) / Number(per);
};
/** x264's defaults, a keyframe every two seconds (where the segments cut). */
const x264 = (rate: string) => [
  '-c:v',
  'libx264',
  '-pix_fmt',
  'yuv420p',
  '-g',
  String(Math.round(2 * perSecond(rate))),
];
const AAC = ['-c:a', 'aac', '-shortest'];

/** The codecs attribute of the file's H.264 stream, from its profile and level. */
function avcCodec(file: string): string {
  const run = spawnSync(
    'ffprobe',
    ['-v', 'error', '-select_streams', 'v', '-show_entries', 'stream=profile,level', '-of', 'csv=p=0', file],
    { encoding: 'utf8' },
  );
  const [profile, level] = run.stdout.trim().split(',');
  const idc = { High: 0x64, Main: 0x4d }[profile] ?? 0x42;
  const hex = (n: number) => n.toString(16).padStart(2, '0');
  return `avc1.${hex(idc)}00${hex(Number(level))}`;
}

/**
 * `seconds` of the numbered picture at `rate` ("25", "30000/1001") in the form, in a folder `form` of `dir`; returns
 * the address to load, relative to `dir`.
 */
export function makeWebMedia(dir: string, form: WebForm, seconds: number, rate: string): string {
  const folder = path.join(dir, form);
  mkdirSync(folder, { recursive: true });
  const picture = frameCodeInput(seconds, rate);
  const muxed = [...picture, ...tone(seconds), ...x264(rate), ...AAC];
  if (form === 'mp4') {
    ffmpeg([...muxed, '-movflags', '+faststart', path.join(folder, 'v.mp4')]);
    return `${form}/v.mp4`;
  }
  if (form === 'dash') {
    const video = path.join(folder, 'v.mp4');
    const audio = path.join(folder, 'a.m4a');
    ffmpeg([...picture, ...x264(rate), ...DASH_RENDITION, video]);
    ffmpeg([...tone(seconds), '-ac', '2', '-c:a', 'aac', ...DASH_RENDITION, audio]);
    writeDashManifest(
      path.join(folder, 'show.mpd'),
      seconds,
      { file: video, attributes: `codecs="${avcCodec(video)}" width="352" height="192" bandwidth="300000"` },
      { file: audio, attributes: 'codecs="mp4a.40.2" audioSamplingRate="44100" bandwidth="64000"' },
    );
    return `${form}/show.mpd`;
  }
  if (form === 'dash-segments') {
    ffmpeg([
      ...muxed,
      ...['-f', 'dash', '-seg_duration', '2', '-use_template', '1', '-use_timeline', '0'],
      path.join(folder, 'show.mpd'),
    ]);
    return `${form}/show.mpd`;
  }
  const fmp4 = form === 'hls-fmp4';
  ffmpeg([
    ...muxed,
    ...['-f', 'hls', '-hls_time', '2', '-hls_playlist_type', 'vod'],
    ...(fmp4 ? ['-hls_segment_type', 'fmp4', '-hls_fmp4_init_filename', 'init.mp4'] : []),
    ...['-hls_segment_filename', path.join(folder, fmp4 ? 's%d.m4s' : 's%d.ts'), path.join(folder, 'coded.m3u8')],
  ]);
  if (form === 'hls-page') {
    writeFileSync(
      path.join(folder, 'page.html'),
      '<!doctype html><html><head><title>A numbered picture</title></head>' +
        '<body><video src="coded.m3u8" controls></video></body></html>',
    );
    return `${form}/page.html`;
  }
  const codecs = `${avcCodec(path.join(folder, 'coded.m3u8'))},mp4a.40.2`;
  writeFileSync(
    path.join(folder, 'master.m3u8'),
    `#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=352x192,CODECS="${codecs}"\ncoded.m3u8\n`,
  );
  return `${form}/master.m3u8`;
}
