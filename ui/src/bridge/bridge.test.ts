import { describe, expect, it, vi } from 'vitest';
import { BridgeError, parseDialogAnswer, parseUpdateAnswer, type ShellGlobal } from './bridge';
import { createBrowserBridge, NO_SHELL_ERROR } from './browserBridge';
import { invokeOrNull } from './commands';
import { selectBridge } from './selectBridge';
import { createShellBridge } from './shellBridge';

function fakeShell(answer: (cmd: string, args?: object) => Promise<unknown>) {
  const listeners = new Map<string, (payload: unknown) => void>();
  const shell: ShellGlobal = {
    invoke: vi.fn(answer),
    listen: vi.fn((event, cb) => {
      listeners.set(event, cb);
      return () => listeners.delete(event);
    }),
  };
  return { shell, listeners };
}

describe('shell bridge', () => {
  it('passes commands through and rejects with the command’s own error text', async () => {
    const { shell } = fakeShell(async (cmd) => {
      if (cmd === 'set_export_path') throw 'path is not a directory';
      return 'tok';
    });
    const bridge = createShellBridge(shell);
    await expect(bridge.invoke('agent_token')).resolves.toBe('tok');
    expect(shell.invoke).toHaveBeenCalledWith('agent_token', {});
    const failure = bridge.invoke('set_export_path', { path: '/x' });
    await expect(failure).rejects.toBeInstanceOf(BridgeError);
    await expect(failure).rejects.toThrow('path is not a directory');
  });

  it('maps the plugin operations onto their commands', async () => {
    const answers: Record<string, unknown> = {
      'plugin:dialog|open': ['/home/a/v.mp4'],
      'plugin:app|version': '0.1.46',
      'plugin:updater|check': { version: '0.1.47', body: 'Fixes' },
      'plugin:shell|open': null,
      'plugin:process|restart': null,
    };
    const { shell } = fakeShell(async (cmd) => answers[cmd]);
    const bridge = createShellBridge(shell);
    const options = { directory: true, multiple: false };
    await expect(bridge.openDialog(options)).resolves.toBe('/home/a/v.mp4');
    await expect(bridge.appVersion()).resolves.toBe('0.1.46');
    await expect(bridge.checkUpdate()).resolves.toEqual({ version: '0.1.47', notes: 'Fixes' });
    await bridge.openUrl('https://example.com/');
    await bridge.restart();
    expect(vi.mocked(shell.invoke).mock.calls).toEqual([
      ['plugin:dialog|open', { options }],
      ['plugin:app|version', {}],
      ['plugin:updater|check', {}],
      ['plugin:shell|open', { path: 'https://example.com/' }],
      ['plugin:process|restart', {}],
    ]);
  });

  it('keeps a throwing event handler from breaking the shell’s dispatch, and unsubscribes once', () => {
    const { shell, listeners } = fakeShell(async () => null);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const bridge = createShellBridge(shell);
    const off = bridge.listen('export-progress', () => {
      throw new Error('boom');
    });
    expect(() => listeners.get('export-progress')!({})).not.toThrow();
    expect(error).toHaveBeenCalled();
    off();
    off();
    expect(listeners.size).toBe(0);
  });
});

describe('answers of the plugins', () => {
  it.each([
    ['/a.mp4', '/a.mp4'],
    [['/a.mp4', '/b.mp4'], '/a.mp4'],
    ['', null],
    [null, null],
    [[], null],
  ])('dialog %j → %j', (answer, expected) => {
    expect(parseDialogAnswer(answer)).toBe(expected);
  });

  it.each([
    [null, null],
    [{ available: false, version: '1' }, null],
    [{ version: '' }, null],
    [{ version: '0.1.47' }, { version: '0.1.47', notes: null }],
    [
      { version: '0.1.47', notes: 'n' },
      { version: '0.1.47', notes: 'n' },
    ],
  ])('update %j → %j', (answer, expected) => {
    expect(parseUpdateAnswer(answer)).toEqual(expected);
  });
});

describe('outside the shell', () => {
  it('refuses commands with a clear text and answers null through the forgiving form', async () => {
    const bridge = createBrowserBridge();
    expect(bridge.inShell).toBe(false);
    await expect(bridge.invoke('agent_token')).rejects.toThrow(NO_SHELL_ERROR);
    await expect(bridge.openDialog({ directory: false, multiple: false })).rejects.toThrow(NO_SHELL_ERROR);
    await expect(invokeOrNull(bridge, 'get_export_path')).resolves.toBeNull();
  });

  it('opens only mail, telephone and web addresses', async () => {
    const open = vi.fn();
    const bridge = createBrowserBridge({ open } as unknown as Window);
    await bridge.openUrl('https://example.com/x');
    await expect(bridge.openUrl('file:///etc/passwd')).rejects.toThrow();
    await expect(bridge.openUrl('javascript:alert(1)')).rejects.toThrow();
    expect(open).toHaveBeenCalledTimes(1);
  });

  const noop = (): null => null;
  const unlisten = (): (() => void) => () => {};
  it.each<[string, object, string]>([
    ['no global', {}, 'browser'],
    ['an incomplete global', { __MORVANE__: { invoke: noop } }, 'browser'],
    ['the shell’s global', { __MORVANE__: { invoke: async () => noop(), listen: unlisten } }, 'shell'],
  ])('selects by %s', (_name, win, kind) => {
    expect(selectBridge(win as unknown as Window).kind).toBe(kind);
  });
});
