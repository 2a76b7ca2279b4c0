// Small media files made at test time by Debian's ffmpeg from its lavfi sources (testsrc2 picture, sine tone).
// Nothing is checked in; every file is a few seconds long at low resolution.
//
// make_* write the file at the given path (creating parent folders) and throw std::runtime_error with ffmpeg's
// standard error when ffmpeg fails. MP4 files carry their index first (+faststart), so plain HTTP servers
// without range support can serve them.
//
// cached(...) generates a file once per test process in a shared temporary folder (removed at exit) and
// returns the same path afterwards; the shortcuts below are the common cases. Treat cached files as read-only:
// copy one before changing it.
//
//   auto clip = morvane::test::media::h264_aac_mp4();                 // 2 s, 160x90, 25 fps
//   morvane::test::media::make_hevc_mp4(dir / "x.mp4", 1.0, "320x180");
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::test::media {

// H.264 (libx264, yuv420p) + AAC stereo 44.1 kHz, MP4.
void make_h264_aac_mp4(std::filesystem::path const& out, double seconds = 2.0, std::string_view size = "160x90",
                       int fps = 25);
// H.264 without audio, MP4.
void make_video_only_mp4(std::filesystem::path const& out, double seconds = 2.0, std::string_view size = "160x90",
                         int fps = 25);
// AAC only, M4A.
void make_audio_only_m4a(std::filesystem::path const& out, double seconds = 2.0);
// MP3 only (libmp3lame).
void make_mp3(std::filesystem::path const& out, double seconds = 2.0);
// HEVC (libx265, tagged hvc1) + AAC, MP4.
void make_hevc_mp4(std::filesystem::path const& out, double seconds = 2.0, std::string_view size = "160x90",
                   int fps = 25);
// VP9 + Opus, WebM.
void make_vp9_opus_webm(std::filesystem::path const& out, double seconds = 2.0, std::string_view size = "160x90");
// DASH on-demand renditions (ftyp, moov, one global sidx, moofs of about 2 s): video-only H.264 and audio-only AAC.
void make_dash_video_mp4(std::filesystem::path const& out, double seconds = 4.0, std::string_view size = "160x90",
                         int fps = 25);
void make_dash_audio_m4a(std::filesystem::path const& out, double seconds = 4.0);

// Runs /usr/bin/ffmpeg with "-hide_banner -loglevel error -y" and these arguments; throws on failure.
void run_ffmpeg(std::vector<std::string> const& args);

// The file `name` in the per-process fixture folder, made by make(path) on first request. Thread-safe.
[[nodiscard]] std::filesystem::path cached(std::string const& name,
                                           std::function<void(std::filesystem::path const&)> const& make);

// Cached shortcuts with the default parameters above.
[[nodiscard]] std::filesystem::path h264_aac_mp4();   // 2 s, 160x90
[[nodiscard]] std::filesystem::path video_only_mp4(); // 2 s, 160x90
[[nodiscard]] std::filesystem::path audio_only_m4a(); // 2 s
[[nodiscard]] std::filesystem::path hevc_mp4();       // 2 s, 160x90

} // namespace morvane::test::media
