// Recognising a video link in pasted text, and turning typed text into the page address to resolve.

import { DOMAINS, YOUTUBE_WATCH_URL } from '../config';

const TRAILING_PUNCTUATION = /[),.;!?]+$/;
const SCHEME_LINK = /https?:\/\/[^\s<>"']+/i;
const escape = (domain: string) => domain.replace(/\./g, '\\.');
// Longer hosts first, so "vm.tiktok.com/..." is taken whole rather than from its "tiktok.com" tail.
const PASTE_DOMAINS = [
  DOMAINS.tiktokShort,
  DOMAINS.youtubeShort,
  DOMAINS.youtube,
  DOMAINS.twitch,
  DOMAINS.twitter,
  DOMAINS.x,
  DOMAINS.tiktok,
  DOMAINS.instagram,
];
const BARE_LINK = new RegExp(`\\b(?:www\\.)?(?:${PASTE_DOMAINS.map(escape).join('|')})/[^\\s<>"']+`, 'i');
const VIDEO_ID = /^[A-Za-z0-9_-]{11}$/;

/** The first link in a pasted text (with or without a scheme), a bare 11-character video id, or null. */
export function extractPastedLink(text: string): string | null {
  const trimmed = text.trim();
  const withScheme = SCHEME_LINK.exec(trimmed);
  if (withScheme) return withScheme[0].replace(TRAILING_PUNCTUATION, '') || null;
  const bare = BARE_LINK.exec(trimmed);
  if (bare) return bare[0].replace(TRAILING_PUNCTUATION, '') || null;
  if (VIDEO_ID.test(trimmed)) return trimmed;
  return null;
}

// Every host that paste extraction recognises is accepted here too, with and without "www.".
const BARE_HOSTS = [
  DOMAINS.youtubeShort,
  DOMAINS.youtube,
  DOMAINS.twitch,
  DOMAINS.twitter,
  DOMAINS.tiktok,
  DOMAINS.instagram,
  DOMAINS.vimeo,
  DOMAINS.x,
  DOMAINS.tiktokShort,
];
const BARE_PREFIXES = BARE_HOSTS.flatMap((host) => [`${host}/`, `www.${host}/`]);

/** The page address to resolve for a typed or pasted text, or null when it is no video link. */
export function normalizeLoadUrl(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  if (/^https?:\/\//i.test(trimmed)) {
    try {
      return new URL(trimmed).href;
    } catch {
      return null;
    }
  }
  const lower = trimmed.toLowerCase();
  if (BARE_PREFIXES.some((prefix) => lower.startsWith(prefix))) return `https://${trimmed}`;
  if (VIDEO_ID.test(trimmed)) return `${YOUTUBE_WATCH_URL}?v=${trimmed}`;
  return null;
}
