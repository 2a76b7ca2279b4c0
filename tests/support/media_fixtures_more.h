// Media fixtures beyond the common ones of media_fixtures.h, for probe and local-file tests. Made at test time
// with Debian's ffmpeg; each make_* writes the file at the given path and throws std::runtime_error on failure.
//
//   morvane::test::media::make_hev1_mp4(dir / "hev1.mp4");
//   morvane::test::media::make_apac_mov(dir / "apac.mov", {"apac", "aac"});
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace morvane::test::media {

// HEVC (libx265) tagged "hev1" plus AAC, MP4, 1 s, 160x90.
void make_hev1_mp4(std::filesystem::path const& out);
// H.264 plus 16-bit PCM audio in a .mov, `seconds` long at 160x90: audio the player cannot play, so the agent
// serves a compatibility copy.
void make_h264_pcm_mov(std::filesystem::path const& out, double seconds = 2.0);
// A raw H.264 elementary stream (.h264): no container, so ffprobe knows no duration.
void make_raw_h264(std::filesystem::path const& out);
// A .mov with an H.264 picture and one audio track per entry of `tracks`, each "aac", "ac3" or "apac". An "apac"
// track is an AAC track whose sample entry is renamed "apac" (and its decoder configuration hidden), which
// ffprobe 5.1 reports as codec "unknown" with tag "apac", as it does real APAC audio.
void make_apac_mov(std::filesystem::path const& out, std::vector<std::string> const& tracks);

// Lists that name another file, each written in a video's name in `folder`: an HLS playlist, an ffconcat list
// (naming the secret relative to the folder, which concat's safe mode allows) and a DASH manifest, all pointing
// at folder/"secret.ts", a 1 s MPEG-TS video with sound made here. Plain ffmpeg reads the secret through each.
[[nodiscard]] std::vector<std::filesystem::path> make_lists_naming(std::filesystem::path const& folder);

} // namespace morvane::test::media
