import { ConsentPrompt } from './analytics/ConsentPrompt';
import { ClipsColumn } from './clips/ClipsColumn';
import { useClips } from './clips/ClipsContext';
import { EditorToast } from './clips/Toast';
import { EmptyState } from './source/EmptyState';
import { LoadErrorPanel } from './source/LoadErrorPanel';
import { LoadingPlaceholder } from './source/LoadingPlaceholder';
import { SourceBar } from './source/SourceBar';
import { Frame } from './components/layout/Frame';
import { LoadedView } from './components/layout/LoadedView';
import { PlayerArea } from './player/PlayerArea';
import { ExportColumn } from './export/ExportColumn';
import { ClipToasts, FinishBanner } from './export/FinishBanner';
import { PageRecovery, RecoveredNotice } from './session/PageRecovery';
import { SettingsDialog } from './settings/SettingsDialog';
import { Sidebar } from './sidebar/Sidebar';
import { useSource } from './source/SourceContext';
import { TimelineSection } from './timeline/TimelineSection';
import { UpdateToast } from './updates/UpdateToast';
import { WhatsNewDialog } from './whatsnew/WhatsNewDialog';

/** The page: the frame with the source bar on top and, below it, the empty state, the placeholder or the source. */
export function App() {
  const { record, loading } = useSource();
  const { exportOpen, clipSort, setClipSort } = useClips();
  const content = record ? (
    <LoadedView
      record={record}
      player={<PlayerArea record={record} />}
      timeline={<TimelineSection duration={record.duration} />}
      clipList={<ClipsColumn />}
      exportPanel={exportOpen ? <ExportColumn /> : undefined}
      notices={
        <>
          <RecoveredNotice />
          <FinishBanner />
          <ClipToasts />
        </>
      }
    />
  ) : loading ? (
    <LoadingPlaceholder />
  ) : (
    <EmptyState />
  );
  return (
    <Frame
      sidebar={<Sidebar />}
      top={
        <>
          <SourceBar />
          <LoadErrorPanel />
        </>
      }
      content={content}
      topRight={record ? undefined : <ClipToasts />}
      bottomCenter={
        <>
          <EditorToast />
          {/* With a source, the banner floats with the clip notices over the player, clear of the clip list. */}
          {!record && (
            <>
              <RecoveredNotice />
              <FinishBanner />
            </>
          )}
          <PageRecovery />
        </>
      }
      bottomRight={<UpdateToast />}
      bottomLeft={<ConsentPrompt />}
      dialogs={
        <>
          <SettingsDialog clipSort={clipSort} onClipSort={setClipSort} />
          <WhatsNewDialog />
        </>
      }
    />
  );
}
