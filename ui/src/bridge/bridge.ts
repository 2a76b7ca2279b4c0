// The one way the page reaches the native shell: named commands that answer once, and named events.
// Components never touch window.__MORVANE__ directly; they get a NativeBridge from BridgeContext.

export type CommandArgs = Record<string, unknown>;
export type Unlisten = () => void;

export interface NativeBridge {
  /** Runs a shell command. Rejects with a BridgeError whose message is the command's error text. */
  invoke<T = unknown>(cmd: string, args?: CommandArgs): Promise<T>;
  /** Subscribes to a shell event; the returned function unsubscribes. */
  listen(event: string, cb: (payload: unknown) => void): Unlisten;
  /** "shell" inside the desktop window, "browser" in a plain browser, "test" in tests. */
  readonly kind: 'shell' | 'browser' | 'test';
}

/** What the shell injects at document start. */
export interface ShellGlobal {
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, cb: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __MORVANE__?: ShellGlobal;
  }
}

export class BridgeError extends Error {
  readonly command: string;
  constructor(command: string, message: string) {
    super(message);
    this.name = 'BridgeError';
    this.command = command;
  }
}

/** The shell rejects with a plain string; anything else is turned into readable text. */
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason === undefined || reason === null) return 'unknown error';
  try {
    return JSON.stringify(reason);
  } catch {
    return String(reason);
  }
}
