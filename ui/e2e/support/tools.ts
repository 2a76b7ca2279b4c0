// The media tools as the suites call them: ffmpeg to make and decode test media, and /proc to see which tool
// processes are still at work on a file.

import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';

export function ffmpeg(args: string[]) {
  const run = spawnSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`ffmpeg failed: ${run.stderr}`);
}

/** Test picture and tone, `seconds` long, as one .mp4 of H.264 + AAC with fast start. */
export function makeH264(file: string, seconds: number, size: string, preset = 'ultrafast') {
  ffmpeg([
    '-f',
    'lavfi',
    '-i',
    `testsrc2=size=${size}:rate=25:duration=${seconds}`,
    '-f',
    'lavfi',
    '-i',
    `sine=frequency=440:duration=${seconds}`,
    '-c:v',
    'libx264',
    '-preset',
    preset,
    '-pix_fmt',
    'yuv420p',
    '-c:a',
    'aac',
    '-shortest',
    '-movflags',
    '+faststart',
    file,
  ]);
}

/**
 * An on-demand HLS rendition (`<name>.m3u8`, segments `<segments>N.ts`) of `encode` (the inputs and H.264 options)
 * in baseline profile with AAC, and "master.m3u8" naming it as a 160x90 stream. Returns the master's path.
 */
export function makeHls(dir: string, encode: string[], segmentSeconds: number, name: string, segments: string): string {
  ffmpeg([
    ...encode,
    '-profile:v',
    'baseline',
    '-c:a',
    'aac',
    '-shortest',
    '-f',
    'hls',
    '-hls_time',
    String(segmentSeconds),
    '-hls_playlist_type',
    'vod',
    '-hls_segment_filename',
    path.join(dir, `${segments}%d.ts`),
    path.join(dir, `${name}.m3u8`),
  ]);
  const master = path.join(dir, 'master.m3u8');
  writeFileSync(
    master,
    `#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=160x90,CODECS="avc1.42c00c,mp4a.40.2"\n${name}.m3u8\n`,
  );
  return master;
}

/** Decodes the whole file; true when ffmpeg reads it to the end without an error. */
export function decodes(file: string): boolean {
  const run = spawnSync('ffmpeg', ['-v', 'error', '-xerror', '-i', file, '-f', 'null', '-'], { encoding: 'utf8' });
  return run.status === 0 && run.stderr.trim() === '';
}

/** The file's duration in seconds as ffprobe reads it from the container. */
export function mediaSeconds(file: string): number {
  const run = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file], {
    encoding: 'utf8',
  });
  const seconds = Number(run.stdout.trim());
  if (run.status !== 0 || !Number.isFinite(seconds)) throw new Error(`cannot probe ${file}: ${run.stderr}`);
  return seconds;
}

/** Tool processes working on the file: named on their command line, or holding it open (a local file reaches
 * them as a descriptor). */
export function toolsUsing(file: string): number[] {
  const found: number[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      if (!/(ffmpeg|ffprobe|yt-dlp)/.test(cmdline.split('\0')[0])) continue;
      if (cmdline.includes(file) || holdsOpen(entry, file)) found.push(Number(entry));
    } catch {
      // gone already
    }
  }
  return found;
}

function holdsOpen(pid: string, file: string): boolean {
  return readdirSync(`/proc/${pid}/fd`).some((fd) => {
    try {
      return readlinkSync(`/proc/${pid}/fd/${fd}`) === file;
    } catch {
      return false;
    }
  });
}
