// The playback-error overlay's text and the probe that finds out why a source would not play.

import { errorText } from '../bridge/bridge';

const LOSSLESS = ['lpcm', 'alac', 'flac'];

export function isLosslessAudio(codec: string | null): boolean {
  const c = (codec ?? '').toLowerCase();
  return c.startsWith('pcm') || LOSSLESS.includes(c);
}

/** Asks the failing address for its first bytes: an error answer's text says more than the element's code. */
export async function probeDetail(address: string, send: typeof fetch = fetch): Promise<string | null> {
  try {
    const response = await send(address, { headers: { Range: 'bytes=0-1024' } });
    if (response.ok) return null;
    const body = (await response.text()).trim();
    return body ? Array.from(body).slice(0, 400).join('') : `http_${response.status}`;
  } catch (err) {
    return `fetch_failed: ${errorText(err)}`;
  }
}

export function overlayText(codec: string | null, detail: string | null): string {
  let text = 'Preview failed to load in the app.\n\n';
  if (codec) text += `Detected audio codec: ${codec}\n`;
  if (isLosslessAudio(codec)) {
    text +=
      'This file uses lossless/PCM audio (Linear PCM, ALAC, or FLAC), which is not supported for in-app preview. ' +
      'The app will re-encode it for preview automatically — if you see this error, the re-encode may have failed.\n';
  }
  if (detail) text += `\nDetails: ${detail}\n`;
  text +=
    '\nWorkaround: export/clip from this local file (exports still work), or re-mux/re-encode the file to ' +
    'H.264 + AAC (MP4) for preview.';
  return text;
}
