// Parsers for what ffmpeg and ffprobe print: statistics time, progress microseconds, frame rates, the list of
// audio codec names, the lines that say part of a network input was lost, and numbers of ffprobe's JSON. Pure
// functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace morvane::commands::media {

// Seconds of the first "time=H:M:S" in a statistics line ("time=00:01:02.50" -> 62.5); nothing for "time=N/A" or a
// time that is not a finite number.
[[nodiscard]] std::optional<double> parse_ffmpeg_stats_time(std::string_view line);

// The signed integer after a leading "out_time_ms=" (microseconds, as ffmpeg writes them).
[[nodiscard]] std::optional<std::int64_t> parse_ffmpeg_out_time_ms(std::string_view line);

// Output lines split at line feeds (a carriage return before one dropped), trimmed and ASCII lower-cased; empty
// lines are kept as empty entries. An empty text gives an empty list.
[[nodiscard]] std::vector<std::string> split_codec_lines(std::string_view output);

// True for a line in which ffmpeg says that part of a network input never arrived: a playlist's segment or
// initialization section it could not open, a body that ended before its stated length. ffmpeg goes on with the
// next segment and exits 0, so its output holds other frames than the ones asked for.
[[nodiscard]] bool reports_lost_input(std::string_view line);

// A number that ffprobe's JSON writer gives as text ("2.000000") under `key` of `object`; nothing for "N/A", for a
// value that is no finite number, or when absent.
[[nodiscard]] std::optional<double> ffprobe_json_number(nlohmann::json const& object, char const* key);

} // namespace morvane::commands::media

namespace morvane::commands::download {

// The first line "num/den" (trailing commas stripped) whose quotient is finite and above 1; "30000/1001" -> 29.97...
[[nodiscard]] std::optional<double> parse_frame_rate(std::string_view text);

} // namespace morvane::commands::download
