import { ConsentPrompt } from './analytics/ConsentPrompt';
import { ClipsColumn } from './clips/ClipsColumn';
import { EditorToast } from './clips/Toast';
import { EmptyState } from './components/source/EmptyState';
import { LoadErrorPanel } from './components/source/LoadErrorPanel';
import { LoadingPlaceholder } from './components/source/LoadingPlaceholder';
import { SourceBar } from './components/source/SourceBar';
import { Frame } from './components/layout/Frame';
import { LoadedView } from './components/layout/LoadedView';
import { SidebarRail } from './components/layout/SidebarRail';
import { PlayerArea } from './player/PlayerArea';
import { useSource } from './source/SourceContext';
import { TimelineSection } from './timeline/TimelineSection';

/** The page: the frame with the source bar on top and, below it, the empty state, the placeholder or the source. */
export function App() {
  const { record, loading } = useSource();
  const content = record ? (
    <LoadedView
      record={record}
      player={<PlayerArea record={record} />}
      timeline={<TimelineSection duration={record.duration} />}
      clipList={<ClipsColumn />}
    />
  ) : loading ? (
    <LoadingPlaceholder />
  ) : (
    <EmptyState />
  );
  return (
    <Frame
      sidebar={<SidebarRail />}
      top={
        <>
          <SourceBar />
          <LoadErrorPanel />
        </>
      }
      content={content}
      bottomCenter={<EditorToast />}
      bottomLeft={<ConsentPrompt />}
    />
  );
}
