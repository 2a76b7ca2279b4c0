// What an export reaches outside itself: the tools, the temporary folder, the default export folder and the
// waits. production_setup() gives the real ones; tests pass their own bundle, a private temporary folder and
// short waits, so that the code under test is the production code.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>

#include "toolchain/paths.h"
#include "toolchain/ytdlp.h"

namespace morvane::commands::download {

struct ExportSetup {
    paths::ToolResolver tools;
    // Where every temporary file of a job lies (the private temporary root in production).
    std::function<std::filesystem::path()> temp_folder;
    // The export folder when the request names no existing folder.
    std::function<std::filesystem::path()> downloads_folder;
    // The yt-dlp runner's waits; `second` also paces the frame-exact retry waits.
    ytdlp::Timing timing{};
    // Read/write time-out of every network input that ffprobe, ffmpeg and yt-dlp open for an export: a stalled
    // stream host ends the tool instead of hanging the clip.
    std::chrono::milliseconds network_timeout{20'000};
};

[[nodiscard]] ExportSetup production_setup();

} // namespace morvane::commands::download
