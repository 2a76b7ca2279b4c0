import type { NativeBridge } from '../bridge/bridge';
import { SUPPORT_ADDRESS } from '../config';

export interface SupportMailDeps {
  bridge: NativeBridge;
  /** Sends the page to an address; the fallback when the shell cannot open the mail. */
  navigate?: (href: string) => void;
}

export function supportMailtoHref(subject: string | null, context: string | null): string {
  const body = context ? `\n\n\n---\n${context}` : '';
  const query = `subject=${encodeURIComponent(subject ?? 'Morvane support')}&body=${encodeURIComponent(body)}`;
  return `mailto:${SUPPORT_ADDRESS}?${query}`;
}

/** Opens the support mail through the shell; when that fails, through a mailto: address. */
export async function openSupportMail(
  { bridge, navigate = (href) => window.location.assign(href) }: SupportMailDeps,
  subject: string | null = null,
  context: string | null = null,
): Promise<void> {
  try {
    await bridge.invoke('open_support_email', { subject, context });
  } catch {
    navigate(supportMailtoHref(subject, context));
  }
}

export const CONFIRM_MAIL_SUFFIX = "Email us about it? We'll get the details we need to fix it.";

/** Asks first; mails only when the user agrees. */
export async function confirmThenMail(
  deps: SupportMailDeps & { confirm?: (text: string) => boolean },
  message: string,
  subject: string,
  context: string,
): Promise<void> {
  const ask = deps.confirm ?? ((text: string) => window.confirm(text));
  if (ask(`${message}\n\n${CONFIRM_MAIL_SUFFIX}`)) await openSupportMail(deps, subject, context);
}
