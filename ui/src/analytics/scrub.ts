// Text reduction for usage events: no home folders, no file names.

/** The lower-cased extension of a path's last component, at most 8 characters; "" without one. */
export function fileExtension(path: string): string {
  const name = path.split(/[/\\]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return '';
  return name
    .slice(dot + 1)
    .toLowerCase()
    .slice(0, 8);
}

const MEDIA_EXT = '(mp4|mov|m4v|mkv|webm|avi|mp3|wav|m4a)';
const HOME_UNIX = /\/(?:Users|home)\/[^/\s"']+/g;
const HOME_WINDOWS = /[A-Za-z]:\\Users\\[^\\\s"']+/g;
const HOME_FILE = new RegExp(`~[/\\\\][^"'\\n]*?\\.${MEDIA_EXT}\\b`, 'gi');
const BARE_FILE = new RegExp(`[^/\\\\\\s"']+\\.${MEDIA_EXT}\\b`, 'gi');

/** Replaces home folders by "~" and media file names by "<file>.ext"; at most 160 characters. */
export function scrubText(text: string): string {
  const scrubbed = text
    .replace(HOME_UNIX, '~')
    .replace(HOME_WINDOWS, '~')
    .replace(HOME_FILE, (_m, ext: string) => `~/<file>.${ext}`)
    .replace(BARE_FILE, (_m, ext: string) => `<file>.${ext}`);
  return Array.from(scrubbed).slice(0, 160).join('');
}
