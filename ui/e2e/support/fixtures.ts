import { spawnSync } from 'node:child_process';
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

/** Two-second test media: H.264 + AAC in .mp4, and H.264 + PCM in .mov. */
export function makeMedia(dir: string): { mp4: string; pcmMov: string } {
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
  return { mp4, pcmMov };
}
