/** Blocks in the shape of the loaded view while the first answer is awaited. */
export function LoadingPlaceholder() {
  return (
    <div className="loaded-view placeholder" aria-hidden="true">
      <div className="column-main">
        <div className="skeleton skeleton-title" />
        <div className="skeleton skeleton-player" />
        <div className="skeleton skeleton-timeline" />
      </div>
      <div className="column-side">
        <div className="skeleton skeleton-list" />
      </div>
    </div>
  );
}
