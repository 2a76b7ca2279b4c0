// @vitest-environment node
// The clock read from a first segment is the one ffprobe states for the whole playlist, on segments made as sites
// make them (x264's defaults with B-frames, AAC whose priming puts the audio ahead of the video): its start, and
// how far the container's edit list moves the pictures from their own timestamps (those the web view plays by).

import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { segmentClock } from './segmentStart';

const work = mkdtempSync(path.join(os.tmpdir(), 'morvane-segment-start-'));
afterAll(() => rmSync(work, { recursive: true, force: true }));

function run(tool: string, args: string[]): string {
  const done = spawnSync(tool, args, { encoding: 'utf8' });
  if (done.status !== 0) throw new Error(`${tool} failed: ${done.stderr}`);
  return done.stdout;
}

/** A 3-second playlist of 1-second segments; returns its folder. */
function playlist(name: string, rate: string, fmp4: boolean): string {
  const dir = path.join(work, name);
  run('mkdir', ['-p', dir]);
  run('ffmpeg', [
    ...['-hide_banner', '-loglevel', 'error', '-y'],
    ...['-f', 'lavfi', '-i', `testsrc2=size=160x90:rate=${rate}:duration=3`],
    ...['-f', 'lavfi', '-i', 'sine=frequency=440:duration=3'],
    ...['-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-g', rate === '25' ? '25' : '30', '-c:a', 'aac', '-shortest'],
    ...['-f', 'hls', '-hls_time', '1', '-hls_playlist_type', 'vod'],
    ...(fmp4 ? ['-hls_segment_type', 'fmp4', '-hls_fmp4_init_filename', 'init.mp4'] : []),
    ...['-hls_segment_filename', path.join(dir, fmp4 ? 's%d.m4s' : 's%d.ts'), path.join(dir, 'index.m3u8')],
  ]);
  return dir;
}

/** ffprobe's start of the format and of its video stream. */
function probed(file: string, ...input: string[]) {
  const out = JSON.parse(
    run('ffprobe', [
      ...['-v', 'error', ...input, '-show_entries', 'format=start_time:stream=codec_type,start_time', '-of', 'json'],
      file,
    ]),
  ) as { format: { start_time: string }; streams: { codec_type: string; start_time: string }[] };
  const video = out.streams.find((s) => s.codec_type === 'video')!;
  return { start: Number(out.format.start_time), video: Number(video.start_time) };
}

const bytes = (file: string) => new Uint8Array(readFileSync(file));

describe('the clock of a source from its first segment', () => {
  it.each<[string, string, boolean]>([
    ['ts25', '25', false],
    ['ts30', '30', false],
    ['ts2997', '30000/1001', false],
    ['fmp4-25', '25', true],
    ['fmp4-30', '30', true],
    ['fmp4-2997', '30000/1001', true],
  ])('%s: as ffprobe states it', (name, rate, fmp4) => {
    const dir = playlist(name, rate, fmp4);
    const first = path.join(dir, fmp4 ? 's0.m4s' : 's0.ts');
    const init = fmp4 ? bytes(path.join(dir, 'init.mp4')) : null;
    const clock = segmentClock(bytes(first), init)!;
    const source = probed(path.join(dir, 'index.m3u8'));
    expect(Math.abs(clock.start - source.start)).toBeLessThan(1e-6);
    // The audio's priming puts the source's start ahead of its first picture.
    expect(source.video - clock.start).toBeGreaterThan(0.01);
    // The pictures' own timestamps, as a player that leaves the edit list aside reads them.
    let own = source.video;
    if (init) {
      const joined = path.join(dir, 'joined.mp4');
      writeFileSync(joined, Buffer.concat([init, bytes(first)]));
      own = probed(joined, '-ignore_editlist', '1').video;
    }
    expect(Math.abs(own + clock.videoMove - source.video)).toBeLessThan(1e-6);
    expect(Math.abs(clock.videoStart - source.video)).toBeLessThan(1e-6);
  });

  it('is null for bytes that are neither, and for an fMP4 segment without its initialisation', () => {
    expect(segmentClock(new Uint8Array(400).fill(7), null)).toBeNull();
    const dir = playlist('no-init', '25', true);
    expect(segmentClock(bytes(path.join(dir, 's0.m4s')), null)).toBeNull();
  });
});
