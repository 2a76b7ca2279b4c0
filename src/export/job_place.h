// Where and when one export job runs, as every road of the job receives it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace morvane::commands::download {

// The export folder and its text form, the clip count (totalClips) and the job stamp of the temporary names.
struct JobPlace {
    std::filesystem::path export_dir;
    std::string export_dir_text;
    std::uint64_t clip_count = 0;
    std::uint64_t stamp = 0;
};

} // namespace morvane::commands::download
