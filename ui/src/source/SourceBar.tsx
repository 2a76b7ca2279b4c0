import type { ClipboardEvent, KeyboardEvent } from 'react';
import { extractPastedLink } from './links';
import { useSource } from './SourceContext';

export function SourceBar() {
  const source = useSource();
  const { loading, urlText, progress, inShell, bindUrlInput } = source;

  const onPaste = (event: ClipboardEvent<HTMLInputElement>) => {
    const field = event.currentTarget;
    const text = event.clipboardData.getData('text');
    const wholeSelected =
      field.value.length > 0 && field.selectionStart === 0 && field.selectionEnd === field.value.length;
    if ((field.value.trim() === '' || wholeSelected) && !loading && extractPastedLink(text)) {
      event.preventDefault();
      source.handlePastedText(text);
    }
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    if (!loading) void source.loadAddress(urlText, 'typed');
  };

  return (
    <header className="source-bar">
      <div className="source-row">
        <label htmlFor="source-url" className="source-label">
          URL
        </label>
        <input
          id="source-url"
          ref={bindUrlInput}
          className="source-input"
          type="text"
          spellCheck={false}
          autoComplete="off"
          placeholder="Paste a YouTube, Twitch, Instagram, X or TikTok link"
          value={urlText}
          onChange={(e) => source.setUrlText(e.target.value)}
          onPaste={onPaste}
          onKeyDown={onKeyDown}
        />
        <button
          type="button"
          className="btn btn-primary"
          disabled={loading}
          onClick={() => void source.loadAddress(urlText, 'typed')}
        >
          {loading ? 'Loading…' : 'Load'}
        </button>
        {inShell && (
          <button type="button" className="btn" disabled={loading} onClick={() => void source.loadLocalFile()}>
            Load local file
          </button>
        )}
      </div>
      {loading && (
        <div className="source-progress" aria-live="polite">
          <div
            className="progress-track"
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.round(progress)}
          >
            <div className="progress-fill" style={{ width: `${progress}%` }} />
          </div>
          <span className="muted">Resolving video…</span>
        </div>
      )}
    </header>
  );
}
