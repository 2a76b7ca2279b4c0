// The page's notices about finished exports: the finish banner and one toast per exported file. Each hides
// itself after its time; opening the folder from one dismisses it.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useBridge } from '../bridge/BridgeContext';
import { errorText } from '../bridge/bridge';
import { COMMANDS } from '../bridge/commands';

export const BANNER_MS = 12_000;
export const TOAST_MS = 8_000;

export interface FinishBannerState {
  count: number;
  folder: string;
  /** Why the whole video asked for was not saved; "" when there is nothing to say. */
  note: string;
}

export interface ClipToast {
  id: number;
  name: string;
  folder: string;
}

export interface NoticesApi {
  banner: FinishBannerState | null;
  showBanner(count: number, folder: string, note?: string): void;
  dismissBanner(): void;
  toasts: ClipToast[];
  addToast(name: string, folder: string): void;
  dismissToast(id: number): void;
  openFolder(folder: string): Promise<void>;
}

/** What the user reads when the desktop cannot open the export folder: the path, to open it another way. */
export function folderNotOpenedText(reason: unknown, folder: string): string {
  const text = reason === undefined || reason === null ? '' : errorText(reason).trim();
  const why = text ? ` (${text})` : '';
  return `Morvane couldn't open the folder${why}.\n\nYour clips are saved in:\n${folder}\n\nCopy this path to open it in your file manager.`;
}

const NoticesContext = createContext<NoticesApi | null>(null);

type Timer = ReturnType<typeof setTimeout>;

export function NoticesProvider({ children }: { children: ReactNode }) {
  const bridge = useBridge();
  const [banner, setBanner] = useState<FinishBannerState | null>(null);
  const [toasts, setToasts] = useState<ClipToast[]>([]);
  const bannerTimer = useRef<Timer | undefined>(undefined);
  const toastTimers = useRef(new Map<number, Timer>());
  const toastCounter = useRef(0);

  useEffect(() => {
    const timers = toastTimers.current;
    return () => {
      clearTimeout(bannerTimer.current);
      for (const timer of timers.values()) clearTimeout(timer);
    };
  }, []);

  const showBanner = useCallback((count: number, folder: string, note = '') => {
    setBanner({ count, folder, note });
    clearTimeout(bannerTimer.current);
    bannerTimer.current = setTimeout(() => setBanner(null), BANNER_MS);
  }, []);

  const dismissBanner = useCallback(() => {
    clearTimeout(bannerTimer.current);
    setBanner(null);
  }, []);

  const dismissToast = useCallback((id: number) => {
    clearTimeout(toastTimers.current.get(id));
    toastTimers.current.delete(id);
    setToasts((list) => list.filter((t) => t.id !== id));
  }, []);

  const addToast = useCallback(
    (name: string, folder: string) => {
      const id = ++toastCounter.current;
      setToasts((list) => [...list, { id, name, folder }]);
      toastTimers.current.set(
        id,
        setTimeout(() => dismissToast(id), TOAST_MS),
      );
    },
    [dismissToast],
  );

  const openFolder = useCallback(
    async (folder: string) => {
      try {
        await bridge.invoke(COMMANDS.openExportFolder, { path: folder });
      } catch (err) {
        console.warn('Open folder failed:', err);
        window.alert(folderNotOpenedText(err, folder));
      }
    },
    [bridge],
  );

  const api = useMemo<NoticesApi>(
    () => ({ banner, showBanner, dismissBanner, toasts, addToast, dismissToast, openFolder }),
    [banner, showBanner, dismissBanner, toasts, addToast, dismissToast, openFolder],
  );
  return <NoticesContext.Provider value={api}>{children}</NoticesContext.Provider>;
}

export function useNotices(): NoticesApi {
  const api = useContext(NoticesContext);
  if (!api) throw new Error('useNotices needs a NoticesProvider');
  return api;
}
