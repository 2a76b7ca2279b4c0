// What the user reads when a page address does not resolve, by the agent's error code.

import { KEY_WORDS } from '../lib/platform';

const EXACT: Record<string, string> = {
  cookies_not_accessible: `Morvane can't access browser cookies on this system (${KEY_WORDS.cookieRestriction}). Use "Load local file" or record your screen, then load that file.`,
  youtube_bot_block:
    'YouTube is blocking automated access. Use "Load local file" or record your screen, then load that file.',
  age_restricted:
    'This video is age-restricted, so the platform only shows it to signed-in adults. Morvane loads videos without signing in, so it can\'t open this one. Use screen recording and "Load local file" instead.',
  login_or_private:
    'This post is private or restricted (for example age-limited), so the platform only shows it to signed-in users. Morvane loads videos without signing in, so it can\'t open this one. Use screen recording and "Load local file" instead.',
  video_unavailable: "This video is unavailable — it may have been removed, or it isn't available in your region.",
  blocked_target_host:
    'Morvane doesn\'t load pages or videos from this computer or a private network (such as 127.0.0.1, 10.x or 192.168.x addresses). For a video on this computer, use "Load local file".',
  no_progressive_preview:
    'This video doesn\'t provide a format we can preview (e.g. some live or protected streams). Try "Load local file" or screen recording.',
};

const PROTECTED_MARKERS = ['drm', 'widevine', 'protected', 'license', 'm3u8', '403', 'forbidden', 'unauthorized'];
export const PROTECTED_MESSAGE =
  "This platform appears to use protected/DRM streams (e.g., UFC Fight Pass, Netflix). Direct downloading/clipping won't work. Use Screen Capture mode instead.";

/** A resolve that went without the agent token: the shell could not hand it over, so the agent turned it away. */
export const SERVICE_UNANSWERED =
  "Morvane's background service didn't answer, so this video can't be loaded. Close Morvane, open it again and load the link once more.";

/**
 * The downloader's own sentence out of its error text: without its "ERROR:" and extractor tags, the "(caused by …)"
 * and the request to report the problem and update the tool, which the user can do nothing with (the log keeps
 * the whole text). The text may be cut anywhere.
 */
export function toolSentence(details: string): string {
  let text = details;
  const error = text.lastIndexOf('ERROR:');
  if (error >= 0) text = text.slice(error + 'ERROR:'.length);
  text = text
    .replace(/;?\s*please report this issue[\s\S]*$/i, '')
    .replace(/\s*Confirm you are on the latest version[\s\S]*$/i, '')
    .replace(/\s*\(caused by [\s\S]*$/i, '')
    .trim()
    .replace(/^\[[^\]]*\]\s*(?:[^\s:]+:\s+)?/, '');
  return text.trim();
}

const HTTP_ERROR = /HTTP Error (\d{3})(?::\s*([^;(]*[^;(\s]))?/i;

export function resolveFailureMessage(code: string, details?: string): string {
  if (Object.hasOwn(EXACT, code)) return EXACT[code];
  const lower = code.toLowerCase();
  if (PROTECTED_MARKERS.some((marker) => lower.includes(marker))) return PROTECTED_MESSAGE;
  if (details !== undefined) {
    const sentence = toolSentence(details);
    const http = HTTP_ERROR.exec(sentence);
    if (http && (http[1] === '404' || http[1] === '410')) {
      return `This page doesn't exist (the site answered HTTP ${http[1]}${http[2] ? ` ${http[2]}` : ''}). Check that the link is complete and still works.`;
    }
    return `Could not resolve this video. Technical details: ${sentence || details.trim()}`;
  }
  return `Could not resolve this video. (${code})`;
}
