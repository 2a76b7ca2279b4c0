/*
 * Reads yt-dlp's format objects so that malformed metadata reads as absent instead of throwing.
 * Every lookup goes through member, which yields a shared null for a missing key or a non-object
 * format, and every integer goes through fitting_integer. The list builders filter indices and
 * stable-sort them by a key, and choose_preview walks the muxed list from its top. compute_heights
 * and full_video_bytes make single passes, and classify_failure matches lower-cased error text
 * against fixed phrases in order.
 */
#include "agent/resolve/formats.h"

#include "agent/resolve/json_text.h"
#include "toolchain/text.h"

#include <algorithm>
#include <array>
#include <limits>

namespace morvane::commands::resolve {

namespace {

Json const& member(Json const& format, char const* key) {
    // One function-local null is shared by every failed lookup, so the returned reference stays
    // valid after the call.
    static Json const null_value;
    if (!format.is_object()) {
        return null_value;
    }
    auto const it = format.find(key);
    return it == format.end() ? null_value : *it;
}

std::optional<std::int64_t> fitting_integer(Json const& value) {
    // Only JSON integers count, so a height of 720.0 or "720" gives nullopt; an unsigned value
    // above the int64 maximum is refused instead of wrapping to a negative number.
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            auto const u = value.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return std::nullopt;
            }
            return static_cast<std::int64_t>(u);
        }
        return value.get<std::int64_t>();
    }
    return std::nullopt;
}

bool is_string_none(Json const& value) {
    return value.is_string() && value.get_ref<std::string const&>() == "none";
}

bool string_is(Json const& value, std::string_view expected) {
    return value.is_string() && value.get_ref<std::string const&>() == expected;
}

bool string_in(Json const& value, std::initializer_list<std::string_view> options) {
    return value.is_string() &&
           std::find(options.begin(), options.end(), value.get_ref<std::string const&>()) != options.end();
}

bool has_url(Json const& format) {
    auto const& url = member(format, "url");
    return url.is_string() && !url.get_ref<std::string const&>().empty();
}

template <typename Key>
std::vector<std::size_t> sorted_indices(Formats const& formats, auto const& keep, Key const& key) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        if (keep(formats[i])) {
            out.push_back(i);
        }
    }
    // stable_sort keeps yt-dlp's order among equal keys, so within a run of equal heights the last
    // index is the format yt-dlp listed last.
    std::stable_sort(out.begin(), out.end(),
                     [&](std::size_t a, std::size_t b) { return key(formats[a]) < key(formats[b]); });
    return out;
}

// yt-dlp's numbers are the page's: any of them may sit at the edge of 64 bits.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // On overflow the sign of b picks the clamp: adding 10000 to a height near the int64 maximum
    // gives the maximum instead of a wrapped negative key.
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

bool is_ws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

std::optional<std::int64_t> integer_height(Json const& format) {
    return fitting_integer(member(format, "height"));
}

std::int64_t height_or_zero(Json const& format) {
    return integer_height(format).value_or(0);
}

bool is_h264(Json const& format) {
    auto const& v = member(format, "vcodec");
    if (!v.is_string()) {
        return false;
    }
    auto const& s = v.get_ref<std::string const&>();
    return s.starts_with("avc1") || s == "h264";
}

std::int64_t format_size(Json const& format) {
    if (auto const size = fitting_integer(member(format, "filesize"))) {
        return *size;
    }
    return fitting_integer(member(format, "filesize_approx")).value_or(0);
}

std::int64_t preview_key(Json const& format) {
    auto const& protocol = member(format, "protocol");
    bool const plain = string_is(protocol, "http") || string_is(protocol, "https");
    // The bonus ranks a plain http/https format above a streamed one of any height below 10000:
    // 360 lines over http gives 10360, which beats 1080 lines over m3u8 at 1080.
    return saturating_add(height_or_zero(format), plain ? 10000 : 0);
}

std::optional<std::string> string_member(Json const& format, char const* key) {
    auto const& v = member(format, key);
    if (v.is_string()) {
        return v.get<std::string>();
    }
    return std::nullopt;
}

