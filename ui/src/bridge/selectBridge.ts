import type { NativeBridge } from './bridge';
import { createBrowserBridge } from './browserBridge';
import { createShellBridge } from './shellBridge';

/** The shell's global exists from document start inside the desktop window; anywhere else the page runs bare. */
export function selectBridge(win: Window = window): NativeBridge {
  const shell = win.__MORVANE__;
  if (shell && typeof shell.invoke === 'function' && typeof shell.listen === 'function') {
    return createShellBridge(shell);
  }
  return createBrowserBridge();
}
