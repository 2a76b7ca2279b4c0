// What the page says about the computer it runs on. This build runs on Linux desktops; the user agent only tells
// the rare other cases. The texts name the keys and the machine as that platform does.

export type Platform = 'linux' | 'windows' | 'mac';

export function platformName(userAgent: string): Platform {
  const ua = userAgent.toLowerCase();
  if (/\bwindows\b|\bwin(32|64)\b/.test(ua)) return 'windows';
  if (ua.includes('mac os x') || ua.includes('macintosh')) return 'mac';
  return 'linux';
}

export interface PlatformWords {
  paste: string;
  undo: string;
  redo: string;
  /** The modifier that makes the arrow keys step one frame. */
  frameModifier: string;
  /** "this Mac" and its kind. */
  thisComputer: string;
  yourComputer: string;
  screenRecorder: string;
  /** The kind of restriction that keeps browser cookies from the program. */
  cookieRestriction: string;
  /** Why this computer may not play the whole video's format; empty where nothing more is known. */
  playbackLimit: string;
}

const MAC: PlatformWords = {
  paste: '⌘V',
  undo: '⌘Z',
  redo: '⇧⌘Z',
  frameModifier: '⌘',
  thisComputer: 'this Mac',
  yourComputer: 'your Mac',
  screenRecorder: 'macOS screen recording',
  cookieRestriction: 'macOS restriction',
  playbackLimit: ' (AV1 needs an M3 or newer)',
};

const OTHERS: PlatformWords = {
  paste: 'Ctrl+V',
  undo: 'Ctrl+Z',
  redo: 'Ctrl+Shift+Z',
  frameModifier: 'Ctrl',
  thisComputer: 'this computer',
  yourComputer: 'your computer',
  screenRecorder: "your system's screen recorder",
  cookieRestriction: 'system restriction',
  playbackLimit: '',
};

export const wordsFor = (platform: Platform): PlatformWords => (platform === 'mac' ? MAC : OTHERS);

export const KEY_WORDS: PlatformWords = wordsFor(
  platformName(typeof navigator === 'undefined' ? '' : navigator.userAgent),
);
