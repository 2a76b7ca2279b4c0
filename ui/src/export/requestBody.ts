// The body of POST /download-all. Members are written in a fixed order; readers do not depend on it, but the
// request then reads the same in logs and captures every time.

import type { AudioFormat, Clip, ExportCodec, ExportRequest, VideoRecord } from '../types';

export type ExportKind = 'video' | 'audio';

export interface RequestInputs {
  id: string;
  record: Pick<VideoRecord, 'id' | 'title'>;
  /** The local file, or null for a page address. */
  localPath: string | null;
  /** The page address (ignored for a local file). */
  sourceAddress: string;
  clips: Clip[];
  kind: ExportKind;
  audioFormat: AudioFormat;
  codec: ExportCodec;
  /** Lines, or null for the best available. */
  maxHeight: number | null;
  keepFull: boolean;
  exportFolder: string | null;
}

const QUOTES = new Set(['"', "'"]);

/**
 * The export folder as the agent should get it: null when nothing usable is left. A path pasted with the quotes a
 * file manager or terminal adds around it ("/home/me/My Clips") is meant without them.
 */
export function exportPathValue(folder: string | null | undefined): string | null {
  if (!folder) return null;
  let text = folder.trim();
  if (text.length >= 2 && QUOTES.has(text[0]) && text[text.length - 1] === text[0]) {
    text = text.slice(1, -1).trim();
  }
  return text === '' ? null : text;
}

/** The request's codec member: the audio format for audio, else the video format. */
export function requestCodec(
  kind: ExportKind,
  audioFormat: AudioFormat,
  codec: ExportCodec,
): ExportCodec | AudioFormat {
  return kind === 'audio' ? audioFormat : codec;
}

export function buildExportRequest(inputs: RequestInputs): ExportRequest {
  const local = inputs.localPath !== null;
  const head = {
    client_export_id: inputs.id,
    source_title: inputs.record.title ? String(inputs.record.title) : null,
    url: local ? '' : inputs.sourceAddress,
  };
  return {
    ...head,
    ...(local ? { local_path: inputs.localPath! } : {}),
    clips: inputs.clips.map(({ id, start, end, name }) => ({ id, start, end, name })),
    mode: 'speed',
    fast_max_height: local ? null : inputs.maxHeight,
    keep_full: !local && inputs.kind === 'video' && inputs.keepFull,
    preview_url: null,
    video_id: inputs.record.id,
    export_path: exportPathValue(inputs.exportFolder),
    codec: requestCodec(inputs.kind, inputs.audioFormat, inputs.codec),
  };
}
