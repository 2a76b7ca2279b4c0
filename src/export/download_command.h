// The yt-dlp command of an export download: the cookie options, the caller's options, the output template,
// progress on new lines and the page after "--", run in the export folder.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "export/export_setup.h"
#include "toolchain/process.h"

namespace morvane::commands::download {

[[nodiscard]] proc::Command download_command(ExportSetup const& setup, std::vector<std::string> const& options,
                                             std::string const& output, std::string const& url,
                                             std::filesystem::path const& export_dir);

} // namespace morvane::commands::download
