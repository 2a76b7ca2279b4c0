// A copy of the program in a bundle of its own whose yt-dlp is a script: for answers that only real sites give.
// The tool lookup walks up from the running executable, so the program itself is copied, not linked.

import { chmodSync, copyFileSync, mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { MORVANE_BIN } from './paths';

/**
 * `script` is the body of a POSIX shell script that stands in for yt-dlp ("$@" are its arguments). Answers the
 * path of the copied program.
 */
export function scriptedBundle(dir: string, script: string): string {
  const macos = path.join(dir, 'Morvane.app', 'Contents', 'MacOS');
  const bin = path.join(dir, 'Morvane.app', 'Contents', 'Resources', 'bin');
  mkdirSync(macos, { recursive: true });
  mkdirSync(bin, { recursive: true });
  const program = path.join(macos, 'morvane');
  copyFileSync(MORVANE_BIN, program);
  chmodSync(program, 0o755);
  for (const tool of ['ffmpeg', 'ffprobe']) symlinkSync(`/usr/bin/${tool}`, path.join(bin, tool));
  writeFileSync(path.join(bin, 'yt-dlp'), `#!/bin/sh\n${script}\n`, { mode: 0o755 });
  return program;
}
