// yt-dlp's metadata as the resolution reads it: the JSON object out of its output, the format lists and their
// ranking, the heights, the preview choice, the download size, the DASH renditions, and the error classification.
// Every answer text built from it must stay valid JSON.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/resolve/formats.h"
#include "agent/resolve/json_text.h"
#include "export/exact_cut.h"
#include "preview/dash.h"

#include "fuzz/fuzz_check.h"

using namespace morvane;
using namespace morvane::commands::resolve;

namespace {

// A text counts as JSON when the non-throwing parse does not mark it discarded, so the checks
// below never throw on bad answers.
bool parses(std::string const& text) {
    return !Json::parse(text, nullptr, false).is_discarded();
}

// Runs one parsed metadata document through the format functions. A non-object, or a missing or
// non-array "formats", leaves the list empty, so every function is still exercised on nothing.
void rank(Json const& info) {
    Formats formats;
    if (info.is_object() && info.contains("formats") && info["formats"].is_array()) {
        formats.assign(info["formats"].begin(), info["formats"].end());
    }
    auto const heights = compute_heights(formats);
    // The three heights must form a chain: fast limit, then greatest H.264, then the true maximum.
    fuzz::require(heights.fast_max <= heights.greatest_h264 && heights.greatest_h264 <= heights.true_max);
    auto const choice = choose_preview(formats);
    (void)upgrade_height(heights.greatest_h264, choice.height);
    auto const videos = video_list(formats);
    // The video list holds indexes into formats, ordered so that height_or_zero never decreases
    // along it.
    for (std::size_t i = 1; i < videos.size(); ++i) {
        fuzz::require(height_or_zero(formats[videos[i - 1]]) <= height_or_zero(formats[videos[i]]));
    }
    for (auto const i : muxed_list(formats)) {
        // Every muxed index must be in range and name an H.264 format.
        fuzz::require(i < formats.size() && is_h264(formats[i]));
    }
    (void)full_video_bytes(formats);
    if (auto const d = greatest_format_duration(formats)) {
        fuzz::require(*d > 0);
    }

    // remember is keyed by the page address. Only when it accepts the formats must a source come
    // back with at least one video.
    if (info.is_object() && info.contains("formats") &&
        dash::remember("https://fuzz.invalid/page", info["formats"], 1.0)) {
        auto const source = dash::source("https://fuzz.invalid/page");
        fuzz::require(source && !source->videos.empty());
        std::vector<std::pair<dash::Rendition, dash::Layout>> videos_with_layout;
        for (auto const& v : source->videos) {
            // Each rendition gets the same fixed layout, so the manifest can be written without
            // fetching anything.
            videos_with_layout.emplace_back(v, dash::Layout{10, 11, 20, 1.0});
        }
        auto const text = dash::manifest(videos_with_layout, {source->audio, dash::Layout{10, 11, 20, 1.0}}, 1.0,
                                         [](std::string const& url) { return dash::preview_base_address(url); });
        fuzz::require(text.find("</MPD>") != std::string::npos);
    }
    // Exact-cut streams are read from the whole info document, and each address must begin with
    // "http".
    for (auto const& stream : commands::download::exact_cut_streams(info)) {
        fuzz::require(stream.url.starts_with("http"));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const output{reinterpret_cast<char const*>(data), size};

    // Only a braced text cut from the tool output that also parses reaches rank.
    if (auto const object = extract_json_object(output)) {
        fuzz::require(object->front() == '{' && object->back() == '}');
        auto const info = Json::parse(*object, nullptr, false);
        if (!info.is_discarded()) {
            rank(info);
        }
    }
    // Both run on the raw output whatever it holds, and their answer texts must parse as JSON.
    fuzz::require(parses(classify_failure(output)));
    fuzz::require(parses(json_text::quote(output)));
    return 0;
}
