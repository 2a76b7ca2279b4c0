import { useEffect, useRef, useState } from 'react';
import { useBridge } from '../bridge/BridgeContext';
import { Dialog } from '../components/Dialog';
import { PRODUCT_NAME } from '../config';
import { whatsNewFor } from './whatsNew';
import './dialog.css';

/** Asks the shell for the version once per start and shows that version's notes when the rule says so. */
export function WhatsNewDialog() {
  const bridge = useBridge();
  const [shown, setShown] = useState<{ version: string; notes: readonly string[] } | null>(null);
  const decided = useRef(false);
  const button = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!bridge.inShell || decided.current) return;
    decided.current = true;
    bridge.appVersion().then(
      (version) => {
        const notes = whatsNewFor(version);
        if (notes) setShown({ version, notes });
      },
      () => {},
    );
  }, [bridge]);

  if (!shown) return null;
  return (
    <Dialog labelledBy="whats-new-title" onClose={() => setShown(null)} initialFocus={button}>
      <h2 id="whats-new-title">What&apos;s new in {shown.version}</h2>
      <ul className="whats-new-list">
        {shown.notes.map((note) => (
          <li key={note}>{note}</li>
        ))}
      </ul>
      <p className="muted">Thanks for clipping with {PRODUCT_NAME}.</p>
      <div className="dialog-actions">
        <button ref={button} type="button" className="btn btn-primary" onClick={() => setShown(null)}>
          Got it
        </button>
      </div>
    </Dialog>
  );
}