std::vector<std::size_t> video_list(Formats const& formats) {
    return sorted_indices(
        formats, [](Json const& f) { return !is_string_none(member(f, "vcodec")) && integer_height(f).has_value(); },
        [](Json const& f) { return height_or_zero(f); });
}

std::vector<std::size_t> muxed_list(Formats const& formats) {
    return sorted_indices(
        formats,
        [](Json const& f) {
            // Unlike the video list, the height here must be above 0, and both codecs must be
            // other than the string "none", so a missing acodec still passes.
            return !is_string_none(member(f, "acodec")) && !is_string_none(member(f, "vcodec")) &&
                   string_in(member(f, "ext"), {"ts", "mp4"}) && is_h264(f) && integer_height(f).value_or(0) > 0;
        },
        [](Json const& f) { return preview_key(f); });
}

Heights compute_heights(Formats const& formats) {
    Heights h;
    for (auto const& f : formats) {
        auto const height = integer_height(f);
        if (!height) {
            continue;
        }
        if (!is_string_none(member(f, "vcodec"))) {
            h.true_max = std::max(h.true_max, *height);
        }
        if (is_h264(f)) {
            h.greatest_h264 = std::max(h.greatest_h264, *height);
            if (string_in(member(f, "ext"), {"mp4", "ts"}) && *height >= 360) {
                h.fast_max = std::max(h.fast_max, *height);
            }
        }
    }
    // Re-encoding is needed when the tallest video is not H.264: a 2160-line VP9 format beside a
    // 1080-line H.264 one gives true_max 2160 and greatest_h264 1080, so the flag is true.
    h.true_max_requires_reencode = h.true_max >= 1 && h.greatest_h264 < h.true_max;
    return h;
}

PreviewChoice choose_preview(Formats const& formats) {
    PreviewChoice choice;
    auto const muxed = muxed_list(formats);
    std::optional<std::size_t> taken;
    // The muxed list ascends by preview key, so walking it backwards finds the highest-keyed
    // format at or below 1080 lines; with keys 10360 (360p over http) and 1440 (1440p over m3u8),
    // the 360p one is met first and taken.
    for (auto it = muxed.rbegin(); it != muxed.rend(); ++it) {
        if (height_or_zero(formats[*it]) <= 1080) {
            taken = *it;
            break;
        }
    }
    // When every muxed format is above 1080 lines, the highest-keyed one is taken instead.
    if (!taken && !muxed.empty()) {
        taken = muxed.back();
    }
    if (taken) {
        choice.height = height_or_zero(formats[*taken]);
        // A chosen format without a usable url keeps its height in the choice and falls through to
        // the wider search; if that search finds nothing, the answer keeps this height with an
        // empty url.
        if (has_url(formats[*taken])) {
            choice.url = member(formats[*taken], "url").get<std::string>();
            return choice;
        }
    }
    std::optional<std::size_t> fallback;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        auto const& f = formats[i];
        bool const ok = !is_string_none(member(f, "acodec")) && !is_string_none(member(f, "vcodec")) &&
                        integer_height(f).value_or(0) > 0 && has_url(f) &&
                        string_in(member(f, "ext"), {"ts", "webm", "mp4"});
        // ">=" lets a later format with an equal key replace an earlier one, which matches the
        // last-on-ties order of the sorted muxed list.
        if (ok && (!fallback || preview_key(f) >= preview_key(formats[*fallback]))) {
            fallback = i;
        }
    }
    if (fallback) {
        choice.url = member(formats[*fallback], "url").get<std::string>();
        choice.height = height_or_zero(formats[*fallback]);
    }
    return choice;
}

std::int64_t upgrade_height(std::int64_t greatest_h264, std::int64_t preview_height) {
    // For example, greatest_h264 1080 with a 480-line preview gives 720, while a preview already
    // at 720 lines, or no H.264 format of 720 lines or more, gives 0.
    return greatest_h264 >= 720 && preview_height < 720 ? 720 : 0;
}

