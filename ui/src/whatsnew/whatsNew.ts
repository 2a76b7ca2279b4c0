import { STORAGE_KEYS } from '../lib/storage';
import { RELEASE_NOTES } from './releaseNotes';

const PREFIX = 'morvane-';

/**
 * Records the current version as seen and answers the notes to show now, or null. Notes show once after an update:
 * when a different version was seen before, or when nothing was recorded but the user has used an older build
 * (which left other keys). A first start shows nothing, and so does a storage that cannot be read or written.
 */
export function whatsNewFor(
  version: string,
  storage: Storage | undefined = globalThis.localStorage,
  notes: Readonly<Record<string, readonly string[]>> = RELEASE_NOTES,
): readonly string[] | null {
  let lastSeen: string | null;
  let usedBefore = false;
  try {
    if (!storage) return null;
    lastSeen = storage.getItem(STORAGE_KEYS.lastSeenVersion);
    for (let i = 0; i < storage.length; i++) {
      if (storage.key(i)?.startsWith(PREFIX)) usedBefore = true;
    }
    storage.setItem(STORAGE_KEYS.lastSeenVersion, version);
  } catch {
    return null;
  }
  const entry = Object.prototype.hasOwnProperty.call(notes, version) ? notes[version] : undefined;
  if (!entry || entry.length === 0) return null;
  const updated = lastSeen !== null ? lastSeen !== version : usedBefore;
  return updated ? entry : null;
}
