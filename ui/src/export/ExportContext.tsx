// The page's export state, in three stores: what the next export is made as (exportSettings), the run itself
// (exportRun) and the notices about finished files (notices). The run reads the other two.

import type { ReactNode } from 'react';
import { ExportRunProvider } from './exportRun';
import { ExportSettingsProvider } from './exportSettings';
import { NoticesProvider } from './notices';

export function ExportProvider({ children }: { children: ReactNode }) {
  return (
    <ExportSettingsProvider>
      <NoticesProvider>
        <ExportRunProvider>{children}</ExportRunProvider>
      </NoticesProvider>
    </ExportSettingsProvider>
  );
}
