import './clips.css';
import { ClipList } from './ClipList';
import { useClips } from './ClipsContext';

/** The clip list wired to the editor. */
export function ClipsColumn() {
  const c = useClips();
  return (
    <ClipList
      clips={c.displayClips}
      selection={c.selection}
      pendingNames={c.pendingNames}
      editTarget={c.editTarget}
      canUndo={c.canUndo}
      canRedo={c.canRedo}
      onUndo={c.undo}
      onRedo={c.redo}
      onToggleSelect={c.toggleSelect}
      onPlayClip={c.playClip}
      onNameChange={c.changeName}
      onCommitName={c.commitName}
      onEditIn={(id) => c.startEdit({ clipId: id, field: 'in' })}
      onEditOut={(id) => c.startEdit({ clipId: id, field: 'out' })}
      onDeleteSelected={c.deleteSelected}
      onOpenExport={c.exportOpen ? undefined : c.openExport}
    />
  );
}
