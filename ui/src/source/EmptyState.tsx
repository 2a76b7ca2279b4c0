import { KEY_WORDS } from '../lib/platform';
import { useSource } from './SourceContext';

const SOURCES = ['YouTube', 'Twitch', 'Instagram', 'X', 'TikTok', 'Video files'];
const KEYS: [string, string][] = [
  [KEY_WORDS.paste, 'paste and load'],
  ['I', 'mark in'],
  ['O', 'mark out'],
  ['E', 'export'],
];

export function EmptyState() {
  const source = useSource();
  return (
    <section className="empty-state">
      <h2>Paste a link or load a video file</h2>
      <p className="muted">Clip any part of it and export just that part.</p>
      <ul className="source-chips" aria-label="Supported sources">
        {SOURCES.map((name) => (
          <li key={name}>{name}</li>
        ))}
      </ul>
      <div className="empty-actions">
        <button type="button" className="btn btn-primary" onClick={() => void source.pasteFromClipboard()}>
          Paste a link
        </button>
        {source.inShell && (
          <button type="button" className="btn" onClick={() => void source.loadLocalFile()}>
            Load local file
          </button>
        )}
      </div>
      {source.hint && (
        <p className="empty-hint" role="note">
          {source.hint}
        </p>
      )}
      <ul className="key-hints">
        {KEYS.map(([key, label]) => (
          <li key={key}>
            <kbd>{key}</kbd> {label}
          </li>
        ))}
      </ul>
    </section>
  );
}
