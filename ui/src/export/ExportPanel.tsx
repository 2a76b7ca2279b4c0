import { useState } from 'react';
import { useAnalytics } from '../analytics/AnalyticsContext';
import { useBridge } from '../bridge/BridgeContext';
import { KEY_WORDS } from '../lib/platform';
import { useSupportMail } from '../lib/useSupportMail';
import { useSource } from '../source/SourceContext';
import type { AudioFormat, Clip, ExportCodec } from '../types';
import { useExportRun } from './exportRun';
import { useExportSettings } from './exportSettings';
import { FailureSummaryView } from './FailureSummaryView';
import { shortFolder, shownFolder, sizeText } from './format';
import { ProgressCard } from './ProgressCard';
import type { ExportKind } from './requestBody';
import './export.css';

export const RESOLUTIONS = [4320, 2160, 1440, 1080, 720, 480, 360];

const AUDIO_LINES: Record<AudioFormat, string> = {
  mp3: 'MP3, 320 kbps: small files for sharing, voice and podcast cuts.',
  wav: 'WAV, 48 kHz / 24-bit: lossless, best for sound effects going into an editor.',
};

export const FORMATS: { value: ExportCodec; label: string; line: string }[] = [
  { value: 'universal', label: 'MP4 · H.264', line: 'Plays everywhere. The safe choice for posting and sharing.' },
  {
    value: 'hevc',
    label: 'MP4 · HEVC (H.265)',
    line: 'About half the file size of H.264 at the same quality. Plays on Macs, iPhones and in Premiere; some older Windows PCs need an extra codec.',
  },
  {
    value: 'prores',
    label: 'MOV · ProRes 422',
    line: 'For editing: scrubs smoothly in Premiere, Resolve and Final Cut. Very large files, about 3 GB per minute at 4K.',
  },
];

const FULL_VIDEO_NOTE = `Saved in the best quality there is. If ${KEY_WORDS.thisComputer} can't play that format${KEY_WORDS.playbackLimit}, Morvane converts it to H.264 afterwards, which adds time.`;
const BIG_DOWNLOAD_WARNING = `This is a big download. Depending on your connection and ${KEY_WORDS.yourComputer} it can take a long time. If you only need parts of the video, mark them as clips and export just those.`;

export interface ExportPanelProps {
  /** The clips in display order. */
  clips: Clip[];
  selectedIds: readonly string[];
  onClose(): void;
}

function Choice<T extends string>({
  label,
  options,
  value,
  onChange,
}: {
  label: string;
  options: { value: T; label: string }[];
  value: T;
  onChange: (value: T) => void;
}) {
  return (
    <div className="export-field">
      <div className="export-label" id={`choice-${label}`}>
        {label}
      </div>
      <div className="segmented" role="radiogroup" aria-labelledby={`choice-${label}`}>
        {options.map((o) => (
          <button
            key={o.value}
            type="button"
            role="radio"
            aria-checked={o.value === value}
            className={`segment${o.value === value ? ' active' : ''}`}
            onClick={() => onChange(o.value)}
          >
            {o.label}
          </button>
        ))}
      </div>
    </div>
  );
}

