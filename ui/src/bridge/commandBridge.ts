import {
  BridgeError,
  errorText,
  parseDialogAnswer,
  parseUpdateAnswer,
  PLUGIN_COMMANDS,
  type BridgeKind,
  type CommandArgs,
  type NativeBridge,
} from './bridge';

/** The raw pair both the shell and the test bridge provide; everything else is derived from it. */
export interface CommandTransport {
  invoke(cmd: string, args: CommandArgs): Promise<unknown>;
  listen(event: string, cb: (payload: unknown) => void): () => void;
}

export function bridgeOverTransport(kind: BridgeKind, transport: CommandTransport): NativeBridge {
  async function invoke<T>(cmd: string, args: CommandArgs = {}): Promise<T> {
    try {
      return (await transport.invoke(cmd, args)) as T;
    } catch (reason) {
      throw new BridgeError(cmd, errorText(reason));
    }
  }
  return {
    kind,
    inShell: true,
    invoke,
    listen(event, cb) {
      const off = transport.listen(event, (payload) => {
        try {
          cb(payload);
        } catch (err) {
          console.error(`[bridge] handler of "${event}" failed:`, err);
        }
      });
      let done = false;
      return () => {
        if (done) return;
        done = true;
        off();
      };
    },
    async openDialog(options) {
      return parseDialogAnswer(await invoke(PLUGIN_COMMANDS.dialogOpen, { options }));
    },
    async openUrl(url) {
      await invoke(PLUGIN_COMMANDS.shellOpen, { path: url });
    },
    async appVersion() {
      const version = await invoke<unknown>(PLUGIN_COMMANDS.appVersion);
      if (typeof version !== 'string') throw new BridgeError(PLUGIN_COMMANDS.appVersion, 'no version');
      return version;
    },
    async checkUpdate() {
      return parseUpdateAnswer(await invoke(PLUGIN_COMMANDS.updaterCheck));
    },
    async restart() {
      await invoke(PLUGIN_COMMANDS.processRestart);
    },
  };
}
