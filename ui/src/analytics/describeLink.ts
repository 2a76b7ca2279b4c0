import { DOMAINS } from '../config';
import type { SourceService } from '../types';

export interface DescribedLink {
  source: Exclude<SourceService, 'local'>;
  url: string | null;
}

const SERVICES: [Exclude<SourceService, 'local' | 'other'>, string[]][] = [
  ['youtube', [DOMAINS.youtube, DOMAINS.youtubeShort]],
  ['twitch', [DOMAINS.twitch]],
  ['x', [DOMAINS.x, DOMAINS.twitter]],
  ['instagram', [DOMAINS.instagram]],
  ['tiktok', [DOMAINS.tiktok]],
  ['vimeo', [DOMAINS.vimeo]],
  ['kick', [DOMAINS.kick]],
];

/** The service of a page address and a reduced form of it that keeps no identity or tracking parameters. */
export function describeLink(address: string): DescribedLink {
  let parsed: URL;
  try {
    parsed = new URL(address);
  } catch {
    return { source: 'other', url: null };
  }
  const host = parsed.hostname.toLowerCase().replace(/^(www|m|mobile)\./, '');
  const match = (domain: string) => host === domain || host.endsWith(`.${domain}`);
  const source = SERVICES.find(([, domains]) => domains.some(match))?.[0] ?? 'other';

  let query = '';
  if (source === 'youtube') {
    const kept = (['v', 't'] as const)
      .map((key) => [key, parsed.searchParams.get(key)] as const)
      .filter(([, value]) => value !== null && value !== '')
      .map(([key, value]) => `${key}=${encodeURIComponent(value!)}`);
    if (kept.length) query = `?${kept.join('&')}`;
  }
  return { source, url: `${parsed.protocol}//${parsed.host}${parsed.pathname}${query}` };
}
