// Texts of the export panel that depend on numbers, paths and clip names.

import type { Clip } from '../types';

/** "about" size of the whole video: 1.3 GB from 10^9 bytes on, else whole megabytes (at least 1). */
export function sizeText(bytes: number): string {
  if (bytes >= 1_000_000_000) return `${(bytes / 1_000_000_000).toFixed(1)} GB`;
  return `${Math.max(1, Math.round(bytes / 1_000_000))} MB`;
}

export const FALLBACK_FOLDER = '~/Downloads';
const FOLDER_MAX = 40;
const FOLDER_TAIL = 37;

/** The folder shown in the panel: the chosen one, else the default one, else ~/Downloads. */
export function shownFolder(exportFolder: string, defaultFolder: string): string {
  if (exportFolder.trim() !== '') return exportFolder;
  if (defaultFolder.trim() !== '') return defaultFolder;
  return FALLBACK_FOLDER;
}

/** Long folders keep their end, which is the part that tells them apart. Counts characters, not code units. */
export function shortFolder(folder: string): string {
  const chars = Array.from(folder);
  return chars.length > FOLDER_MAX ? `...${chars.slice(-FOLDER_TAIL).join('')}` : folder;
}

/** The name a clip goes by during a run: its own name trimmed, else its place in the run from 1. */
export function displayName(clip: Clip, index: number): string {
  const name = clip.name.trim();
  return name !== '' ? name : `Clip ${index + 1}`;
}

/** An error text as a short code for usage events: lower case, white space runs as "_", at most 64 characters. */
export function errorCode(error: string): string {
  return Array.from(error.toLowerCase().replace(/\s+/g, '_')).slice(0, 64).join('');
}

/** A run's identifier: milliseconds since the epoch, "-" and the hexadecimal digits of a random fraction. */
export function exportIdentifier(now: number = Date.now(), random: number = Math.random()): string {
  return `${now}-${random.toString(16).replace(/^0\.?/, '')}`;
}

/** Why a clip failed: the agent's code, and the system's reason when the agent gave one. */
export interface ClipFailure {
  reason: string;
  details?: string;
}

/** The text that goes with a mail or report about a run's problem. */
export function problemText(
  error: string,
  context: string,
  clipCount: number,
  exported: number,
  failures: ReadonlyMap<number, ClipFailure>,
): string {
  const lines = [
    `Export problem: ${error}`,
    context,
    `Clips: ${clipCount}, exported ${exported}, failed ${failures.size}`,
  ];
  if (failures.size > 0) {
    lines.push('Failures:');
    for (const [index, { reason, details }] of [...failures].sort((a, b) => a[0] - b[0])) {
      lines.push(`  clip ${index + 1}: ${reason}${details === undefined ? '' : `: ${details}`}`);
    }
  }
  return lines.join('\n');
}

/** What a clip's failure reason means to the user, for the reasons the user can do something about. */
const REASON_WORDS: Record<string, string> = {
  invalid_range: 'A clip needs an Out point after its In point. Move the Out point past the In point and retry.',
};

const DETAILS_SHOWN = 300;

/** What the user reads for one failure: the words for a reason they can act on, else the system's, else the code. */
function failureWords(reason: string, details: string | undefined): string {
  const words = REASON_WORDS[reason];
  if (words) return words;
  const why = details?.trim();
  if (why) return why.length > DETAILS_SHOWN ? `${why.slice(0, DETAILS_SHOWN - 1)}…` : why;
  return `The export failed (${reason || 'failed'}).`;
}

/** One line per reason: the names of its clips and why they failed. */
export function reasonLines(failed: readonly { name: string; reason: string; details?: string }[]): string[] {
  const byWords = new Map<string, string[]>();
  for (const { name, reason, details } of failed) {
    const words = failureWords(reason, details);
    byWords.set(words, [...(byWords.get(words) ?? []), name]);
  }
  return [...byWords].map(([words, names]) => `${names.join(', ')}: ${words}`);
}
