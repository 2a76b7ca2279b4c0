// The export request (the body of POST /download-all) as the job reads it, and what follows from it alone: the
// audio choice and the format selectors of the speed mode. Keys of the wrong JSON type count as absent.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "export/clip_inputs.h"
#include "export/job_results.h"

namespace morvane::commands::download {

struct ExportRequest {
    std::optional<std::string> client_export_id; // trimmed; blank counts as absent
    std::optional<std::string> source_title;     // trimmed; blank counts as absent
    bool quality_reencode_h264 = false;
    std::string url;                                // unchanged
    std::optional<std::string> local_path;          // trimmed; blank counts as absent
    nlohmann::json clips = nlohmann::json::array(); // at least one element
    std::string mode = "quality";
    std::string codec = "universal";
    std::optional<std::int64_t> fast_max_height; // integers only
    bool keep_full = false;
    std::optional<std::string> export_path;
};

// The request, or the refusal: "bad_request" with the reader's message as details for a body that is not JSON,
// "no_clips" without a non-empty `clips` array.
[[nodiscard]] std::variant<ExportRequest, JobAnswer> read_export_request(std::string_view body);

// "mp3": mp3 with libmp3lame 320k; "wav": wav with pcm_s24le 48 kHz; nothing for every other codec.
[[nodiscard]] std::optional<AudioChoice> audio_choice(std::string_view codec);

struct SpeedSelectors {
    std::string main;
    std::string tiktok; // empty unless the page is a TikTok page
};
[[nodiscard]] SpeedSelectors speed_selectors(std::string_view url, std::string_view codec,
                                             std::optional<std::int64_t> max_height);

} // namespace morvane::commands::download
