import { useNotices } from './notices';
import './export.css';

/** The banner at the bottom centre after an export, and the per-clip toasts at the top right. */
export function FinishBanner() {
  const { banner, dismissBanner, openFolder } = useNotices();
  if (!banner) return null;
  return (
    <div className="export-banner" role="status" data-testid="export-banner">
      <span>
        {banner.count}
        {banner.count === 1 ? ' clip' : ' clips'} exported
      </span>
      {banner.note && (
        <span className="export-banner-note" data-testid="export-banner-note">
          {banner.note}
        </span>
      )}
      <button
        type="button"
        className="btn btn-small btn-primary"
        onClick={() => {
          void openFolder(banner.folder);
          dismissBanner();
        }}
      >
        Open folder
      </button>
      <button type="button" className="btn-icon" aria-label="Dismiss" onClick={dismissBanner}>
        ✕
      </button>
    </div>
  );
}

export function ClipToasts() {
  const { toasts, dismissToast, openFolder } = useNotices();
  return (
    <>
      {toasts.map((toast) => (
        <div key={toast.id} className="clip-toast" role="status" data-testid="clip-toast">
          <span className="clip-toast-name" title={toast.name}>
            {toast.name}
          </span>
          <button
            type="button"
            className="btn btn-small"
            onClick={() => {
              void openFolder(toast.folder);
              dismissToast(toast.id);
            }}
          >
            Open
          </button>
          <button type="button" className="btn-icon" aria-label="Dismiss" onClick={() => dismissToast(toast.id)}>
            ✕
          </button>
        </div>
      ))}
    </>
  );
}
