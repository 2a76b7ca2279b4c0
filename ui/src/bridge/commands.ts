import type { CommandArgs, NativeBridge } from './bridge';

/** The forgiving form: null outside the shell or when the command fails (the failure is logged). */
export async function invokeOrNull<T>(bridge: NativeBridge, cmd: string, args?: CommandArgs): Promise<T | null> {
  if (!bridge.inShell) return null;
  try {
    return await bridge.invoke<T>(cmd, args);
  } catch (err) {
    console.warn(`[bridge] ${cmd} failed:`, err);
    return null;
  }
}

/** The program's own commands used by the interface. */
export const COMMANDS = {
  agentToken: 'agent_token',
  readClipboardText: 'read_clipboard_text',
  getLocalVideoInfo: 'get_local_video_info',
  openSupportEmail: 'open_support_email',
  getExportPath: 'get_export_path',
  setExportPath: 'set_export_path',
  clearExportPath: 'clear_export_path',
  openExportFolder: 'open_export_folder',
  getDefaultExportDir: 'get_default_export_dir',
  installUpdate: 'install_update',
} as const;
