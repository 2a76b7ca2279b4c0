import { useEffect, useState } from 'react';
import { useBridge } from '../bridge/BridgeContext';
import { useAnalytics } from './AnalyticsContext';

/** The one-time question, asked only after the first successful export and only while no answer is stored. */
export function ConsentPrompt() {
  const analytics = useAnalytics();
  const bridge = useBridge();
  const due = () => analytics.getConsent() === null && analytics.consentAskDue();
  const [shown, setShown] = useState(due);

  useEffect(
    () => analytics.onConsentChange(() => setShown(analytics.getConsent() === null && analytics.consentAskDue())),
    [analytics],
  );

  if (!bridge.inShell || !analytics.available || !shown) return null;
  return (
    <section className="consent-prompt" role="dialog" aria-labelledby="consent-title">
      <h2 id="consent-title">Help me make Morvane better</h2>
      <p>
        Share what happens in the app: the links you load, how long they take, your exports and any errors. Never your
        videos or file names. You can change this in Settings.
      </p>
      <div className="consent-actions">
        <button type="button" className="btn" onClick={() => analytics.setConsent('denied')}>
          No thanks
        </button>
        <button type="button" className="btn btn-primary" onClick={() => analytics.setConsent('granted')}>
          Share
        </button>
      </div>
    </section>
  );
}
