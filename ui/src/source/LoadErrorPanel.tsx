import { KEY_WORDS } from '../lib/platform';
import { useSupportMail } from '../lib/useSupportMail';
import { useSource } from './SourceContext';

export function LoadErrorPanel() {
  const { loadError, urlText } = useSource();
  const { mail } = useSupportMail();
  if (!loadError) return null;
  const link = urlText.trim() || '(none)';
  return (
    <section className="load-error" role="alert">
      <h2>Can’t load this video</h2>
      <p className="load-error-message">{loadError}</p>
      <p className="muted">
        Workaround: record your screen with OBS or {KEY_WORDS.screenRecorder}, then use Load local file.
      </p>
      <p className="load-error-help">
        Think this should work?{' '}
        <button
          type="button"
          className="btn btn-link"
          onClick={() => void mail("A video won't load", `Link: ${link}\nError shown: ${loadError}`)}
        >
          Email us
        </button>
      </p>
    </section>
  );
}
