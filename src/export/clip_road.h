// Shared frame of the per-clip export's roads (internal to the export layer): the values of one clip and the two
// exits every road ends through.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "export/export_clip.h"
#include "toolchain/process.h"

namespace morvane::commands::download::road {

struct Clip {
    ClipInputs const& in;
    ExportSetup const& setup;
    ClipRef ref;
    ClipValues values;
    double length = 0;          // L
    std::string stem;           // sanitised name
    std::string section;        // "*{start:.3}-{end:.3}"
    std::filesystem::path temp; // the job's temporary folder
    std::filesystem::path ffmpeg;
    std::string ffmpeg_text;
};

// Moves the finished file into the export folder under the first free "<stem>.<ext>", "<stem> (1).<ext>", ...
// Returns the path the clip ends at: the final path, or the temporary file when the move failed.
[[nodiscard]] std::filesystem::path place_output(Clip const& c, std::filesystem::path const& temp_file,
                                                 std::string_view ext, std::string_view failure_log);

[[nodiscard]] nlohmann::json success_exit(Clip const& c, std::filesystem::path const& path);
[[nodiscard]] nlohmann::json failure_exit(Clip const& c, std::string_view reason);

// yt-dlp's "--downloader-args" giving the ffmpeg it runs for sections the network time-out.
[[nodiscard]] std::vector<std::string> section_timeout_args(ExportSetup const& setup);

// yt-dlp downloading the clip's section of the selector's format to the output template, in the export folder.
[[nodiscard]] proc::Command section_download(Clip const& c, std::string const& selector, std::string const& output);

[[nodiscard]] nlohmann::json audio_road(Clip const& c);
[[nodiscard]] nlohmann::json copy_road(Clip const& c);
[[nodiscard]] nlohmann::json reencode_road(Clip const& c);

} // namespace morvane::commands::download::road
