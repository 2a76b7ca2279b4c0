// The per-clip export of the speed mode: one clip of an online source becomes one file in the export folder,
// through one of three roads chosen by the request's codec: audio only ("mp3", "wav"), re-encode (frame-exact cut
// first, then a section download or, when the section is unusable, a whole-source download, and an encode), or
// stream copy ("original"). Every road ends in the name-and-move step, which picks the free name at the moment of
// the move and never replaces a file, so two clips of the same name keep both files.
//
// Returns the clip's result object: {index, name, ok true, path} or {index, name, ok false, reason}. Never throws
// for a failure of the clip's own work; events go out through the application handle.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/export_setup.h"
#include "export/job_results.h"
#include "platform/app_handle.h"
#include "toolchain/encoders.h"
#include "toolchain/export_control.h"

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

// start, end (equal to start when missing) and name ("clip" when missing) of a clip element.
struct ClipValues {
    double start = 0;
    double end = 0;
    std::string name = "clip";
};
[[nodiscard]] ClipValues read_clip(nlohmann::json const& element);

[[nodiscard]] ClipResult export_clip(ClipInputs const& in, ExportSetup const& setup);

} // namespace morvane::commands::download
