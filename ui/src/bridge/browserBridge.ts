import { BridgeError, type NativeBridge } from './bridge';

// Outside the desktop window there is no shell: every command fails with a clear text and no event ever arrives.
export const NO_SHELL_ERROR = 'Not available outside the Morvane window';

export function createBrowserBridge(): NativeBridge {
  return {
    kind: 'browser',
    invoke(cmd) {
      return Promise.reject(new BridgeError(cmd, NO_SHELL_ERROR));
    },
    listen() {
      return () => {};
    },
  };
}
