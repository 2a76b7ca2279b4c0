import { BridgeError, errorText, type CommandArgs, type NativeBridge, type ShellGlobal } from './bridge';

export function createShellBridge(shell: ShellGlobal): NativeBridge {
  return {
    kind: 'shell',
    async invoke<T>(cmd: string, args?: CommandArgs): Promise<T> {
      try {
        return (await shell.invoke(cmd, args ?? {})) as T;
      } catch (reason) {
        throw new BridgeError(cmd, errorText(reason));
      }
    },
    listen(event, cb) {
      const off = shell.listen(event, cb);
      let done = false;
      return () => {
        if (done) return;
        done = true;
        off();
      };
    },
  };
}
