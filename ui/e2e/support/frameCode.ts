// Test pictures that carry their own frame number, readable from a picture of the screen as from a decoded frame:
// ten columns, white for a set bit and black for a clear one (the lowest bit at the left), inside a green border
// that shows where the video lies.

import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import path from 'node:path';

const BORDER = 16;
const BITS = 10;
const inside = `between(X,${BORDER}*SW,W-${BORDER}*SW-1)*between(Y,${BORDER}*SH,H-${BORDER}*SH-1)`;

/** ffmpeg input arguments of `seconds` of such pictures at `fps`, 352x192 (320 px of columns in the border). */
export const frameCodeInput = (seconds: number, fps: number | string) => [
  '-f',
  'lavfi',
  '-i',
  `color=c=black:size=352x192:rate=${fps}:duration=${seconds},format=yuv420p,` +
    `geq=lum='if(${inside},if(bitand(N,pow(2,floor((X-${BORDER})/32))),235,16),145)'` +
    `:cb='if(${inside},128,54)':cr='if(${inside},128,34)'`,
];

const green = (r: number, g: number, b: number) => g > 180 && r < 110 && b < 110;

/**
 * The frame number a picture shows, or undefined when no whole coded frame is found: the green border's bounds
 * within the region give the columns, each read at its middle.
 */
export function frameNumberIn(file: string, region?: { x: number; y: number; width: number; height: number }) {
  const crop = region ? ['-crop', `${region.width}x${region.height}+${region.x}+${region.y}`, '+repage'] : [];
  const dims = spawnSync('convert', [file, ...crop, '-format', '%w %h', 'info:'], { encoding: 'utf8' });
  const [width, height] = dims.stdout.trim().split(' ').map(Number);
  const raw = spawnSync('convert', [file, ...crop, '-depth', '8', 'rgb:-'], { maxBuffer: 64 * 1024 * 1024 })
    .stdout as Buffer;
  if (!width || !height || raw.length < width * height * 3) return undefined;
  const at = (x: number, y: number) => {
    const i = (Math.round(y) * width + Math.round(x)) * 3;
    return [raw[i], raw[i + 1], raw[i + 2]] as const;
  };
  let left = width;
  let right = -1;
  let top = height;
  let bottom = -1;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      if (!green(...at(x, y))) continue;
      left = Math.min(left, x);
      right = Math.max(right, x);
      top = Math.min(top, y);
      bottom = Math.max(bottom, y);
    }
  }
  if (right - left < 40 || bottom - top < 20) return undefined;
  const scale = (right - left + 1) / 352;
  const columnsLeft = left + BORDER * scale;
  const columnWidth = 32 * scale;
  const middle = (top + bottom) / 2;
  let frame = 0;
  for (let bit = 0; bit < BITS; bit++) {
    const [r, g, b] = at(columnsLeft + (bit + 0.5) * columnWidth, middle);
    const level = (r + g + b) / 3;
    if (level > 170) frame |= 1 << bit;
    else if (level > 80) return undefined; // between two pictures, or not the coded picture at all
  }
  return frame;
}

/** The frame numbers of every decoded video frame of a file, in order (pictures go to the scratch folder). */
export function framesOf(file: string, scratch: string): (number | undefined)[] {
  const run = spawnSync(
    'ffmpeg',
    ['-v', 'error', '-i', file, '-map', '0:v:0', '-fps_mode', 'passthrough', path.join(scratch, 'decoded-%04d.png')],
    { encoding: 'utf8' },
  );
  if (run.status !== 0) throw new Error(`cannot decode ${file}: ${run.stderr}`);
  return readdirSync(scratch)
    .filter((name) => /^decoded-\d+\.png$/.test(name))
    .sort()
    .map((name) => frameNumberIn(path.join(scratch, name)));
}
