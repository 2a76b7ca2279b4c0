import path from 'node:path';
import { ffmpeg, makeH264, makeHls } from './tools';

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
  makeH264(mp4, 2, '160x90', 'medium');
  ffmpeg([...SOURCES, '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'pcm_s16le', '-shortest', pcmMov]);
  const hlsMaster = makeHls(dir, [...SOURCES, '-c:v', 'libx264', '-pix_fmt', 'yuv420p'], 1, 'video', 'seg');
  return { mp4, pcmMov, hlsMaster };
}
