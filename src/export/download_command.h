// The yt-dlp command of an export download: the cookie options, the setup's network time-out as yt-dlp's socket
// time-out (a host that stops sending mid-file is retried from where it stopped instead of hanging the clip) and as
// the read/write time-out of the ffmpeg it runs for sections, whose inputs keep to the proxied protocols, a
// fragment that cannot be fetched failing the download instead of being left out, the
// caller's options, the output template, progress on new lines and the page after "--", run in the export folder
// with every fetch through the tool proxy. Throws std::system_error when the proxy cannot be started.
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
                                             std::string const& output, std::string const& url,
                                             std::filesystem::path const& export_dir);

} // namespace morvane::commands::download
