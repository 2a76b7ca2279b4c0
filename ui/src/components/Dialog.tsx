// A modal dialog over a dimmed backdrop. While it is open it holds the keyboard: the focus moves into it and
// stays there, Escape closes it, and the focus goes back to the control that opened it.

import { useEffect, useLayoutEffect, useRef, type ReactNode, type RefObject } from 'react';
import './dialog.css';

const FOCUSABLE =
  'button:not(:disabled), [href], input:not(:disabled), select:not(:disabled), [tabindex]:not([tabindex="-1"])';

export interface DialogProps {
  labelledBy: string;
  onClose(): void;
  /** Where the focus goes first; the dialog's first control by default. */
  initialFocus?: RefObject<HTMLElement | null>;
  /** A press on the backdrop closes the dialog. */
  closeOnBackdrop?: boolean;
  blurred?: boolean;
  backdropTestId?: string;
  children: ReactNode;
}

export function Dialog({
  labelledBy,
  onClose,
  initialFocus,
  closeOnBackdrop = false,
  blurred = false,
  backdropTestId,
  children,
}: DialogProps) {
  const box = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  });

  useLayoutEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const first = initialFocus?.current ?? box.current?.querySelector<HTMLElement>(FOCUSABLE) ?? box.current;
    first?.focus();
    return () => {
      if (opener?.isConnected) opener.focus();
    };
  }, [initialFocus]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const dialog = box.current;
      if (!dialog) return;
      if (event.key === 'Escape') {
        event.preventDefault();
        close.current();
        return;
      }
      if (event.key !== 'Tab') return;
      const controls = [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)];
      if (controls.length === 0) {
        event.preventDefault();
        return;
      }
      const [head, tail] = [controls[0], controls[controls.length - 1]];
      const inside = dialog.contains(document.activeElement);
      if (event.shiftKey && (!inside || document.activeElement === head)) {
        event.preventDefault();
        tail.focus();
      } else if (!event.shiftKey && (!inside || document.activeElement === tail)) {
        event.preventDefault();
        head.focus();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  return (
    <div
      className={`dialog-backdrop${blurred ? ' blurred' : ''}`}
      data-testid={backdropTestId}
      onClick={(e) => {
        if (closeOnBackdrop && e.target === e.currentTarget) onClose();
      }}
    >
      <div ref={box} className="dialog" role="dialog" aria-modal="true" aria-labelledby={labelledBy} tabIndex={-1}>
        {children}
      </div>
    </div>
  );
}
