// Files are opened as media only. Every ffmpeg or ffprobe run over a file (one the user named, one a tool downloaded
// for a page, one this program wrote from those) takes media_input_args() before the file: ffmpeg's file protocol
// alone and a list of demuxers that read the one file they are given. A playlist, manifest or list under a video's
// name (HLS, DASH, ffconcat) is then refused before it is read, instead of pulling the files or addresses it names
// into a clip. The ffmpeg that yt-dlp starts for its merges, fix-ups and conversions gets the same limits through
// ytdlp_media_only_args().
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace morvane::commands::media {

// "-protocol_whitelist file -format_whitelist <media demuxers>".
[[nodiscard]] std::vector<std::string> media_input_args();

// media_input_args() followed by "-i" and the file: one input of an ffmpeg run.
[[nodiscard]] std::vector<std::string> media_input(std::filesystem::path const& file);

// A folder for yt-dlp's "--ffmpeg-location": "ffmpeg" links to the given ffmpeg, "ffprobe" is a script that runs
// the given ffprobe with media_input_args() before yt-dlp's own arguments. yt-dlp probes what it downloaded (before
// a merge, for its fix-ups) with arguments no "--postprocessor-args" reaches; this way those probes read the files
// as media only too. Made once below `under` (0700, named after the two tools) and replaced whole when it is not
// as it should be. Throws std::system_error when it cannot be written.
[[nodiscard]] std::filesystem::path media_only_tool_folder(std::filesystem::path const& under,
                                                           std::filesystem::path const& ffmpeg,
                                                           std::filesystem::path const& ffprobe);

// yt-dlp's "--postprocessor-args" that put media_input_args() before every input of the ffmpeg runs of its
// postprocessors (yt-dlp applies an executable's arguments only per postprocessor, so each is named).
[[nodiscard]] std::vector<std::string> ytdlp_media_only_args();

} // namespace morvane::commands::media
