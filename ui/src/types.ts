// The interface's shared data types. Timeline, export and settings code builds on these.

/** What an export can reach for a source. */
export interface Capabilities {
  fastMaxHeight: number;
  trueMaxHeight: number;
  trueMaxRequiresReencode: boolean;
  fullVideoBytes: number;
}

/** A loaded source: a resolved page address or a local file. */
export interface VideoRecord {
  id: string;
  title: string;
  /** Seconds. */
  duration: number;
  thumbnail: string | null;
  previewUrl: string;
  requiresLocalPreview: boolean;
  localUpgradeHeight: number;
  dashAvailable: boolean;
  capabilities: Capabilities | null;
  /** The agent's answer as received (for a local file, the page's own equivalent). */
  raw: Record<string, unknown>;
}

/** Service names of describeLink, plus "local" for a file. */
export type SourceService = 'youtube' | 'twitch' | 'x' | 'instagram' | 'tiktok' | 'vimeo' | 'kick' | 'other' | 'local';

/** The current load: context of the preview usage events. */
export interface LoadRecord {
  source: SourceService;
  url: string | null;
  /** performance.now() at the start of the load. */
  startedAt: number;
  ready: boolean;
  /** The id of the record the load put on show; null while it has none yet. */
  recordId: string | null;
}

/** A marked range of the source. */
export interface Clip {
  id: string;
  /** Seconds. */
  start: number;
  end: number;
  name: string;
}

export type EditTarget = { clipId: string; field: 'in' | 'out' } | null;

export interface UndoSnapshot {
  clips: Clip[];
  inMark: number | null;
  outMark: number | null;
}

export interface UndoHistory {
  /** Oldest first, at most 20. */
  past: UndoSnapshot[];
  /** Next first. */
  future: UndoSnapshot[];
}

export type ClipExportStatus =
  'waiting' | 'running' | 'encoding' | 'finishing' | 'done' | 'failed' | 'cancelling' | 'cancelled';

export interface ClipExportState {
  state: ClipExportStatus;
  /** 0 to 100. */
  percent: number;
}

export type ExportCodec = 'universal' | 'hevc' | 'prores';
export type AudioFormat = 'mp3' | 'wav';

/** Body of POST /download-all, members in this order. */
export interface ExportRequest {
  client_export_id: string;
  source_title: string | null;
  url: string;
  local_path?: string;
  clips: Clip[];
  mode: 'speed';
  fast_max_height: number | null;
  keep_full: boolean;
  preview_url: null;
  video_id: string;
  export_path: string | null;
  codec: ExportCodec | AudioFormat;
}

/** Result of an agent call. */
export type CallResult<T> =
  | { ok: true; data: T }
  // withoutToken: inside the shell the request went without the token because its lookup failed.
  | { ok: false; error: string; details?: string; withoutToken?: boolean };

export type Theme = 'light' | 'dark' | 'system';
export type ClipSort = 'timeline' | 'created';