std::int64_t full_video_bytes(Formats const& formats) {
    std::optional<std::size_t> best_video;
    std::int64_t audio = 0;
    std::int64_t any_h264 = 0;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        auto const& f = formats[i];
        if (is_h264(f)) {
            any_h264 = std::max(any_h264, format_size(f));
            // Video-only means acodec is exactly "none". These formats rank by height, then size,
            // and ties go to the later format. Every H.264 format, muxed or not, also feeds the
            // any_h264 fallback.
            if (string_is(member(f, "acodec"), "none")) {
                auto const rank = std::pair{height_or_zero(f), format_size(f)};
                if (!best_video ||
                    rank >= std::pair{height_or_zero(formats[*best_video]), format_size(formats[*best_video])}) {
                    best_video = i;
                }
            }
        }
        if (string_is(member(f, "vcodec"), "none") && string_is(member(f, "ext"), "m4a")) {
            audio = std::max(audio, format_size(f));
        }
    }
    // A 1080-line video-only stream of 50000000 bytes with m4a audio of 3000000 gives 53000000. A
    // best video of unknown size returns the largest H.264 size of any kind instead, without
    // audio.
    if (best_video && format_size(formats[*best_video]) != 0) {
        return saturating_add(format_size(formats[*best_video]), audio);
    }
    return any_h264;
}

std::optional<double> greatest_format_duration(Formats const& formats) {
    std::optional<double> best;
    for (auto const& f : formats) {
        auto const& d = member(f, "duration");
        if (d.is_number() && (!best || d.get<double>() > *best)) {
            best = d.get<double>();
        }
    }
    if (best && *best > 0) {
        return best;
    }
    return std::nullopt;
}

std::optional<std::string_view> extract_json_object(std::string_view output) {
    while (!output.empty() && is_ws(output.front())) {
        output.remove_prefix(1);
    }
    while (!output.empty() && is_ws(output.back())) {
        output.remove_suffix(1);
    }
    // Taking the outermost braces lets stray lines printed before or after the object be ignored.
    auto const first = output.find('{');
    auto const last = output.rfind('}');
    if (first == std::string_view::npos || last == std::string_view::npos || last < first) {
        return std::nullopt;
    }
    return output.substr(first, last - first + 1);
}

std::string lower_for_matching(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, 3) == "\xE2\x84\xAA") { // KELVIN SIGN
            out.push_back('k');
            // This skips the two remaining bytes of the three-byte sign, and the loop's own
            // increment has already covered the first.
            i += 2;
        } else if (text.substr(i, 2) == "\xC4\xB0") { // LATIN CAPITAL LETTER I WITH DOT ABOVE
            out += "i\xCC\x87";
            i += 1;
        } else {
            char const c = text[i];
            // Only ASCII capitals change; every other byte, including the parts of multibyte
            // characters, is copied as it is.
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        }
    }
    return out;
}

std::string classify_failure(std::string_view stderr_text) {
    struct Row {
        std::vector<std::string_view> texts;
        char const* answer;
    };
    static std::array<Row, 4> const rows{{
        {{"confirm your age", "age-restricted", "inappropriate for some users"}, R"({"error":"age_restricted"})"},
        {{"sign in to confirm", "not a bot"}, R"({"error":"youtube_bot_block"})"},
        {{"private video", "video is private", "login required", "sign in to view", "this video is not available",
          "empty media response"},
         R"({"error":"login_or_private"})"},
        {{"video unavailable", "removed by the uploader", "account associated with this video has been terminated"},
         R"({"error":"video_unavailable"})"},
    }};
    auto const lower = lower_for_matching(stderr_text);
    auto const has = [&](std::string_view needle) { return lower.find(needle) != std::string::npos; };
    // This is checked before the table, so a cookies access failure wins even when the text also
    // matches a later phrase.
    if ((has("operation not permitted") || has("errno 1")) && has("cookies")) {
        return R"({"error":"cookies_not_accessible"})";
    }
    // Rows are tried in order, so text that mentions both an age check and a private video answers
    // age_restricted.
    for (auto const& row : rows) {
        if (std::any_of(row.texts.begin(), row.texts.end(), has)) {
            return row.answer;
        }
    }
    std::string details = text::take_chars(text::lossy_utf8(stderr_text), 500);
    std::replace(details.begin(), details.end(), '\n', ' ');
    // The details pass through json_text::quote, so quotation marks or backslashes in the tool's
    // text cannot break the answer's syntax.
    return R"({"error":"yt_dlp_failed","details":)" + json_text::quote(details) + "}";
}

} // namespace morvane::commands::resolve
