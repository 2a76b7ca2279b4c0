import type { ReactNode } from 'react';

export interface FrameSlots {
  /** Fixed at the left edge, full height. */
  sidebar?: ReactNode;
  /** The source bar and the load error, above the content. */
  top?: ReactNode;
  content: ReactNode;
  /** Notices at the top right of the main area, floating below the source bar: they take no room, so nothing
   * under the pointer moves when one comes or goes. */
  topRight?: ReactNode;
  /** Floating areas. */
  bottomCenter?: ReactNode;
  bottomRight?: ReactNode;
  bottomLeft?: ReactNode;
  /** Dialogs over a dimmed backdrop. */
  dialogs?: ReactNode;
}

/** The page frame: sidebar, main area with its notices, and the floating corners that toasts and prompts use. */
export function Frame({ sidebar, top, content, topRight, bottomCenter, bottomRight, bottomLeft, dialogs }: FrameSlots) {
  return (
    <div className="frame">
      {sidebar}
      <main className="main-area">
        {top}
        <div className="notices-anchor">
          <div className="notices">{topRight}</div>
        </div>
        <div className="content">{content}</div>
      </main>
      <div className="float float-bottom-center">{bottomCenter}</div>
      <div className="float float-bottom-right">{bottomRight}</div>
      <div className="float float-bottom-left">{bottomLeft}</div>
      {dialogs}
    </div>
  );
}
