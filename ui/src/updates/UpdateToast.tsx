import { useBridge } from '../bridge/BridgeContext';
import { errorText } from '../bridge/bridge';
import { DOWNLOAD_PAGE_URL } from '../config';
import { useUpdates } from './UpdateContext';
import { progressPercent } from './updater';
import './updates.css';

/** What the user reads when the desktop cannot open the download page: the reason and the address. */
export function pageNotOpenedText(reason: unknown, address: string): string {
  const text = reason === undefined || reason === null ? '' : errorText(reason).trim();
  const why = text ? ` (${text})` : '';
  return `Morvane couldn't open your web browser${why}.\n\nYou can download the update from:\n${address}`;
}

export function UpdateToast() {
  const bridge = useBridge();
  const { status, info, visible, progress, install, hide } = useUpdates();
  if (!visible || !info?.version || !['available', 'downloading', 'error'].includes(status)) return null;
  const downloading = status === 'downloading';
  const title = downloading
    ? progress?.phase === 'installing'
      ? 'Installing update…'
      : 'Downloading update…'
    : status === 'error'
      ? "Update didn't finish"
      : 'Update available';
  const text =
    status === 'error'
      ? `The download kept failing. You can install version ${info.version} from the website instead.`
      : downloading && progress?.phase === 'retrying'
        ? 'The download stalled, retrying…'
        : `Version ${info.version} is ready to install.`;
  const percent = progressPercent(progress);
  return (
    <section className="update-toast" role="status" aria-label="Update" data-testid="update-toast">
      <div className="update-head">
        <h3>{title}</h3>
        <button type="button" className="btn-icon" aria-label="Dismiss update notification" onClick={hide}>
          ✕
        </button>
      </div>
      <p className="update-text">{text}</p>
      {downloading && (
        <div className="update-progress">
          <div className="update-bar">
            <div
              className={`update-bar-fill${percent ? '' : ' indeterminate'}`}
              style={percent ? { width: `${percent.width}%` } : undefined}
              data-testid="update-bar"
            />
          </div>
          {percent && <span className="update-percent">{percent.text}</span>}
        </div>
      )}
      <div className="update-actions">
        <button type="button" className="btn btn-small" disabled={downloading} onClick={hide}>
          Later
        </button>
        {status === 'error' ? (
          <>
            <button type="button" className="btn btn-small" onClick={() => void install()}>
              Try again
            </button>
            <button
              type="button"
              className="btn btn-small btn-primary"
              onClick={() =>
                void bridge.openUrl(DOWNLOAD_PAGE_URL).catch((err: unknown) => {
                  console.warn('Open download page failed:', err);
                  window.alert(pageNotOpenedText(err, DOWNLOAD_PAGE_URL));
                })
              }
            >
              Download from website
            </button>
          </>
        ) : (
          <button
            type="button"
            className="btn btn-small btn-primary"
            disabled={downloading}
            onClick={() => void install()}
          >
            {downloading ? 'Downloading…' : 'Download & restart'}
          </button>
        )}
      </div>
      {info.notes && <div className="update-notes">{info.notes}</div>}
    </section>
  );
}
