import type { FailureSummary, ReportState } from './exportRun';
import { reasonLines } from './format';

export interface FailureSummaryProps {
  summary: FailureSummary;
  reportState: ReportState;
  analyticsAvailable: boolean;
  onDismiss(): void;
  onRetry(): void;
  onEmail(): void;
  onSendReport(): void;
}

export function summaryText(summary: FailureSummary): string {
  const failed = summary.failed.length;
  if (summary.exported > 0) return `${failed} of ${summary.clipCount} clips failed. The others were saved.`;
  return failed === 1 ? 'The clip failed to export.' : 'No clips were exported.';
}

export function FailureSummaryView({
  summary,
  reportState,
  analyticsAvailable,
  onDismiss,
  onRetry,
  onEmail,
  onSendReport,
}: FailureSummaryProps) {
  const failed = summary.failed.length;
  const reportLabel =
    reportState === 'sending' ? 'Sending…' : reportState === 'sent' ? 'Report sent, thank you' : 'Send error report';
  const note =
    reportState === 'failed'
      ? 'Could not send. Check your connection.'
      : summary.local
        ? 'Sends the error and export settings, never the file name.'
        : "Sends this video's link and the error. Nothing else.";
  return (
    <section className="export-summary" role="alert" data-testid="export-summary">
      <div className="export-summary-head">
        <p className="export-summary-text">{summaryText(summary)}</p>
        <button type="button" className="btn-icon" aria-label="Dismiss" title="Dismiss" onClick={onDismiss}>
          ✕
        </button>
      </div>
      <p className="muted export-summary-names">{summary.failed.map((f) => f.name).join(', ')}</p>
      {reasonLines(summary.failed).map((line) => (
        <p key={line} className="export-summary-reason" data-testid="export-failure-reason">
          {line}
        </p>
      ))}
      <div className="export-summary-actions">
        <button type="button" className="btn btn-primary btn-small" onClick={onRetry}>
          {failed === 1 ? 'Retry' : `Retry ${failed} clips`}
        </button>
        <button type="button" className="btn btn-small" onClick={onEmail}>
          Email us
        </button>
      </div>
      {analyticsAvailable && summary.report && (
        <div className="export-report">
          <button
            type="button"
            className="btn btn-small"
            disabled={reportState === 'sending' || reportState === 'sent'}
            onClick={onSendReport}
          >
            {reportLabel}
          </button>
          <p className="muted export-report-note">{note}</p>
        </div>
      )}
    </section>
  );
}
