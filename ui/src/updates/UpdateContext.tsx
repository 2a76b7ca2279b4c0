import { createContext, useContext, useEffect, useMemo, useSyncExternalStore, type ReactNode } from 'react';
import { useBridge } from '../bridge/BridgeContext';
import { createUpdater, type UpdateState, type Updater } from './updater';

interface UpdateApi extends UpdateState {
  check(): Promise<void>;
  install(): Promise<void>;
  hide(): void;
}

const UpdateContext = createContext<Updater | null>(null);

/** One updater for the page; inside the shell it checks once at start. */
export function UpdateProvider({ children }: { children: ReactNode }) {
  const bridge = useBridge();
  const updater = useMemo(() => createUpdater(bridge), [bridge]);
  useEffect(() => {
    if (bridge.inShell) void updater.check();
    return () => updater.dispose();
  }, [bridge, updater]);
  return <UpdateContext.Provider value={updater}>{children}</UpdateContext.Provider>;
}

export function useUpdates(): UpdateApi {
  const updater = useContext(UpdateContext);
  if (!updater) throw new Error('useUpdates needs an UpdateProvider');
  const state = useSyncExternalStore(updater.subscribe, updater.getState);
  return { ...state, check: updater.check, install: updater.install, hide: updater.hide };
}
