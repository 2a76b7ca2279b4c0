// Reading the text of a picture of the screen with tesseract, for what a test cannot ask the window itself.

import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export interface Region {
  x: number;
  y: number;
  width: number;
  height: number;
}

/**
 * The line of text tesseract reads in one band of a screenshot: cut out, grey, inverted (it reads dark text on
 * light best) and enlarged, as small interface type is below the size it was trained on.
 */
export function readLine(file: string, { x, y, width, height }: Region): string {
  const scratch = mkdtempSync(path.join(os.tmpdir(), 'morvane-e2e-ocr-'));
  const prepared = path.join(scratch, 'line.png');
  const crop = `${width}x${height}+${x}+${y}`;
  const convert = spawnSync(
    'convert',
    [file, '-crop', crop, '+repage', '-colorspace', 'Gray', '-negate', '-resize', '300%', prepared],
    { encoding: 'utf8' },
  );
  try {
    if (convert.status !== 0) throw new Error(`cannot prepare ${file}: ${convert.stderr}`);
    const run = spawnSync('tesseract', [prepared, 'stdout', '--psm', '7'], { encoding: 'utf8' });
    if (run.status !== 0) throw new Error(`tesseract failed: ${run.stderr}`);
    return run.stdout.trim();
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}
