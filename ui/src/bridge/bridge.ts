// The one way the page reaches the native shell. Components never touch window.__MORVANE__ directly; they get a
// NativeBridge from BridgeContext, so the same component runs in the desktop window, in a plain browser and in tests.
//
// Shell contract: at document start the shell defines
//   window.__MORVANE__ = { invoke(cmd, args?) => Promise<unknown>, listen(event, cb) => unlisten }
// invoke rejects with the command's error text (a string). Plugin commands use the same invoke with their
// "plugin:<name>|<command>" names.

export type CommandArgs = Record<string, unknown>;
export type Unlisten = () => void;

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory: boolean;
  multiple: boolean;
  filters?: DialogFilter[];
}

export interface UpdateInfo {
  version: string;
  notes: string | null;
}

export type BridgeKind = 'shell' | 'browser' | 'test';

export interface NativeBridge {
  /** "shell" inside the desktop window, "browser" in a plain browser, "test" in tests. */
  readonly kind: BridgeKind;
  /** Whether the steps that need the shell (agent token, commands, file dialog) run at all. */
  readonly inShell: boolean;
  /** Runs a command. Rejects with a BridgeError whose message is the command's error text. */
  invoke<T = unknown>(cmd: string, args?: CommandArgs): Promise<T>;
  /** Subscribes to a shell event; the handler gets the event's payload. The returned function unsubscribes. */
  listen(event: string, cb: (payload: unknown) => void): Unlisten;
  /** The shell's open dialog: the chosen path, or null when nothing was chosen. */
  openDialog(options: OpenDialogOptions): Promise<string | null>;
  /** Opens a mail, telephone or web address with the system's default handler. */
  openUrl(url: string): Promise<void>;
  /** The application's version, as the shell reports it. */
  appVersion(): Promise<string>;
  /** Asks the updater: an available update or null. */
  checkUpdate(): Promise<UpdateInfo | null>;
  /** Restarts the application. */
  restart(): Promise<void>;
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

/** The plugin commands the interface uses. */
export const PLUGIN_COMMANDS = {
  dialogOpen: 'plugin:dialog|open',
  shellOpen: 'plugin:shell|open',
  appVersion: 'plugin:app|version',
  updaterCheck: 'plugin:updater|check',
  processRestart: 'plugin:process|restart',
} as const;

/** Addresses the shell opener accepts. */
export const OPENER_RULE = /^((mailto:\w+)|(tel:\w+)|(https?:\/\/\w+)).+/;

/** Reads the updater's answer: null, or an object with a version and optional notes ("body" or "notes"). */
export function parseUpdateAnswer(answer: unknown): UpdateInfo | null {
  if (!answer || typeof answer !== 'object') return null;
  const a = answer as Record<string, unknown>;
  if (a.available === false) return null;
  if (typeof a.version !== 'string' || a.version === '') return null;
  const notes = typeof a.body === 'string' ? a.body : typeof a.notes === 'string' ? a.notes : null;
  return { version: a.version, notes: notes === '' ? null : notes };
}

/** The dialog answers a path, a one-element list, or null. */
export function parseDialogAnswer(answer: unknown): string | null {
  if (typeof answer === 'string') return answer === '' ? null : answer;
  if (Array.isArray(answer) && typeof answer[0] === 'string' && answer[0] !== '') return answer[0];
  return null;
}
