import { clockText } from '../../lib/clock';
import type { VideoRecord } from '../../types';

export function TitleLine({ record }: { record: VideoRecord }) {
  const height = record.capabilities?.trueMaxHeight ?? 0;
  return (
    <div className="title-line">
      <h2 className="title-text" title={record.title} data-testid="record-title">
        {record.title}
      </h2>
      <span className="title-meta" data-testid="record-meta">
        {height > 0 ? `${height}p · ` : ''}
        {clockText(record.duration)}
      </span>
    </div>
  );
}
