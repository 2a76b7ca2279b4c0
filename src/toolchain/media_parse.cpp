/*
 * Turns text that ffmpeg and ffprobe print into values: stats and progress times, trimmed
 * lower-case codec lines, a yes or no for lines about lost network input, finite numbers from
 * ffprobe's string-valued JSON fields, and frame rates from "num/den" lines. Each function reads
 * only its argument and answers nullopt, or false, for text it cannot read; the number reading
 * itself goes through strings::parse_f64 and parse_i64.
 */
#include "toolchain/media_parse.h"

#include "toolchain/strings_util.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <nlohmann/json.hpp>

namespace morvane::commands::media {

std::optional<double> parse_ffmpeg_stats_time(std::string_view line) {
    constexpr std::string_view key = "time=";
    auto const at = line.find(key);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = line.substr(at + key.size());
    // The rest is cut at any later "time=", so a second key on the same line cannot become part of
    // this value; the value is then the first word after leading spaces.
    rest = rest.substr(0, rest.find(key));
    rest = strings::trim_start(rest);
    std::size_t word_end = 0;
    while (word_end < rest.size() && !strings::is_space(rest[word_end])) {
        ++word_end;
    }
    std::string_view const word = rest.substr(0, word_end);
    if (word.empty()) {
        return std::nullopt;
    }
    std::optional<double> parts[3];
    std::string_view remaining = word;
    // Exactly three colon-separated fields are read, and the first two must end at a colon.
    // "00:01:02.50" gives 0, 1 and 2.5, and 0*3600 + 1*60 + 2.5 = 62.5. "N/A" fails at the first
    // field and "1:2" fails at the second.
    for (int i = 0; i < 3; ++i) {
        auto const colon = remaining.find(':');
        if (i < 2 && colon == std::string_view::npos) {
            return std::nullopt;
        }
        parts[i] = strings::parse_f64(remaining.substr(0, colon));
        if (!parts[i]) {
            return std::nullopt;
        }
        remaining = colon == std::string_view::npos ? std::string_view{} : remaining.substr(colon + 1);
    }
    // from_chars reads "nan" and "inf" too, and a page's title can reach these lines: a time is a finite number.
    double const seconds = *parts[0] * 3600.0 + *parts[1] * 60.0 + *parts[2];
    if (!std::isfinite(seconds)) {
        return std::nullopt;
    }
    return seconds;
}

std::optional<std::int64_t> parse_ffmpeg_out_time_ms(std::string_view line) {
    constexpr std::string_view key = "out_time_ms=";
    // The key must begin the line, with no leading spaces allowed; only the value after it is
    // trimmed.
    if (!line.starts_with(key)) {
        return std::nullopt;
    }
    return strings::parse_i64(strings::trim(line.substr(key.size())));
}

std::vector<std::string> split_codec_lines(std::string_view output) {
    std::vector<std::string> names;
    for (auto const line : strings::split_lines(output)) {
        names.push_back(strings::ascii_lower(strings::trim(line)));
    }
    return names;
}

bool reports_lost_input(std::string_view line) {
    constexpr std::string_view lost[] = {"Failed to open segment", "Failed to open an initialization section",
                                         "Error when loading first segment", "Stream ends prematurely"};
    // A case-sensitive substring search anywhere in the line: any one of the four phrases is
    // enough.
    return std::any_of(std::begin(lost), std::end(lost),
                       [&](std::string_view needle) { return line.find(needle) != std::string_view::npos; });
}

std::optional<double> ffprobe_json_number(nlohmann::json const& object, char const* key) {
    auto const it = object.find(key);
    // Only string values count, so a plain JSON number under the key also gives nothing.
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    auto const value = strings::parse_f64(it->get_ref<std::string const&>());
    return value && std::isfinite(*value) ? value : std::nullopt;
}

} // namespace morvane::commands::media

namespace morvane::commands::download {

std::optional<double> parse_frame_rate(std::string_view text) {
    for (auto line : strings::split_lines(text)) {
        line = strings::trim(line);
        // Trailing commas are dropped, so "25/1," reads as 25/1.
        while (!line.empty() && line.back() == ',') {
            line.remove_suffix(1);
        }
        auto const slash = line.find('/');
        if (line.empty() || slash == std::string_view::npos) {
            continue;
        }
        auto const num = strings::parse_f64(strings::trim(line.substr(0, slash)));
        auto const den = strings::parse_f64(strings::trim(line.substr(slash + 1)));
        // Written as !(den > 0) so that a NaN denominator is refused as well as zero; a "0/0" line
        // is skipped and the next line is tried.
        if (!num || !den || !(*den > 0.0)) {
            continue;
        }
        double const fps = *num / *den;
        // A rate of 1 or less does not end the search: for the lines "1/1" and "25/1" the answer
        // is 25.
        if (fps > 1.0 && std::isfinite(fps)) {
            return fps;
        }
    }
    return std::nullopt;
}

} // namespace morvane::commands::download
