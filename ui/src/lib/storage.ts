// Web storage that never throws: a blocked or full storage reads as empty and ignores writes.

export function storageGet(key: string, storage: Storage | undefined = globalThis.localStorage): string | null {
  try {
    return storage ? storage.getItem(key) : null;
  } catch {
    return null;
  }
}

/** Answers whether the value was stored. */
export function storageSet(
  key: string,
  value: string,
  storage: Storage | undefined = globalThis.localStorage,
): boolean {
  try {
    if (!storage) return false;
    storage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export const STORAGE_KEYS = {
  theme: 'morvane-theme',
  clipSort: 'morvane-clip-sort',
  defaultExportFormat: 'morvane-default-export-format',
  lastSeenVersion: 'morvane-last-seen-version',
  onboardingImportFirstVideo: 'morvane-onboarding-import-first-video',
  onboardingFirstTrim: 'morvane-onboarding-first-trim',
  analyticsConsent: 'morvane-analytics-consent',
  firstExportDone: 'morvane-first-export-done',
} as const;
