// Build-time configuration of the interface: addresses, service domains and the analytics project.

export const PRODUCT_NAME = 'Morvane';

/** The local agent; every agent address is this base followed by a route and its query. */
export const AGENT_BASE = 'http://localhost:4000';
export const AGENT_TOKEN_HEADER = 'X-Morvane-Token';

export const SUPPORT_ADDRESS = 'support@morvane.app';
/** Where a user whose update keeps failing gets the installer by hand. */
export const DOWNLOAD_PAGE_URL = 'https://morvane.app/download';
export const YOUTUBE_WATCH_URL = 'https://www.youtube.com/watch';

/** Service domains for link recognition, normalisation and description. */
export const DOMAINS = {
  youtube: 'youtube.com',
  youtubeShort: 'youtu.be',
  twitch: 'twitch.tv',
  x: 'x.com',
  twitter: 'twitter.com',
  tiktok: 'tiktok.com',
  tiktokShort: 'vm.tiktok.com',
  instagram: 'instagram.com',
  vimeo: 'vimeo.com',
  kick: 'kick.com',
} as const;

/** The TikTok media host of the preview-source substring tests. */
export const TIKTOK_MEDIA_HOST = 'tiktokcdn.com';

// An empty key (the default build) turns analytics off entirely: nothing is sent and no consent is asked.
export const ANALYTICS_PROJECT_KEY: string = import.meta.env.VITE_ANALYTICS_KEY ?? '';
export const ANALYTICS_HOST: string = import.meta.env.VITE_ANALYTICS_HOST ?? 'https://eu.i.posthog.com';
