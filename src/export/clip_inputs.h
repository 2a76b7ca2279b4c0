// What the job hands to the clip roads: the inputs of one clip of the speed mode, the audio choice of an audio-only
// export, and the reading of a clip element shared by every road.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_handle.h"
#include "toolchain/encoders.h"

namespace morvane::commands::download {

// Output extension and ffmpeg output arguments of an audio-only export.
struct AudioChoice {
    std::string ext;
    std::vector<std::string> args;
};

// What the job hands to each clip.
struct ClipInputs {
    AppHandlePtr app;
    std::uint64_t index = 0;
    nlohmann::json clip; // the element as the request gave it
    std::uint64_t count = 0;
    std::optional<std::string> export_id;
    std::string url;
    std::filesystem::path export_dir;
    std::string export_dir_text;
    std::string main_selector;
    std::string tiktok_selector; // may be empty
    bool reencode = true;        // false only for "original"
    media::ExportVideoCodec codec = media::ExportVideoCodec::H264;
    std::uint64_t stamp = 0; // job stamp
    std::optional<AudioChoice> audio;
};

// start, end (equal to start when missing) and name ("clip" when missing) of a clip element. Bounds that are no
// number make an empty range; the others are clamped to what a source can hold.
struct ClipValues {
    double start = 0;
    double end = 0;
    std::string name = "clip";
};
[[nodiscard]] ClipValues read_clip(nlohmann::json const& element);

} // namespace morvane::commands::download
