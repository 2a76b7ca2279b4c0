import type { CommandArgs, NativeBridge } from './bridge';
import { bridgeOverTransport } from './commandBridge';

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

/** A scripted shell: commands answer from the handler table (plugin commands included), unknown ones reject. */
export function createTestBridge(handlers: Record<string, CommandHandler> = {}): TestBridge {
  const table = new Map(Object.entries(handlers));
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const calls: { cmd: string; args: CommandArgs }[] = [];
  const bridge = bridgeOverTransport('test', {
    async invoke(cmd, args) {
      calls.push({ cmd, args });
      const handler = table.get(cmd);
      if (!handler) throw `unknown command: ${cmd}`;
      return handler(args);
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
  });
  return {
    ...bridge,
    calls,
    handle(cmd, handler) {
      table.set(cmd, handler);
    },
    emit(event, payload) {
      for (const cb of [...(listeners.get(event) ?? [])]) cb(payload);
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };
}
