// What the resolution reads out of yt-dlp's metadata: the format lists, the heights an export can reach, the
// stream the player shows, the size of a whole-video download, and the error code of a failed run. Pure
// functions over the parsed metadata; the runs of the tools live in resolve.h.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::commands::resolve {

using Json = nlohmann::json;
// The format objects in yt-dlp's order (members that are no object are kept and read as empty objects).
using Formats = std::vector<Json>;

// `height` when it is a JSON integer that fits a signed 64-bit value.
[[nodiscard]] std::optional<std::int64_t> integer_height(Json const& format);
[[nodiscard]] std::int64_t height_or_zero(Json const& format);
// `vcodec` begins with "avc1" or is "h264".
[[nodiscard]] bool is_h264(Json const& format);
// `filesize`, else `filesize_approx` (integers that fit 64 signed bits), else 0.
[[nodiscard]] std::int64_t format_size(Json const& format);
// Height or 0, plus 10000 for a plain "http"/"https" protocol.
[[nodiscard]] std::int64_t preview_key(Json const& format);
// The member as a string when it is one.
[[nodiscard]] std::optional<std::string> string_member(Json const& format, char const* key);

// Indices into formats. Video list: `vcodec` not "none" with an integer height, by height. Muxed list: H.264
// with audio, ext "ts"/"mp4", height above 0, by preview key. Both sorts keep yt-dlp's order on ties.
[[nodiscard]] std::vector<std::size_t> video_list(Formats const& formats);
[[nodiscard]] std::vector<std::size_t> muxed_list(Formats const& formats);

struct Heights {
    std::int64_t fast_max = 0;      // H.264, ext mp4/ts, at least 360 lines
    std::int64_t true_max = 0;      // any format with video
    std::int64_t greatest_h264 = 0; // H.264 of any ext
    bool true_max_requires_reencode = false;
};
[[nodiscard]] Heights compute_heights(Formats const& formats);

struct PreviewChoice {
    std::string url; // empty: no stream can be shown directly
    std::int64_t height = 0;
};
// The muxed format with the highest key at or below 1080 lines (else the highest), falling back to any
// format with audio and video over ts/webm/mp4 when that one has no address.
[[nodiscard]] PreviewChoice choose_preview(Formats const& formats);

// 720 when an H.264 format of 720 lines or more exists and the preview is lower; else 0.
[[nodiscard]] std::int64_t upgrade_height(std::int64_t greatest_h264, std::int64_t preview_height);

// Expected bytes of a whole-video download in the best H.264 quality.
[[nodiscard]] std::int64_t full_video_bytes(Formats const& formats);

// The greatest numeric `duration` among the formats, when one is above 0.
[[nodiscard]] std::optional<double> greatest_format_duration(Formats const& formats);

// The text from the first "{" to the last "}" of the trimmed output; nullopt when there is none.
[[nodiscard]] std::optional<std::string_view> extract_json_object(std::string_view output);

// The error answer for a failed yt-dlp run, judged by its error output (lower-cased): one of the fixed codes,
// else {"error":"yt_dlp_failed","details":...} with the first 500 characters, line feeds as blanks.
[[nodiscard]] std::string classify_failure(std::string_view stderr_text);

// Lower-cases for the substring tests: ASCII letters, plus the two non-ASCII letters whose lower case holds an
// ASCII letter (KELVIN SIGN to "k", CAPITAL I WITH DOT ABOVE to "i" and a combining dot), so a match against
// ASCII texts is the same as after full Unicode lower-casing.
[[nodiscard]] std::string lower_for_matching(std::string_view text);

} // namespace morvane::commands::resolve
