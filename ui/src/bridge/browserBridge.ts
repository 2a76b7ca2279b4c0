import { BridgeError, OPENER_RULE, type NativeBridge } from './bridge';

// Outside the desktop window there is no shell: commands fail with a clear text and no event ever arrives.
export const NO_SHELL_ERROR = 'Not available outside the Morvane window';

export function createBrowserBridge(win: Window = window): NativeBridge {
  const refuse = (cmd: string) => Promise.reject(new BridgeError(cmd, NO_SHELL_ERROR));
  return {
    kind: 'browser',
    inShell: false,
    invoke: (cmd) => refuse(cmd),
    listen: () => () => {},
    openDialog: () => refuse('plugin:dialog|open'),
    async openUrl(url) {
      if (!OPENER_RULE.test(url)) throw new BridgeError('plugin:shell|open', 'address not allowed');
      win.open(url, '_blank', 'noopener');
    },
    appVersion: () => refuse('plugin:app|version'),
    checkUpdate: () => refuse('plugin:updater|check'),
    restart: () => refuse('plugin:process|restart'),
  };
}
