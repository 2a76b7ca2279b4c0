import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { ExportCodec, Theme } from '../types';
import { applyThemeClass, appliedTheme, DARK_QUERY, readSettings, writeSetting, type Settings } from './settings';

export interface SettingsApi extends Settings {
  setTheme(theme: Theme): void;
  setDefaultExportFormat(format: ExportCodec): void;
  /** Called at every press of a default format in the settings, even the one already set. */
  onDefaultExportFormatChosen(handler: (format: ExportCodec) => void): () => void;
  settingsOpen: boolean;
  openSettings(): void;
  closeSettings(): void;
}

const SettingsContext = createContext<SettingsApi | null>(null);

function systemPrefersDark(): MediaQueryList | null {
  return typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null;
}

export function SettingsProvider({ children }: { children: ReactNode }) {
  const [settings, setSettings] = useState<Settings>(() => readSettings());
  const [settingsOpen, setSettingsOpen] = useState(false);
  const formatHandlers = useRef(new Set<(format: ExportCodec) => void>());

  // The theme class on <html>; "system" follows the system's appearance as it changes.
  useEffect(() => {
    const query = systemPrefersDark();
    const apply = () => applyThemeClass(appliedTheme(settings.theme, query?.matches ?? true));
    apply();
    if (settings.theme !== 'system' || !query) return;
    query.addEventListener('change', apply);
    return () => query.removeEventListener('change', apply);
  }, [settings.theme]);

  const set = useCallback(<K extends keyof Settings>(key: K, value: Settings[K]) => {
    writeSetting(key, value);
    setSettings((s) => ({ ...s, [key]: value }));
  }, []);

  const api = useMemo<SettingsApi>(
    () => ({
      ...settings,
      setTheme: (theme) => set('theme', theme),
      setDefaultExportFormat: (format) => {
        set('defaultExportFormat', format);
        for (const handler of [...formatHandlers.current]) handler(format);
      },
      onDefaultExportFormatChosen: (handler) => {
        formatHandlers.current.add(handler);
        return () => formatHandlers.current.delete(handler);
      },
      settingsOpen,
      openSettings: () => setSettingsOpen(true),
      closeSettings: () => setSettingsOpen(false),
    }),
    [settings, settingsOpen, set],
  );
  return <SettingsContext.Provider value={api}>{children}</SettingsContext.Provider>;
}

export function useSettings(): SettingsApi {
  const settings = useContext(SettingsContext);
  if (!settings) throw new Error('useSettings needs a SettingsProvider');
  return settings;
}
