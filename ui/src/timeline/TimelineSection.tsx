import './timeline.css';
import { useClips } from '../clips/ClipsContext';
import { ClipTimeline } from './ClipTimeline';
import { MarkControls } from './MarkControls';

/** The timeline and the mark controls of the loaded source, wired to the editor. */
export function TimelineSection({ duration }: { duration: number }) {
  const c = useClips();
  return (
    <div className="timeline-section">
      <ClipTimeline
        duration={duration}
        clips={c.clips}
        inMark={c.inMark}
        outMark={c.outMark}
        selection={c.selection}
        currentTime={c.currentTime}
        onSeek={c.seek}
        onSelectClip={c.selectClip}
      />
      <MarkControls
        inMark={c.inMark}
        outMark={c.outMark}
        editTarget={c.editTarget}
        currentTime={c.currentTime}
        duration={duration}
        onMark={c.markButton}
        onApply={c.applyEdit}
        onCancel={c.cancelEdit}
      />
    </div>
  );
}
