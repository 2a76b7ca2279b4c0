import { describe, expect, it } from 'vitest';
import { PROTECTED_MESSAGE, resolveFailureMessage } from './failureMessages';

// yt-dlp's text as the agent passes it on (its first 500 characters, line feeds made blanks).
const TAIL =
  '; please report this issue on  https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the appropriate issue template. Confirm you are on the latest version using  yt-dlp -U';
const tool = (sentence: string) => `ERROR: [generic] None: ${sentence}${TAIL}`;

describe('resolveFailureMessage', () => {
  it.each([
    [
      'video_unavailable',
      undefined,
      "This video is unavailable — it may have been removed, or it isn't available in your region.",
    ],
    [
      'youtube_bot_block',
      'ignored',
      'YouTube is blocking automated access. Use "Load local file" or record your screen, then load that file.',
    ],
    ['no_progressive_preview', undefined, expect.stringContaining('Try "Load local file" or screen recording.')],
    ['http_error_403', undefined, PROTECTED_MESSAGE],
    ['Widevine_required', 'x', PROTECTED_MESSAGE],
    ['UNAUTHORIZED', undefined, PROTECTED_MESSAGE],
    ['unable_to_spawn_yt_dlp', 'No such file', 'Could not resolve this video. Technical details: No such file'],
    [
      'yt_dlp_failed',
      tool("Unable to download webpage: HTTP Error 404: File not found (caused by <HTTPError 404: 'File not found'>)"),
      "This page doesn't exist (the site answered HTTP 404 File not found). Check that the link is complete and still works.",
    ],
    [
      'yt_dlp_failed',
      tool('Unable to download webpage: HTTP Error 500: Internal Server Error').slice(0, 120),
      'Could not resolve this video. Technical details: Unable to download webpage: HTTP Error 500: Internal Server Error',
    ],
    [
      'yt_dlp_failed',
      `WARNING: [generic] Falling back on generic information extractor. ERROR: [generic] None: Unsupported URL: https://a.example/x${TAIL}`,
      'Could not resolve this video. Technical details: Unsupported URL: https://a.example/x',
    ],
    ['blocked_target_host', undefined, expect.stringContaining('from this computer or a private network')],
    ['resolve_fetch_failed', undefined, 'Could not resolve this video. (resolve_fetch_failed)'],
    ['resolve_bad_json', undefined, 'Could not resolve this video. (resolve_bad_json)'],
    ['toString', undefined, 'Could not resolve this video. (toString)'],
  ])('%s', (code, details, expected) => {
    expect(resolveFailureMessage(code, details)).toEqual(expected);
  });
});
