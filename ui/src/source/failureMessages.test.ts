import { describe, expect, it } from 'vitest';
import { PROTECTED_MESSAGE, resolveFailureMessage } from './failureMessages';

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
    ['resolve_fetch_failed', undefined, 'Could not resolve this video. (resolve_fetch_failed)'],
    ['resolve_bad_json', undefined, 'Could not resolve this video. (resolve_bad_json)'],
    ['toString', undefined, 'Could not resolve this video. (toString)'],
  ])('%s', (code, details, expected) => {
    expect(resolveFailureMessage(code, details)).toEqual(expected);
  });
});
