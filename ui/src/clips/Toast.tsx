import { useClips } from './ClipsContext';

/** The editor's toast, for the bottom centre of the window. */
export function EditorToast() {
  const { toast } = useClips();
  if (!toast) return null;
  return (
    <div className="toast" role="status" data-testid="toast">
      {toast.text}
    </div>
  );
}
