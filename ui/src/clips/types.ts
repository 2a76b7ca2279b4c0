// The clip types every clip consumer (timeline, list, export panel, settings) imports from one place.

export type {
  Clip,
  ClipExportState,
  ClipExportStatus,
  ClipSort,
  EditTarget,
  UndoHistory,
  UndoSnapshot,
} from '../types';
