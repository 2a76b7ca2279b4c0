// The yt-dlp command of an export download: no configuration read (ytdlp::ytdlp_command), the cookie options, the
// media-only inputs of the ffmpeg of its merges and fix-ups and of the ffprobe it runs on its downloads (its
// "--ffmpeg-location" is media::media_only_tool_folder, placed after the caller's options), the setup's network
// time-out as yt-dlp's socket time-out (a host that stops sending mid-file is retried from where it stopped instead of
// hanging the clip) and as the read/write time-out of the ffmpeg it runs for sections, whose inputs keep to the proxied
// protocols, a fragment that cannot be fetched failing the download instead of being left out, the caller's
// options, the output template, progress on new lines and the page after "--", with every fetch through the tool
// proxy. It runs in the program's private working folder, never in the export folder, which only the output
// template names. Throws std::system_error when the proxy cannot be started.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "export/export_setup.h"
#include "toolchain/process.h"

namespace morvane::commands::download {

// The setup's network time-out in seconds, as yt-dlp's "--socket-timeout" takes it ("20", "0.5").
[[nodiscard]] std::string timeout_seconds_text(ExportSetup const& setup);

[[nodiscard]] proc::Command download_command(ExportSetup const& setup, std::vector<std::string> const& options,
                                             std::string const& output, std::string const& url);

} // namespace morvane::commands::download
