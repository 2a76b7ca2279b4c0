/*
 * Turns the POST body into an ExportRequest and derives, from request fields alone, the audio
 * choice and the yt-dlp format selectors of the speed mode. read_export_request parses the text
 * once, refuses a body that is not JSON or lacks a non-empty clips array, and fills each field
 * through small readers that treat a key of the wrong JSON type as absent. speed_selectors builds
 * its strings from fixed patterns, with with_height putting the height limit into each "{}".
 */
#include "export/export_request.h"

#include "export/exact_cut.h"
#include "toolchain/strings_util.h"

namespace morvane::commands::download {

using nlohmann::json;

namespace {

// Absent, non-string and whitespace-only values all give nothing, so a filled optional always
// holds non-blank, trimmed text.
std::optional<std::string> trimmed_string(json const& body, char const* key) {
    auto const it = body.find(key);
    if (it == body.end() || !it->is_string()) {
        return std::nullopt;
    }
    auto const t = strings::trim(it->get_ref<std::string const&>());
    if (t.empty()) {
        return std::nullopt;
    }
    return std::string{t};
}

// Unlike trimmed_string, keeps the text exactly as sent, blank or padded with spaces.
std::optional<std::string> plain_string(json const& body, char const* key) {
    auto const it = body.find(key);
    if (it == body.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

// Only a JSON true gives true; the string "true" or the number 1 gives false.
bool boolean(json const& body, char const* key) {
    auto const it = body.find(key);
    return it != body.end() && it->is_boolean() && it->get<bool>();
}

// Replaces each "{}" with the height.
std::string with_height(std::string_view pattern, std::int64_t height) {
    std::string out;
    auto const h = std::to_string(height);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A lone '{' or '}' is copied unchanged. Example: "bv*[height<={}]+" with height 720
        // becomes "bv*[height<=720]+".
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
            out += h;
            ++i;
        } else {
            out.push_back(pattern[i]);
        }
    }
    return out;
}

} // namespace

std::variant<ExportRequest, JobAnswer> read_export_request(std::string_view body_text) {
    json body;
    try {
        body = json::parse(body_text);
    } catch (json::exception const& e) {
        return JobAnswer{.error = "bad_request", .details = e.what()};
    }
    // A body that is valid JSON but not an object, such as an array, is read as an empty object,
    // so it ends as "no_clips" rather than "bad_request".
    auto const empty = json::object();
    auto const& obj = body.is_object() ? body : empty;
    auto const clips = obj.find("clips");
    if (clips == obj.end() || !clips->is_array() || clips->empty()) {
        return JobAnswer{.error = "no_clips"};
    }
    ExportRequest r;
    r.client_export_id = trimmed_string(obj, "client_export_id");
    r.source_title = trimmed_string(obj, "source_title");
    r.quality_reencode_h264 = boolean(obj, "quality_reencode_h264");
    // A missing url becomes an empty string; nothing here refuses it.
    r.url = plain_string(obj, "url").value_or("");
    r.local_path = trimmed_string(obj, "local_path");
    r.clips = *clips;
    r.mode = plain_string(obj, "mode").value_or("quality");
    r.codec = plain_string(obj, "codec").value_or("universal");
    // A float such as 720.0 counts as absent. An unsigned value above INT64_MAX is dropped,
    // leaving no height limit, while a negative integer is kept as given.
    if (auto const h = obj.find("fast_max_height"); h != obj.end() && h->is_number_integer()) {
        if (h->is_number_unsigned()) {
            auto const u = h->get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(INT64_MAX)) {
                r.fast_max_height = static_cast<std::int64_t>(u);
            }
        } else {
            r.fast_max_height = h->get<std::int64_t>();
        }
    }
    r.keep_full = boolean(obj, "keep_full");
    r.export_path = plain_string(obj, "export_path");
    return r;
}

// Matching is exact, so "MP3" or "Wav" gives nothing.
std::optional<AudioChoice> audio_choice(std::string_view codec) {
    if (codec == "mp3") {
        return AudioChoice{"mp3", {"-c:a", "libmp3lame", "-b:a", "320k"}};
    }
    if (codec == "wav") {
        return AudioChoice{"wav", {"-c:a", "pcm_s24le", "-ar", "48000"}};
    }
    return std::nullopt;
}

SpeedSelectors speed_selectors(std::string_view url, std::string_view codec, std::optional<std::int64_t> max_height) {
    constexpr std::string_view tiktok_piece = "ba*[vcodec!=none][acodec!=none][format_id!=download]";
    bool const tiktok = is_tiktok_page(url);
    SpeedSelectors s;
    // The TikTok selector asks for separate video and audio first, skipping any format whose id is
    // "download", then falls back to a combined format.
    if (tiktok) {
        s.tiktok = max_height ? with_height("bv*[height<={}]+", *max_height) + std::string{tiktok_piece} +
                                    with_height("/b[height<={}][format_id!=download]/b", *max_height)
                              : "bv*+" + std::string{tiktok_piece} + "/b[format_id!=download]/b";
    }
    // The "original" chain prefers MP4 video with avc1 plus m4a audio, then loosens one condition
    // per step down to the best format under the height.
    if (codec == "original") {
        s.main = max_height
                     ? with_height(
                           "bv*[ext=mp4][vcodec^=avc1][height<={}]+ba[ext=m4a]/b[ext=mp4][vcodec^=?avc1][height<=?{}]"
                           "/bv*[ext=mp4][height<={}]+ba[ext=m4a]/bv*[ext=mp4][height<={}]+ba/best[ext=mp4][height<={}]"
                           "/best[height<={}]",
                           *max_height)
                     : "bv*[ext=mp4][vcodec^=avc1]+ba[ext=m4a]/b[ext=mp4][vcodec^=?avc1]/bv*[ext=mp4]+ba[ext=m4a]/"
                       "bv*[ext=mp4]+ba/best[ext=mp4]/best";
    } else if (tiktok) {
        s.main = max_height ? with_height("b[height<={}][format_id!=download]/b[format_id!=download]/b", *max_height)
                            : "b[format_id!=download]/b";
    } else {
        // With height 1080 this gives "bv*[height<=1080] + ba/best"; without a height,
        // "bv*+ba/best".
        s.main = max_height ? with_height("bv*[height<={}] + ba/best", *max_height) : "bv*+ba/best";
    }
    return s;
}

} // namespace morvane::commands::download
