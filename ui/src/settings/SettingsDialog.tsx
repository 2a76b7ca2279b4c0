import { useState } from 'react';
import { useAnalytics } from '../analytics/AnalyticsContext';
import { Dialog } from '../components/Dialog';
import type { ClipSort, ExportCodec, Theme } from '../types';
import { useSettings } from './SettingsContext';
import './dialog.css';

function Section<T extends string>({
  title,
  options,
  value,
  onPick,
}: {
  title: string;
  options: [T, string][];
  value: T;
  onPick: (value: T) => void;
}) {
  return (
    <section className="settings-section" aria-label={title}>
      <h3>{title}</h3>
      <div className="settings-options">
        {options.map(([option, label]) => (
          <button
            key={option}
            type="button"
            className="btn settings-option"
            aria-pressed={option === value}
            onClick={() => onPick(option)}
          >
            {label}
          </button>
        ))}
      </div>
    </section>
  );
}

function ConsentSwitch() {
  const analytics = useAnalytics();
  // Read when the dialog opens: the consent prompt may have changed it since the last time.
  const [granted, setGranted] = useState(() => analytics.getConsent() === 'granted');
  return (
    <section className="settings-section">
      <label className="settings-check">
        <input
          type="checkbox"
          checked={granted}
          onChange={(e) => {
            setGranted(e.target.checked);
            analytics.setConsent(e.target.checked ? 'granted' : 'denied');
          }}
        />
        <span>Share usage data</span>
      </label>
      <p className="muted">The links you load, timings, exports and errors. Never your videos or file names.</p>
    </section>
  );
}

export interface SettingsDialogProps {
  /** The clip list's order, which the clips keep. */
  clipSort: ClipSort;
  onClipSort(sort: ClipSort): void;
}

export function SettingsDialog({ clipSort, onClipSort }: SettingsDialogProps) {
  const settings = useSettings();
  const analytics = useAnalytics();
  if (!settings.settingsOpen) return null;
  return (
    <Dialog
      labelledBy="settings-title"
      onClose={settings.closeSettings}
      closeOnBackdrop
      blurred
      backdropTestId="settings-backdrop"
    >
      <div className="dialog-head">
        <h2 id="settings-title">Settings</h2>
        <button type="button" className="btn-icon" aria-label="Close" onClick={settings.closeSettings}>
          ✕
        </button>
      </div>
      <Section<Theme>
        title="Appearance"
        value={settings.theme}
        onPick={settings.setTheme}
        options={[
          ['light', 'Light'],
          ['dark', 'Dark'],
          ['system', 'Same as system'],
        ]}
      />
      <Section<ClipSort>
        title="Sort clips by"
        value={clipSort}
        onPick={onClipSort}
        options={[
          ['timeline', 'Position on timeline'],
          ['created', 'When created'],
        ]}
      />
      <Section<ExportCodec>
        title="Default export format"
        value={settings.defaultExportFormat}
        onPick={settings.setDefaultExportFormat}
        options={[
          ['universal', 'MP4 · H.264'],
          ['hevc', 'MP4 · HEVC'],
          ['prores', 'MOV · ProRes 422'],
        ]}
      />
      {analytics.available && <ConsentSwitch />}
    </Dialog>
  );
}
