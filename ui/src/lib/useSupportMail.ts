import { useCallback } from 'react';
import { useBridge } from '../bridge/BridgeContext';
import { confirmThenMail, openSupportMail } from './supportMail';

/** The support-mail action: (subject, context) => opens the mail, falling back to a mailto: address. */
export function useSupportMail() {
  const bridge = useBridge();
  const mail = useCallback(
    (subject: string | null = null, context: string | null = null) => openSupportMail({ bridge }, subject, context),
    [bridge],
  );
  const confirmMail = useCallback(
    (message: string, subject: string, context: string) => confirmThenMail({ bridge }, message, subject, context),
    [bridge],
  );
  return { mail, confirmMail };
}
