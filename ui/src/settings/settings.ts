// The user's appearance and export settings in web storage (the clip order is kept with the clips): read once at start, written at each change. Values outside the allowed
// ones (an older build's, or hand-edited) fall back to the defaults.

import { STORAGE_KEYS, storageGet, storageSet } from '../lib/storage';
import type { ExportCodec, Theme } from '../types';

export interface Settings {
  theme: Theme;
  defaultExportFormat: ExportCodec;
}

export const DEFAULT_SETTINGS: Settings = { theme: 'dark', defaultExportFormat: 'universal' };

const ALLOWED: { [K in keyof Settings]: readonly Settings[K][] } = {
  theme: ['light', 'dark', 'system'],
  defaultExportFormat: ['universal', 'hevc', 'prores'],
};

export const SETTING_KEYS: { [K in keyof Settings]: string } = {
  theme: STORAGE_KEYS.theme,
  defaultExportFormat: STORAGE_KEYS.defaultExportFormat,
};

function readOne<K extends keyof Settings>(key: K, storage: Storage | undefined): Settings[K] {
  const stored = storageGet(SETTING_KEYS[key], storage);
  return (ALLOWED[key] as readonly string[]).includes(stored ?? '') ? (stored as Settings[K]) : DEFAULT_SETTINGS[key];
}

export function readSettings(storage: Storage | undefined = globalThis.localStorage): Settings {
  return {
    theme: readOne('theme', storage),
    defaultExportFormat: readOne('defaultExportFormat', storage),
  };
}

export function writeSetting<K extends keyof Settings>(
  key: K,
  value: Settings[K],
  storage: Storage | undefined = globalThis.localStorage,
): void {
  storageSet(SETTING_KEYS[key], value, storage);
}

export const DARK_QUERY = '(prefers-color-scheme: dark)';

/** The theme to apply: "system" follows the system's preference. */
export function appliedTheme(theme: Theme, systemDark: boolean): 'light' | 'dark' {
  if (theme === 'system') return systemDark ? 'dark' : 'light';
  return theme;
}

export function applyThemeClass(theme: 'light' | 'dark', root: HTMLElement = document.documentElement): void {
  root.classList.remove(theme === 'dark' ? 'light' : 'dark');
  root.classList.add(theme);
}
