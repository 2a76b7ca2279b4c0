import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';

function ffmpeg(args: string[]) {
  const run = spawnSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`ffmpeg failed: ${run.stderr}`);
}

const SOURCES = [
  '-f',
  'lavfi',
  '-i',
  'testsrc2=size=160x90:rate=25:duration=2',
  '-f',
  'lavfi',
  '-i',
  'sine=frequency=440:duration=2',
];

/**
 * Two-second test media: H.264 + AAC in .mp4, H.264 + PCM in .mov, and an HLS master playlist (the kind of page
 * address whose formats carry heights and codecs, so the agent can choose a preview from them).
 */
export function makeMedia(dir: string): { mp4: string; pcmMov: string; hlsMaster: string } {
  const mp4 = path.join(dir, 'clip.mp4');
  const pcmMov = path.join(dir, 'pcm take.mov');
  ffmpeg([
    ...SOURCES,
    '-c:v',
    'libx264',
    '-pix_fmt',
    'yuv420p',
    '-c:a',
    'aac',
    '-shortest',
    '-movflags',
    '+faststart',
    mp4,
  ]);
  ffmpeg([...SOURCES, '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'pcm_s16le', '-shortest', pcmMov]);
  ffmpeg([
    ...SOURCES,
    '-c:v',
    'libx264',
    '-profile:v',
    'baseline',
    '-pix_fmt',
    'yuv420p',
    '-c:a',
    'aac',
    '-shortest',
    '-f',
    'hls',
    '-hls_time',
    '1',
    '-hls_playlist_type',
    'vod',
    '-hls_segment_filename',
    path.join(dir, 'seg%d.ts'),
    path.join(dir, 'video.m3u8'),
  ]);
  const hlsMaster = path.join(dir, 'master.m3u8');
  writeFileSync(
    hlsMaster,
    '#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=160x90,CODECS="avc1.42c00c,mp4a.40.2"\nvideo.m3u8\n',
  );
  return { mp4, pcmMov, hlsMaster };
}
