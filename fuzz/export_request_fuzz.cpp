// The body of an export request and what the job derives from it alone: the audio choice, the speed-mode format
// selectors, each clip's marks and file name, and the frame counts of a local cut. Refusals stay valid JSON.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "export/clip_files.h"
#include "export/cut_plan.h"
#include "export/clip_inputs.h"
#include "export/export_request.h"

#include "fuzz/fuzz_check.h"

using namespace morvane;
using namespace morvane::commands::download;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const body{reinterpret_cast<char const*>(data), size};

    auto const read = read_export_request(body);
    if (auto const* refusal = std::get_if<JobAnswer>(&read)) {
        auto const text = refusal->to_json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        fuzz::require(!nlohmann::json::parse(text, nullptr, false).is_discarded());
        return 0;
    }
    auto const& request = std::get<ExportRequest>(read);
    fuzz::require(request.clips.is_array() && !request.clips.empty());
    (void)audio_choice(request.codec);
    auto const selectors = speed_selectors(request.url, request.codec, request.fast_max_height);
    fuzz::require(!selectors.main.empty());

    for (auto const& element : request.clips) {
        auto const clip = read_clip(element);
        auto const stem = sanitize_clip_name(clip.name);
        fuzz::require(stem.find('/') == std::string::npos && stem.find('\0') == std::string::npos);
        if (clip.end > clip.start) {
            for (double const rate : {25.0, 30000.0 / 1001.0, 240.0}) {
                fuzz::require(plan_cut(clip.start, clip.end, rate, std::nullopt).frames >= 1);
            }
        }
    }
    return 0;
}
