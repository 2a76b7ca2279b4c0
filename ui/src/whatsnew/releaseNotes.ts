// Release notes shown once after an update to a version that has an entry here.

export const RELEASE_NOTES: Readonly<Record<string, readonly string[]>> = {
  '0.1.45': [
    'New: TikTok videos preview instantly and you can scrub the whole video. Before, the preview had to download first and stopped after one minute.',
    "Fixed: TikTok clips started and ended a few frames late, and some lost the creator's voice. They now start and end where you mark them, in full quality, with the video's own sound.",
    'Fixed: a clip whose Out point sat exactly on a frame could lose its last frame.',
    'Fixed: when a site briefly refused a download, HEVC and ProRes exports could come out as H.264. Morvane now tries again and keeps the format you picked.',
    'New: when an export fails, a "Send error report" button sends me that video\'s link and the error, so I can fix it. Nothing is sent unless you click it.',
    'Changed: the question about sharing usage data now comes after your first export, not the moment you open the app.',
    "Morvane now notes whether an export was cancelled or failed, with the app's error code, never the link or file. It tells me which failures to fix first.",
  ],
  '0.1.44': [
    "Fixed: on Windows, some videos from your own files (iPhone clips, HEVC recordings) wouldn't preview. They now open and play.",
    'New: Morvane asks once whether you want to share usage data, like which links fail to load. It helps me fix problems before you have to report them. Change it any time in Settings.',
  ],
  '0.1.43': [
    'Fixed: clips could start a frame after the one you marked, and some opened on a black frame. Every clip now starts on the exact frame you mark, from YouTube, Twitch, X, Instagram and your own files.',
    'Fixed: long local recordings, like a 1-hour OBS stream, took a while to load and jumped back to the start when you scrubbed. They now open instantly and scrub smoothly.',
    'Improved: 4K exports were softer than they should be. They now keep the detail of the original.',
    'New: choose H.264, HEVC or ProRes 422 when you export, and set your default in Settings.',
    'Improved: paste a link and it loads by itself, even if you copied a few words along with it.',
  ],
};
