import { useClips } from '../clips/ClipsContext';
import { ExportPanel } from './ExportPanel';

/** The export panel fed by the clip list: its clips in display order and its selection. */
export function ExportColumn() {
  const clips = useClips();
  return <ExportPanel clips={clips.displayClips} selectedIds={clips.selection} onClose={clips.closeExport} />;
}
