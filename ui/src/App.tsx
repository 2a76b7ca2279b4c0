import { ConsentPrompt } from './analytics/ConsentPrompt';
import { EmptyState } from './components/source/EmptyState';
import { LoadErrorPanel } from './components/source/LoadErrorPanel';
import { LoadingPlaceholder } from './components/source/LoadingPlaceholder';
import { SourceBar } from './components/source/SourceBar';
import { Frame } from './components/layout/Frame';
import { LoadedView } from './components/layout/LoadedView';
import { SidebarRail } from './components/layout/SidebarRail';
import { useSource } from './source/SourceContext';

/** The page: the frame with the source bar on top and, below it, the empty state, the placeholder or the source. */
export function App() {
  const { record, loading } = useSource();
  const content = record ? <LoadedView record={record} /> : loading ? <LoadingPlaceholder /> : <EmptyState />;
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
      bottomLeft={<ConsentPrompt />}
    />
  );
}
