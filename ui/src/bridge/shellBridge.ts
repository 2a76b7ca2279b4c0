import type { NativeBridge, ShellGlobal } from './bridge';
import { bridgeOverTransport } from './commandBridge';

export function createShellBridge(shell: ShellGlobal): NativeBridge {
  return bridgeOverTransport('shell', {
    invoke: (cmd, args) => shell.invoke(cmd, args),
    listen: (event, cb) => shell.listen(event, cb),
  });
}
