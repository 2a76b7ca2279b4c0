// What the next export will be made as, held by the page so it outlives the panel: the video format, the
// resolution cap, whether to keep the whole video, and the export folder.

import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { useBridge } from '../bridge/BridgeContext';
import { COMMANDS } from '../bridge/commands';
import { useSettings } from '../settings/SettingsContext';
import { useSource } from '../source/SourceContext';
import type { ExportCodec } from '../types';

export interface ExportSettingsApi {
  codec: ExportCodec;
  setCodec(codec: ExportCodec): void;
  /** Lines, or null for the best available. */
  maxHeight: number | null;
  setMaxHeight(height: number | null): void;
  keepFull: boolean;
  setKeepFull(keep: boolean): void;
  exportFolder: string;
  defaultFolder: string;
  chooseFolder(): Promise<void>;
}

const ExportSettingsContext = createContext<ExportSettingsApi | null>(null);

export function ExportSettingsProvider({ children }: { children: ReactNode }) {
  const bridge = useBridge();
  const source = useSource();
  const settings = useSettings();
  const [codec, setCodec] = useState<ExportCodec>(settings.defaultExportFormat);
  const [maxHeight, setMaxHeight] = useState<number | null>(null);
  const [keepFull, setKeepFull] = useState(false);
  const [exportFolder, setExportFolder] = useState('');
  const [defaultFolder, setDefaultFolder] = useState('');

  useEffect(() => settings.onDefaultExportFormatChosen(setCodec), [settings]);
  useEffect(() => source.onAddressLoadStart(() => setMaxHeight(null)), [source]);

  // The folders, read once inside the shell.
  useEffect(() => {
    if (!bridge.inShell) return;
    let live = true;
    bridge.invoke<unknown>(COMMANDS.getDefaultExportDir).then(
      (dir) => live && setDefaultFolder(typeof dir === 'string' ? dir : ''),
      () => live && setDefaultFolder(''),
    );
    bridge.invoke<unknown>(COMMANDS.getExportPath).then(
      (path) => live && setExportFolder(typeof path === 'string' ? path : ''),
      () => live && setExportFolder(''),
    );
    return () => {
      live = false;
    };
  }, [bridge]);

  const chooseFolder = useCallback(async () => {
    let chosen: string | null;
    try {
      chosen = await bridge.openDialog({ directory: true, multiple: false });
    } catch (err) {
      console.warn('Folder dialog failed:', err);
      return;
    }
    if (!chosen) return;
    setExportFolder(chosen);
    try {
      await bridge.invoke(COMMANDS.setExportPath, { path: chosen });
    } catch (err) {
      console.warn('Persist export path failed:', err);
    }
  }, [bridge]);

  const api = useMemo<ExportSettingsApi>(
    () => ({
      codec,
      setCodec,
      maxHeight,
      setMaxHeight,
      keepFull,
      setKeepFull,
      exportFolder,
      defaultFolder,
      chooseFolder,
    }),
    [codec, maxHeight, keepFull, exportFolder, defaultFolder, chooseFolder],
  );
  return <ExportSettingsContext.Provider value={api}>{children}</ExportSettingsContext.Provider>;
}

export function useExportSettings(): ExportSettingsApi {
  const api = useContext(ExportSettingsContext);
  if (!api) throw new Error('useExportSettings needs an ExportSettingsProvider');
  return api;
}
