import { BridgeError, errorText, type CommandArgs, type NativeBridge } from './bridge';

export type CommandHandler = (args: CommandArgs) => unknown;

export interface TestBridge extends NativeBridge {
  /** Every invoke in order, for assertions. */
  readonly calls: { cmd: string; args: CommandArgs }[];
  /** Replaces or adds a command handler; a handler that throws makes invoke reject with its text. */
  handle(cmd: string, handler: CommandHandler): void;
  /** Delivers an event to the current listeners. */
  emit(event: string, payload?: unknown): void;
  listenerCount(event: string): number;
}

export function createTestBridge(handlers: Record<string, CommandHandler> = {}): TestBridge {
  const table = new Map(Object.entries(handlers));
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const calls: { cmd: string; args: CommandArgs }[] = [];
  return {
    kind: 'test',
    calls,
    handle(cmd, handler) {
      table.set(cmd, handler);
    },
    async invoke<T>(cmd: string, args: CommandArgs = {}): Promise<T> {
      calls.push({ cmd, args });
      const handler = table.get(cmd);
      if (!handler) throw new BridgeError(cmd, `unknown command: ${cmd}`);
      try {
        return (await handler(args)) as T;
      } catch (reason) {
        throw new BridgeError(cmd, errorText(reason));
      }
    },
    listen(event, cb) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const entry = (payload: unknown) => cb(payload);
      set.add(entry);
      return () => {
        set.delete(entry);
      };
    },
    emit(event, payload) {
      for (const cb of [...(listeners.get(event) ?? [])]) cb(payload);
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };
}
