// Why the whole video an export was asked to save is not in the export folder, as the finish banner says it.

const REASONS: Record<string, string> = {
  yt_dlp_failed: 'it could not be downloaded',
  yt_dlp_output_missing: 'the download gave no file',
  not_a_video: 'the page’s file holds no video we can save',
  save_failed: 'the export folder refused it',
};

/**
 * The note for an "export-all-done" payload: "" unless a whole video was asked for and not saved (a cancelled
 * save needs no note).
 */
export function fullVideoNote(payload: Record<string, unknown>): string {
  if (payload.full_video_saved !== false) return '';
  const reason = payload.full_video_reason;
  if (reason === 'cancelled') return '';
  const why = typeof reason === 'string' && reason !== '' ? (REASONS[reason] ?? reason) : 'no reason was given';
  return `The full video was not saved: ${why}.`;
}
