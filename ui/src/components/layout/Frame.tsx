import type { ReactNode } from 'react';

export interface FrameSlots {
  /** Fixed at the left edge, full height. */
  sidebar?: ReactNode;
  /** The source bar and the load error, above the content. */
  top?: ReactNode;
  content: ReactNode;
  /** Floating areas. */
  topRight?: ReactNode;
  bottomCenter?: ReactNode;
  bottomRight?: ReactNode;
  bottomLeft?: ReactNode;
  /** Dialogs over a dimmed backdrop. */
  dialogs?: ReactNode;
}

/** The page frame: sidebar, main area, and the floating corners that toasts, notices and prompts use. */
export function Frame({ sidebar, top, content, topRight, bottomCenter, bottomRight, bottomLeft, dialogs }: FrameSlots) {
  return (
    <div className="frame">
      {sidebar}
      <main className="main-area">
        {top}
        <div className="content">{content}</div>
      </main>
      <div className="float float-top-right">{topRight}</div>
      <div className="float float-bottom-center">{bottomCenter}</div>
      <div className="float float-bottom-right">{bottomRight}</div>
      <div className="float float-bottom-left">{bottomLeft}</div>
      {dialogs}
    </div>
  );
}
