/*
 * Turns yt-dlp format objects into a per-page DashSource kept in a process-wide table, reads the
 * leading boxes of a fragmented MP4 into a Layout, and writes an on-demand MPD from renditions
 * paired with their layouts. remember filters formats through base_test, keeps the best avc1 video
 * per height and one mp4a audio, converts each through rendition, and stores the result under the
 * table's mutex; source copies it out under the same mutex. layout walks top-level boxes up to a
 * sidx that follows moov and hands that box to sidx_duration. manifest concatenates the XML,
 * passing each attribute and BaseURL through xml_escape and each Layout through segment_base.
 */
#include "preview/dash.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include "toolchain/percent_encoding.h"
#include "toolchain/text.h"

namespace morvane::dash {

using nlohmann::json;

namespace {

// Missing members and non-objects yield a reference to one static null, so callers can chain type
// checks without pointers; the returned reference points either at that static or into the object.
json const& member(json const& object, char const* name) {
    static json const null;
    if (!object.is_object()) {
        return null;
    }
    auto it = object.find(name);
    return it == object.end() ? null : *it;
}

// A JSON integer that fits a signed 64-bit value.
std::optional<std::int64_t> fitting_integer(json const& v) {
    // Unsigned values above INT64_MAX give nullopt rather than wrapping (2^63 is rejected);
    // floating-point numbers are not integers here and also give nullopt.
    if (v.is_number_unsigned()) {
        auto const u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) {
        return v.get<std::int64_t>();
    }
    return std::nullopt;
}

std::optional<double> number(json const& v) {
    if (v.is_number()) {
        return v.get<double>();
    }
    return std::nullopt;
}

bool is_string_equal(json const& v, std::string_view text) {
    return v.is_string() && v.get_ref<std::string const&>() == text;
}

// rfind from position 0 can only match at the start, so this tests the prefix alone.
bool starts_with(json const& v, std::string_view prefix) {
    return v.is_string() && v.get_ref<std::string const&>().rfind(prefix, 0) == 0;
}

// Absent, no string, or exactly "none".
bool no_codec(json const& v) {
    return !v.is_string() || v.get_ref<std::string const&>() == "none";
}

// Keeps https formats in an mp4 or m4a container; has_drm counts only when it is a boolean true,
// so an absent or non-boolean value passes.
bool base_test(json const& f) {
    json const& ext = member(f, "ext");
    json const& drm = member(f, "has_drm");
    return is_string_equal(member(f, "protocol"), "https") &&
           (is_string_equal(ext, "mp4") || is_string_equal(ext, "m4a")) && !(drm.is_boolean() && drm.get<bool>());
}

std::int64_t height_or_zero(json const& f) {
    return fitting_integer(member(f, "height")).value_or(0);
}

// Big-endian read of `width` bytes (at most 8) from `at`; callers must have checked that at +
// width lies within the bytes. Bytes 00 00 01 68 give 360.
std::uint64_t be(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
        v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return v;
}

// Reached only through SOURCES(), whose function-local static is built on first use; the mutex
// guards every read and write of entries.
struct SourceTable {
    std::mutex mutex;
    std::map<std::string, DashSource> entries;
};

SourceTable& SOURCES() {
    static SourceTable table;
    return table;
}

// Both ranges are inclusive byte ranges: init_end 711 and index 712..1079 give
// indexRange="712-1079" and Initialization range="0-711".
std::string segment_base(Layout const& l) {
    return "<SegmentBase indexRange=\"" + std::to_string(l.index_start) + "-" + std::to_string(l.index_end) +
           "\"><Initialization range=\"0-" + std::to_string(l.init_end) + "\"/></SegmentBase>";
}

} // namespace

// Codecs come from vcodec unless it is absent, not a string or "none", then from acodec, else the
// literal "none". tbr is in kbit/s: 1234.5678 gives 1234567 bit/s after truncation; zero, negative
// or NaN give 0 (the negated comparison catches NaN), values at or beyond 2^64 saturate, and
// without tbr the struct's default bandwidth stays.
std::optional<Rendition> rendition(json const& format) {
    json const& url = member(format, "url");
    if (!url.is_string() || url.get_ref<std::string const&>().empty()) {
        return std::nullopt;
    }
    Rendition r;
    r.url = url.get<std::string>();
    if (json const& id = member(format, "format_id"); id.is_string()) {
        r.format_id = id.get<std::string>();
    }
    json const& vcodec = member(format, "vcodec");
    json const& taken =
        vcodec.is_string() && vcodec.get_ref<std::string const&>() != "none" ? vcodec : member(format, "acodec");
    r.codecs = taken.is_string() ? taken.get<std::string>() : "none";
    if (auto const tbr = number(member(format, "tbr"))) {
        double const bps = std::trunc(*tbr * 1000.0);
        r.bandwidth = !(bps > 0)                      ? 0
                      : bps >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                      : static_cast<std::uint64_t>(bps);
    }
    r.width = fitting_integer(member(format, "width")).value_or(0);
    r.height = fitting_integer(member(format, "height")).value_or(0);
    r.fps = number(member(format, "fps")).value_or(0);
    r.asr = fitting_integer(member(format, "asr")).value_or(44100);
    return r;
}

// Audio picks the greatest key (is mp4a.40.2, abr × 10 truncated), compared lexicographically;
// ">=" lets a later format with an equal key replace an earlier one. An mp4a.40.2 at 128 beats an
// mp4a.40.5 at 160.
bool remember(std::string const& page_url, json const& formats, double duration) {
    if (!formats.is_array()) {
        return false;
    }
    // One video per height: the first stays unless a later one has a strictly greater tbr.
    std::map<std::int64_t, json const*> by_height;
    json const* audio = nullptr;
    std::pair<bool, std::int64_t> audio_key{false, 0};
    for (json const& f : formats) {
        if (!base_test(f)) {
            continue;
        }
        json const& vcodec = member(f, "vcodec");
        json const& acodec = member(f, "acodec");
        std::int64_t const height = height_or_zero(f);
        // Video-only H.264 between 1 and 1080 lines; a format without a usable height counts as 0
        // and is skipped.
        if (starts_with(vcodec, "avc1") && no_codec(acodec) && height >= 1 && height <= 1080) {
            auto [it, inserted] = by_height.emplace(height, &f);
            if (!inserted && number(member(f, "tbr")).value_or(0) > number(member(*it->second, "tbr")).value_or(0)) {
                it->second = &f;
            }
        }
        if (no_codec(vcodec) && starts_with(acodec, "mp4a")) {
            // Casting a double outside the int64 range is undefined, so NaN, infinities and
            // magnitudes near 9.2e18 become 0.
            double const abr = number(member(f, "abr")).value_or(0) * 10.0;
            std::int64_t const abr10 =
                std::isfinite(abr) && std::fabs(abr) < 9.2e18 ? static_cast<std::int64_t>(abr) : 0;
            std::pair<bool, std::int64_t> const key{is_string_equal(acodec, "mp4a.40.2"), abr10};
            if (audio == nullptr || key >= audio_key) {
                audio = &f;
                audio_key = key;
            }
        }
    }
    std::vector<Rendition> videos;
    // Formats that rendition rejects for lacking a url drop out here; if every video drops out,
    // nothing is stored.
    for (auto const& [height, f] : by_height) { // ascending height
        if (auto r = rendition(*f)) {
            videos.push_back(std::move(*r));
        }
    }
    std::optional<Rendition> audio_rendition = audio ? rendition(*audio) : std::nullopt;
    if (!audio_rendition || videos.empty()) {
        return false;
    }
    auto& table = SOURCES();
    std::lock_guard lock{table.mutex};
    // A later call for the same page replaces the whole earlier source.
    table.entries.insert_or_assign(page_url, DashSource{std::move(videos), std::move(*audio_rendition), duration});
    return true;
}

// Returns a copy taken under the lock, so a concurrent remember cannot change what the caller
// holds.
std::optional<DashSource> source(std::string const& page_url) {
    auto& table = SOURCES();
    std::lock_guard lock{table.mutex};
    auto it = table.entries.find(page_url);
    if (it == table.entries.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<Layout> layout(std::string_view bytes) {
    std::uint64_t const length = bytes.size();
    if (length < 8) {
        return std::nullopt;
    }
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> init_end;
    // offset <= length - 8 is "offset + 8 <= length" without the wrap.
    while (offset <= length - 8) {
        std::uint64_t size = be(bytes, offset, 4);
        std::string_view const type = bytes.substr(offset + 4, 4);
        // Size 1 means a 64-bit size follows the type at offset + 8, so 16 bytes must be present.
        if (size == 1) {
            if (length < 16 || offset > length - 16) {
                return std::nullopt;
            }
            size = be(bytes, offset + 8, 8);
        }
        // Rejects sizes below a header's 8 bytes, including 0; this also guarantees each step
        // advances the offset.
        if (size < 8) {
            return std::nullopt;
        }
        if (size > std::numeric_limits<std::uint64_t>::max() - offset) {
            return std::nullopt;
        }
        std::uint64_t const end = offset + size;
        // Media data before the sidx means the file has no leading index to describe.
        if (type == "mdat" || type == "moof") {
            return std::nullopt;
        }
        // A later moov would overwrite init_end; the byte before the box's end is the last
        // initialisation byte.
        if (type == "moov") {
            init_end = end - 1;
        } else if (type == "sidx") {
            // A sidx before moov, or one reaching past the bytes, fails. Other boxes may extend
            // past the bytes; the loop condition then ends the walk.
            if (!init_end || end > length) {
                return std::nullopt;
            }
            auto const seconds = sidx_duration(bytes.substr(offset, size));
            if (!seconds) {
                return std::nullopt;
            }
            // moov at 32 of size 680 gives init_end 711; a sidx at 712 of size 368 then gives
            // index 712..1079.
            return Layout{*init_end, offset, end - 1, *seconds};
        }
        offset = end;
    }
    return std::nullopt;
}

// Timescale sits at offset 16 after size, type, version/flags and reference_ID. Version 0 has
// 32-bit earliest time and first offset, version 1 has 64-bit ones, so the reference count ends at
// 32 or 40.
std::optional<double> sidx_duration(std::string_view box) {
    std::size_t const length = box.size();
    if (length < 20) {
        return std::nullopt;
    }
    std::size_t const refs = box[8] == 0 ? 32 : 40;
    if (length < refs) {
        return std::nullopt;
    }
    std::uint64_t const timescale = be(box, 16, 4);
    std::uint64_t const count = be(box, refs - 2, 2);
    if (timescale == 0) {
        return std::nullopt;
    }
    if (count == 0) {
        return 0.0;
    }
    // Each reference is 12 bytes with its duration at +4, so the last duration ends at refs +
    // 12·(count−1) + 8. count is at most 65535, so neither this bound nor the sum of 32-bit
    // durations can overflow.
    if (refs + 12 * (count - 1) + 8 > length) {
        return std::nullopt;
    }
    std::uint64_t sum = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        sum += be(box, refs + 12 * i + 4, 4);
    }
    // Timescale 1000 with durations 5000 and 4500 gives 9.5 seconds.
    return static_cast<double>(sum) / static_cast<double>(timescale);
}

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The result is relative, so the player resolves it against the manifest's own address.
std::string preview_base_address(std::string_view stream_url) {
    return "preview-stream?url=" + text::percent_encode(stream_url);
}

std::string manifest(std::vector<std::pair<Rendition, Layout>> const& videos, std::pair<Rendition, Layout> const& audio,
                     double duration, std::function<std::string(std::string const&)> const& base_address) {
    std::string representations;
    for (auto const& [v, l] : videos) {
        // A frame rate is rounded to whole frames (29.97 gives "30") and left out when fps is 0.
        std::string const frame_rate = v.fps > 0 ? " frameRate=\"" + std::to_string(std::llround(v.fps)) + "\"" : "";
        representations += "<Representation id=\"v" + xml_escape(v.format_id) + "\" codecs=\"" + xml_escape(v.codecs) +
                           "\" bandwidth=\"" + std::to_string(v.bandwidth) + "\" width=\"" + std::to_string(v.width) +
                           "\" height=\"" + std::to_string(v.height) + "\"" + frame_rate + "><BaseURL>" +
                           xml_escape(base_address(v.url)) + "</BaseURL>" + segment_base(l) + "</Representation>";
    }
    auto const& [a, al] = audio;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
           "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\" minBufferTime=\"PT1.5S\" "
           "mediaPresentationDuration=\"PT" +
           text::fixed(duration, 3) +
           "S\"><Period><AdaptationSet contentType=\"video\" mimeType=\"video/mp4\" segmentAlignment=\"true\" "
           "subsegmentAlignment=\"true\">" +
           representations +
           "</AdaptationSet><AdaptationSet contentType=\"audio\" mimeType=\"audio/mp4\" lang=\"und\"><Representation "
           "id=\"a" +
           xml_escape(a.format_id) + "\" codecs=\"" + xml_escape(a.codecs) + "\" bandwidth=\"" +
           std::to_string(a.bandwidth) + "\" audioSamplingRate=\"" + std::to_string(a.asr) + "\"><BaseURL>" +
           xml_escape(base_address(a.url)) + "</BaseURL>" + segment_base(al) +
           "</Representation></AdaptationSet></Period></MPD>";
}

} // namespace morvane::dash
