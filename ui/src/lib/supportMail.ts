import { errorText, type NativeBridge } from '../bridge/bridge';
import { SUPPORT_ADDRESS } from '../config';

export interface SupportMailDeps {
  bridge: NativeBridge;
  /** Sends the page to an address; the fallback outside the shell. */
  navigate?: (href: string) => void;
  /** Tells the user something; inside the shell, what to do when the desktop cannot open the mail. */
  tell?: (text: string) => void;
}

/** What the user reads when the desktop has no mail program to open: where to write instead. */
export function mailNotOpenedText(reason: unknown, subject: string | null): string {
  const text = reason === undefined || reason === null ? '' : errorText(reason).trim();
  const why = text ? ` (${text})` : '';
  return (
    `Morvane couldn't open an email program on this computer${why}.\n\n` +
    `Please write to us at ${SUPPORT_ADDRESS}` +
    (subject ? ` with the subject "${subject}"` : '') +
    ' and tell us what happened.'
  );
}

export function supportMailtoHref(subject: string | null, context: string | null): string {
  const body = context ? `\n\n\n---\n${context}` : '';
  const query = `subject=${encodeURIComponent(subject ?? 'Morvane support')}&body=${encodeURIComponent(body)}`;
  return `mailto:${SUPPORT_ADDRESS}?${query}`;
}

/** Opens the support mail through the shell; when that fails, through a mailto: address. */
export async function openSupportMail(
  { bridge, navigate = (href) => window.location.assign(href), tell = (text) => window.alert(text) }: SupportMailDeps,
  subject: string | null = null,
  context: string | null = null,
): Promise<void> {
  try {
    await bridge.invoke('open_support_email', { subject, context });
  } catch (err) {
    // Inside the shell a mailto: address goes to the same desktop that just failed.
    if (bridge.inShell) tell(mailNotOpenedText(err, subject));
    else navigate(supportMailtoHref(subject, context));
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