export function ExportPanel({ clips, selectedIds, onClose }: ExportPanelProps) {
  const exp = useExportRun();
  const choice = useExportSettings();
  const source = useSource();
  const bridge = useBridge();
  const analytics = useAnalytics();
  const { mail } = useSupportMail();
  const [kind, setKind] = useState<ExportKind>('video');
  const [audioFormat, setAudioFormat] = useState<AudioFormat>('mp3');

  const record = source.record;
  const local = source.localFilePath !== null;
  const fromPage = record !== null && !local;
  const trueMax = fromPage ? (record.capabilities?.trueMaxHeight ?? 0) : 0;
  const fullBytes = fromPage ? (record.capabilities?.fullVideoBytes ?? 0) : 0;
  const video = kind === 'video';
  const format = FORMATS.find((f) => f.value === choice.codec) ?? FORMATS[0];
  const folder = shownFolder(choice.exportFolder, choice.defaultFolder);
  const shortened = shortFolder(folder);
  const selected = clips.filter((c) => selectedIds.includes(c.id));
  const running = exp.run.running;
  const options = { kind, audioFormat };

  return (
    <aside className="export-panel" aria-label="Export">
      <div className="export-head">
        <h2>Export</h2>
        <button type="button" className="btn-icon" aria-label="Close export panel" onClick={onClose}>
          ✕
        </button>
      </div>

      {trueMax > 0 && <p className="muted">This video is available up to {trueMax}p.</p>}

      <Choice
        label="Export as"
        value={kind}
        onChange={setKind}
        options={[
          { value: 'video', label: 'Video' },
          { value: 'audio', label: 'Audio only' },
        ]}
      />

      {!video && (
        <>
          <Choice
            label="Audio format"
            value={audioFormat}
            onChange={setAudioFormat}
            options={[
              { value: 'mp3', label: 'MP3' },
              { value: 'wav', label: 'WAV' },
            ]}
          />
          <p className="muted export-line">{AUDIO_LINES[audioFormat]}</p>
        </>
      )}

      {video && trueMax > 0 && (
        <label className="export-field">
          <span className="export-label">Resolution</span>
          <select
            className="export-select"
            value={choice.maxHeight === null ? '' : String(choice.maxHeight)}
            onChange={(e) => choice.setMaxHeight(e.target.value === '' ? null : Number(e.target.value))}
          >
            <option value="">Best available ({trueMax}p)</option>
            {RESOLUTIONS.filter((h) => h <= trueMax).map((h) => (
              <option key={h} value={String(h)}>
                {h}p
              </option>
            ))}
          </select>
        </label>
      )}

      {video && (
        <>
          <label className="export-field">
            <span className="export-label">Format</span>
            <select
              className="export-select"
              value={choice.codec}
              onChange={(e) => choice.setCodec(e.target.value as ExportCodec)}
            >
              {FORMATS.map((f) => (
                <option key={f.value} value={f.value}>
                  {f.label}
                </option>
              ))}
            </select>
          </label>
          <p className="muted export-line">{format.line}</p>
        </>
      )}

      {video && fromPage && (
        <div className="export-field">
          <label className="export-check">
            <input type="checkbox" checked={choice.keepFull} onChange={(e) => choice.setKeepFull(e.target.checked)} />
            <span>Also save the full video</span>
            {fullBytes > 0 && <span className="muted"> about {sizeText(fullBytes)}</span>}
          </label>
          {choice.keepFull && <p className="muted export-line">{FULL_VIDEO_NOTE}</p>}
          {choice.keepFull && fullBytes > 1_000_000_000 && (
            <p className="export-warning" role="note">
              {BIG_DOWNLOAD_WARNING}
            </p>
          )}
        </div>
      )}

      {running && exp.run.states.length > 0 && <ProgressCard run={exp.run} onCancel={exp.cancel} />}

      <div className="export-field">
        <div className="export-label">Export folder</div>
        <div className="export-folder-row">
          <span className="export-folder" title={folder} data-testid="export-folder">
            {shortened}
          </span>
          {bridge.inShell && (
            <button type="button" className="btn btn-small" onClick={() => void choice.chooseFolder()}>
              Change
            </button>
          )}
        </div>
      </div>

      {!running && exp.summary && (
        <FailureSummaryView
          summary={exp.summary}
          reportState={exp.reportState}
          analyticsAvailable={analytics.available}
          onDismiss={exp.dismissSummary}
          onRetry={() =>
            void exp.startRun(
              exp.summary!.failed.map((f) => f.clip),
              options,
            )
          }
          onEmail={() => void mail('Some clips failed to export', exp.summary!.context)}
          onSendReport={() => void exp.sendReport()}
        />
      )}

      {!running && (
        <div className="export-actions">
          {selected.length > 0 && (
            <button type="button" className="btn" onClick={() => void exp.startRun(selected, options)}>
              Export selected ({selected.length})
            </button>
          )}
          <button
            type="button"
            className="btn btn-primary"
            disabled={clips.length === 0}
            onClick={() => void exp.startRun(clips, options)}
          >
            {clips.length === 1 ? 'Export 1 clip' : `Export ${clips.length} clips`}
          </button>
        </div>
      )}
    </aside>
  );
}
