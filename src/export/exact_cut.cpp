/*
 * Cuts an online clip frame-exactly. url_exact_cut asks yt-dlp (print_format) for the selected
 * format's JSON and turns it into one or two ExactStreams through exact_cut_streams, stream_of and
 * stream_input. It takes the frame rate from the format or from ffprobe, aligns In and Out to a
 * TikTok preview's frame grid, plans the first frame and frame count, then builds and runs one
 * ffmpeg command. Streams carrying a credential are read through a relay so no cookie or
 * Authorization header reaches a command line; the others get their headers and cookies as ffmpeg
 * options. The encode's stderr feeds progress events and a bounded error tail, and a refused
 * result deletes the output file.
 */
#include "export/exact_cut.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <variant>

#include "export/clip_files.h"
#include "export/cut_plan.h"
#include "export/download_command.h"
#include "export/encode_progress.h"
#include "export/export_events.h"
#include "export/output_check.h"
#include "preview/preview_files.h"
#include "preview/stream_credentials.h"
#include "preview/tool_proxy.h"
#include "toolchain/failure_details.h"
#include "toolchain/log.h"
#include "toolchain/media_parse.h"
#include "toolchain/strings_util.h"
#include "toolchain/text.h"
#include "toolchain/tool_runs.h"
#include "toolchain/ytdlp.h"

namespace morvane::commands::download {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Matched as a plain substring anywhere in the page address, so any address containing this text
// counts as a TikTok page.
constexpr std::string_view kTikTokDomain = "tiktok.com";
// Once the kept error tail passes kTailLimit bytes, kTailDrop bytes are cut from its front, so it
// stays at roughly 2000 to 4000 bytes plus one line.
constexpr std::size_t kTailLimit = 4000;
constexpr std::size_t kTailDrop = 2000;

// Reads one yt-dlp format object into a stream, or nothing when the object, its http(s) url or a
// DASH format's rendition number is unusable. Headers are copied as JSON values; only the
// text-valued ones later become options or relay headers.
std::optional<ExactStream> stream_of(json const& format) {
    if (!format.is_object()) {
        return std::nullopt;
    }
    auto const url = format.find("url");
    // The "http" prefix test admits https addresses as well.
    if (url == format.end() || !url->is_string() || !url->get_ref<std::string const&>().starts_with("http")) {
        return std::nullopt;
    }
    // A segmented DASH format's "url" is its manifest: only the number of its rendition among the manifest's
    // streams keeps ffmpeg from picking a rendition of its own.
    std::optional<int> stream_number;
    if (auto const protocol = format.find("protocol");
        protocol != format.end() && protocol->is_string() &&
        protocol->get_ref<std::string const&>().starts_with("http_dash_segments")) {
        auto const number = format.find("manifest_stream_number");
        // A protocol that only starts with "http_dash_segments" but is longer is refused, as is a
        // missing, signed or above-4096 stream number; the bound keeps the get<int> below in
        // range.
        if (protocol->get_ref<std::string const&>() != "http_dash_segments" || number == format.end() ||
            !number->is_number_unsigned() || number->get<std::uint64_t>() > 4096) {
            return std::nullopt;
        }
        stream_number = number->get<int>();
    }
    std::map<std::string, json> headers;
    if (auto const h = format.find("http_headers"); h != format.end() && h->is_object()) {
        for (auto const& [key, value] : h->items()) {
            headers.emplace(key, value);
        }
    }
    std::string cookies;
    if (auto const c = format.find("cookies"); c != format.end() && c->is_string()) {
        cookies = c->get<std::string>();
    }
    // Whether the stream goes through a relay is decided here, before its fps and stream number
    // are filled in.
    auto stream = stream_input(url->get<std::string>(), headers, cookies);
    stream.stream_number = stream_number;
    if (auto const fps = format.find("fps"); fps != format.end() && fps->is_number()) {
        stream.fps = fps->get<double>();
    }
    return stream;
}

// The host of an http(s) address, lower-cased.
std::string host_of(std::string_view url) {
    auto const start = url.find("://");
    auto rest = start == std::string_view::npos ? url : url.substr(start + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    rest = rest.substr(rest.find('@') == std::string_view::npos ? 0 : rest.find('@') + 1);
    // A bracketed IPv6 host keeps its colons, so no port is cut from it.
    if (!rest.starts_with('[')) {
        rest = rest.substr(0, rest.find(':'));
    }
    return strings::ascii_lower(rest);
}

// A cookie's domain ("x.example" or ".x.example") covers the host itself and the hosts below it.
bool domain_covers(std::string_view domain, std::string_view host) {
    // Leading dots are stripped, so ".x.example" and "x.example" cover the same hosts.
    while (domain.starts_with('.')) {
        domain.remove_prefix(1);
    }
    auto const d = strings::ascii_lower(domain);
    // An empty domain covers every host. A longer host must end in a dot plus the domain, so
    // "x.example" covers "a.x.example" but not "ax.example".
    return d.empty() || host == d || (host.size() > d.size() && host.ends_with("." + d));
}

// The stream's text-valued headers with its cookies for its host joined into the Cookie header, when the stream
// carries a credential; nothing otherwise.
std::optional<http::Headers> credential_headers(std::map<std::string, json> const& headers, std::string_view cookies,
                                                std::string_view url) {
    http::Headers out;
    std::string cookie;
    bool credential = false;
    // The map is ordered by name, so the output headers keep ascending name order; a Cookie
    // header's value is held back to be merged with the cookie list.
    for (auto const& [name, value] : headers) {
        if (!value.is_string()) {
            continue;
        }
        if (strings::iequals(name, "Cookie")) {
            cookie = value.get<std::string>();
            credential = true;
            continue;
        }
        // Authorization marks a credential but stays an ordinary header in the output.
        credential = credential || strings::iequals(name, "Authorization");
        out.emplace_back(name, value.get<std::string>());
    }
    auto const host = host_of(url);
    // Any parsed cookie marks the stream as credentialed, even one whose domain does not cover the
    // host; the stream then goes through the relay without that cookie.
    for (auto const& c : http::parse_yt_dlp_cookies(cookies)) {
        credential = true;
        if (domain_covers(c.domain, host)) {
            // Cookies for the host are appended after any Cookie header text, separated by "; ".
            cookie += (cookie.empty() ? "" : "; ") + c.name + "=" + c.value;
        }
    }
    if (!credential) {
        return std::nullopt;
    }
    if (!cookie.empty()) {
        out.emplace_back("Cookie", std::move(cookie));
    }
    return out;
}

// The last line, counted from the end, that parses as JSON.
std::optional<json> last_json_line(std::string const& out) {
    // Walking from the end skips trailing lines that are not JSON. Parsing with exceptions off
    // yields a discarded value on bad input instead of throwing.
    auto const lines = strings::split_lines(out);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        auto const line = strings::trim(*it);
        if (line.empty()) {
            continue;
        }
        auto parsed = json::parse(line, nullptr, false);
        if (!parsed.is_discarded()) {
            return parsed;
        }
    }
    return std::nullopt;
}

std::vector<std::string> with_network_timeout(std::vector<std::string> options, std::string const& source,
                                              ExportSetup const& setup) {
    // The time-out options depend on the source address and are appended after the stream's own
    // options.
    auto const extra = network_input_args(source, setup.network_timeout.count());
    options.insert(options.end(), extra.begin(), extra.end());
    return options;
}

// One JSON object per run; requested_formats lists the separate formats when the selector joins
// several.
constexpr char const* kExactFields =
    "%(.{height,fps,acodec,vcodec,url,http_headers,cookies,requested_formats,protocol,manifest_stream_number})j";

// yt-dlp's information on the page's selected format, printed with `fields` and nothing downloaded; or why not.
std::variant<json, std::string> print_format(std::string const& page, std::string const& selector, char const* fields,
                                             bool multistreams, ClipRef const& clip, ExportSetup const& setup) {
    // Cookie arguments come first, then quiet output, the socket time-out, the selector and the
    // print template; "--" ends the options, so the page is always read as an address.
    auto query = ytdlp::ytdlp_command(setup.tools("yt-dlp"));
    query.add_args(ytdlp::yt_dlp_cookie_args());
    query.add_args(
        {"-q", "--no-warnings", "--socket-timeout", timeout_seconds_text(setup), "-f", selector, "--print", fields});
    if (multistreams) {
        query.arg("--video-multistreams");
    }
    query.add_args({"--", page});
    proc::Output printed;
    try {
        // A spawn failure arrives as std::system_error and is returned as text rather than thrown
        // on.
        http::through_tool_proxy(query);
        printed = run_tracked(std::move(query), clip);
    } catch (std::system_error const& e) {
        return "yt-dlp spawn: " + std::string{e.what()};
    }
    if (!printed.status.success()) {
        // Only the first 300 characters of stderr go into the message.
        return "yt-dlp urls failed: " + text::take_chars(text::lossy_utf8(printed.err), 300);
    }
    auto info = last_json_line(text::lossy_utf8(printed.out));
    if (!info) {
        return std::string{"yt-dlp printed no format info"};
    }
    return std::move(*info);
}

// Keeps the tail valid UTF-8: the cut moves forward to the next character boundary.
void drop_tail_front(std::string& tail) {
    // Example: a 3-byte character at bytes 1999 to 2001 leaves continuation bytes (10xxxxxx) at
    // 2000 and 2001, so the cut moves to 2002 and no half character is left at the front.
    std::size_t cut = kTailDrop;
    while (cut < tail.size() && (static_cast<unsigned char>(tail[cut]) & 0xC0) == 0x80) {
        ++cut;
    }
    tail.erase(0, cut);
}

} // namespace

// A credentialed stream gets a relay whose address replaces the url, and no input options. The
// relay is held by shared_ptr, so every copy of the ExactStream keeps it alive.
ExactStream stream_input(std::string url, std::map<std::string, json> const& headers, std::string_view cookies) {
    ExactStream stream;
    if (auto credentials = credential_headers(headers, cookies, url)) {
        stream.relay = std::make_shared<http::RelayedStream const>(url, std::move(*credentials));
        stream.url = stream.relay->address();
    } else {
        stream.url = std::move(url);
        stream.input_args = ffmpeg_http_args(headers, cookies);
    }
    return stream;
}

std::vector<ExactStream> exact_cut_streams(json const& info) {
    std::vector<ExactStream> streams;
    // With requested_formats present, the information's own url is never used, even when no
    // element is usable; the result can then be empty.
    if (auto const rf = info.find("requested_formats"); info.is_object() && rf != info.end() && rf->is_array()) {
        for (auto const& format : *rf) {
            if (auto s = stream_of(format)) {
                streams.push_back(std::move(*s));
            }
        }
        return streams;
    }
    if (auto s = stream_of(info)) {
        streams.push_back(std::move(*s));
    }
    return streams;
}

std::vector<std::string> ffmpeg_http_args(std::map<std::string, json> const& headers, std::string_view cookies) {
    std::vector<std::string> args;
    // User-Agent gets its own option and is left out of the -headers block. The name match here is
    // case-sensitive, unlike credential_headers.
    if (auto const ua = headers.find("User-Agent"); ua != headers.end() && ua->second.is_string()) {
        args.insert(args.end(), {"-user_agent", ua->second.get<std::string>()});
    }
    std::string joined;
    for (auto const& [name, value] : headers) {
        if (name == "User-Agent" || !value.is_string()) {
            continue;
        }
        // Each header line ends in CRLF, the form ffmpeg's -headers option takes.
        joined += name + ": " + value.get<std::string>() + "\r\n";
    }
    if (!joined.empty()) {
        args.insert(args.end(), {"-headers", joined});
    }
    std::string cookie_text;
    for (auto const& c : http::parse_yt_dlp_cookies(cookies)) {
        if (c.domain.empty()) {
            cookie_text += c.name + "=" + c.value + "; path=" + c.path + ";\n";
        } else {
            cookie_text += c.name + "=" + c.value + "; path=" + c.path + "; domain=" + c.domain + ";\n";
        }
    }
    if (!cookie_text.empty()) {
        args.insert(args.end(), {"-cookies", cookie_text});
    }
    return args;
}

bool is_tiktok_page(std::string_view page) {
    return page.find(kTikTokDomain) != std::string_view::npos;
}

// Non-TikTok marks pass through unchanged. With a preview rate P, a source rate within 0.05 of P
// keeps the marks, a rate near 2P snaps both marks to the preview grid and moves In back one
// preview frame, and any other rate pads each side by 1/P. In never goes below 0.
Alignment align_to_preview(bool tiktok, std::optional<double> preview_fps, double s, double in, double out) {
    if (!tiktok) {
        return {"none", in, out};
    }
    if (preview_fps) {
        double const p = *preview_fps;
        if (std::abs(s - p) < 0.05) {
            return {"same rate", in, out};
        }
        if (std::abs(s - 2 * p) < 0.1) {
            // Example: P=30 and in=1.02 give floor(30.600001)/30 - 1/30 = 1.0 - 0.0333 = 0.9667.
            // The 0.000001 keeps a mark already on the grid from flooring one frame early through
            // rounding error.
            return {"double rate: snapped, In moved back one preview frame",
                    std::max(std::floor(in * p + 0.000001) / p - 1 / p, 0.0), std::floor(out * p + 0.000001) / p};
        }
        return {"other rate: padded one preview frame", std::max(in - 1 / p, 0.0), out + 1 / p};
    }
    // Without a preview rate, sources above 31 fps are padded by 1/30 s on each side; slower ones
    // are assumed to share the preview's rate.
    if (s > 31) {
        return {"no preview: padded one frame", std::max(in - 1.0 / 30, 0.0), out + 1.0 / 30};
    }
    return {"no preview, same family assumed", in, out};
}

std::optional<double> probe_frame_rate(std::vector<std::string> const& input_options, std::string const& source,
                                       ClipRef const& clip, ExportSetup const& setup) {
    // csv=p=0 prints only the rate text (such as "30000/1001"), which parse_frame_rate reads.
    auto const out = ffprobe_query(
        input_options, {"-select_streams", "v:0", "-show_entries", "stream=avg_frame_rate", "-of", "csv=p=0"}, source,
        clip, setup);
    if (!out) {
        return std::nullopt;
    }
    return parse_frame_rate(text::lossy_utf8(out->out));
}

Alignment preview_alignment(std::string_view page, double in, double out, double source_fps, ClipRef const& clip,
                            ExportSetup const& setup) {
    if (!is_tiktok_page(page)) {
        return align_to_preview(false, std::nullopt, source_fps, in, out);
    }
    std::optional<double> p;
    auto const lqfull = http::yt_preview_path(page, "lqfull");
    auto const lq = http::yt_preview_path(page, "lq");
    // The lqfull file is preferred, then lq, then a recorded preview stream. When none yields a
    // rate, align_to_preview pads the marks or assumes the same rate.
    if (http::regular_file_exists(lqfull)) {
        p = probe_frame_rate({}, path_text(lqfull), clip, setup);
    } else if (http::regular_file_exists(lq)) {
        p = probe_frame_rate({}, path_text(lq), clip, setup);
    } else if (auto const stream = http::preview_stream_for_page(std::string{page})) {
        // A network preview gets the same credential handling as the cut streams, so a
        // credentialed one is probed through a relay.
        auto const input = stream_input(stream->first, stream->second.http_headers, stream->second.cookies);
        p = probe_frame_rate(input.input_args, input.url, clip, setup);
        if (!p) {
            log_to_file("[EXACT] preview stream found, but its frame rate could not be read");
        }
    } else {
        log_to_file("[EXACT] no preview recorded for " + std::string{page});
    }
    return align_to_preview(true, p, source_fps, in, out);
}

std::optional<double> page_source_length(std::string const& page, std::string const& selector, ClipRef const& clip,
                                         ExportSetup const& setup) {
    // Asks for duration instead of height, fps and codecs, and passes no multistreams flag, even
    // for a TikTok page.
    auto const printed = print_format(
        page, selector, "%(.{duration,url,http_headers,cookies,requested_formats,protocol,manifest_stream_number})j",
        false, clip, setup);
    auto const* info = std::get_if<json>(&printed);
    if (info == nullptr) {
        return std::nullopt;
    }
    // yt-dlp's duration counts only when finite and positive; otherwise the first stream's probed
    // length is used, and that may be absent too.
    if (auto const d = info->find("duration"); info->is_object() && d != info->end() && d->is_number()) {
        if (auto const seconds = d->get<double>(); std::isfinite(seconds) && seconds > 0) {
            return seconds;
        }
    }
    auto const streams = exact_cut_streams(*info);
    if (streams.empty()) {
        return std::nullopt;
    }
    auto const times = source_times(streams[0].input_args, streams[0].url, clip, setup);
    return times ? times->length : std::nullopt;
}

namespace {

std::variant<PageSource, std::string> read_source(json const& info) {
    PageSource source;
    source.streams = exact_cut_streams(info);
    // cut_command maps at most one video input and one sound input, so zero streams or more than
    // two are refused here.
    if (source.streams.empty() || source.streams.size() > 2) {
        return "unexpected stream links: " + std::to_string(source.streams.size());
    }
    if (auto const h = info.find("height"); info.is_object() && h != info.end() && h->is_number_integer()) {
        // An unsigned height above the int64 range is ignored, leaving the default of 1080.
        if (h->is_number_unsigned()) {
            auto const u = h->get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                source.height = static_cast<std::int64_t>(u);
            }
        } else {
            source.height = h->get<std::int64_t>();
        }
    }
    // Two streams mean separate video and sound. With one stream, an acodec or vcodec of "none"
    // marks that part as missing, and a missing or non-text field counts as present.
    source.audio = source.streams.size() == 2;
    if (source.streams.size() == 1) {
        auto const none = [&](char const* key) {
            auto const codec = info.is_object() ? info.find(key) : info.end();
            return codec != info.end() && codec->is_string() && codec->get_ref<std::string const&>() == "none";
        };
        source.audio = !none("acodec");
        source.video = !none("vcodec");
    }
    return source;
}

} // namespace

std::variant<PageSource, std::string> page_source(std::string const& page, std::string const& selector,
                                                  ClipRef const& clip, ExportSetup const& setup) {
    auto const printed = print_format(page, selector, kExactFields, is_tiktok_page(page), clip, setup);
    if (auto const* error = std::get_if<std::string>(&printed)) {
        return *error;
    }
    return read_source(std::get<json>(printed));
}

std::vector<std::string> stream_input_args(ExactStream const& stream, std::vector<std::string> const& seek,
                                           ExportSetup const& setup) {
    // Options before -i apply to that input, so the headers, time-out and seek all precede the
    // address.
    auto args = with_network_timeout(stream.input_args, stream.url, setup);
    args.insert(args.end(), seek.begin(), seek.end());
    args.insert(args.end(), {"-i", stream.url});
    return args;
}

std::string stream_map(ExactStream const& stream, std::size_t input, char kind) {
    auto const in = std::to_string(input);
    // Example: input 1 with rendition number 3 maps as "1:3"; without a number, its first audio
    // stream is "1:a:0".
    return stream.stream_number ? in + ":" + std::to_string(*stream.stream_number) : in + ":" + kind + ":0";
}

std::optional<double> input_start_time(std::vector<std::string> const& input, ClipRef const& clip,
                                       ExportSetup const& setup) {
    if (input.empty()) {
        return std::nullopt;
    }
    // The last element is the source and the rest are its options; an empty input returns nothing
    // without probing.
    auto const times = source_times({input.begin(), input.end() - 1}, input.back(), clip, setup);
    return times ? std::optional<double>{times->start} : std::nullopt;
}

namespace {

// seek_offset: as in SourceTimes, for the source's inputs.
proc::Command cut_command(ExactCut const& cut, PageSource const& source, CutPlan const& plan, double seek_offset,
                          ExportSetup const& setup) {
    auto const& video = source.streams[0];
    // The seek target is the planned first frame shifted by the source clock's offset, so it is
    // stated in the input's own timestamps.
    double const first = plan.first + seek_offset;
    auto cmd = proc::command(setup.tools("ffmpeg"));
    // Without the banner the error text's first 600 characters hold ffmpeg's own complaint, where the caller
    // looks for a refusal ("403", "Forbidden").
    cmd.arg("-hide_banner");
    cmd.add_args(stream_input_args(video, input_seek(first, 0.001), setup));
    bool const separate_sound = source.streams.size() == 2;
    if (separate_sound) {
        // The sound input seeks to the same time as the video, with a different second argument to
        // input_seek.
        cmd.add_args(stream_input_args(source.streams[1], input_seek(first, 0.0), setup));
    }
    cmd.add_args(output_skip(first, 0.001));
    // setpts and asetpts restart each stream's timestamps at zero after the seek, so video and
    // sound start together in the output; the null filter passes the video on to [v] unchanged.
    std::string graph = "[" + stream_map(video, 0, 'v') + "]setpts=PTS-STARTPTS[v0]";
    if (source.audio) {
        auto const& sound = source.streams[separate_sound ? 1 : 0];
        graph += ";[" + stream_map(sound, separate_sound ? 1 : 0, 'a') + "]asetpts=PTS-STARTPTS[a]";
    }
    graph += ";[v0]null[v]";
    cmd.add_args({"-filter_complex", graph, "-map", "[v]"});
    if (source.audio) {
        cmd.add_args({"-map", "[a]"});
    }
    cmd.add_args(frame_limits(plan));
    // The encoder's arguments depend on the source height, which defaults to 1080 when yt-dlp gave
    // none.
    cmd.add_args(cut.codec.encoder_args(source.height, setup.tools));
    // "-progress pipe:2" writes key=value progress lines to stderr, where encode reads them; "-y"
    // overwrites an existing output.
    cmd.add_args({"-progress", "pipe:2", "-nostats", "-y", path_text(cut.output)});
    http::through_tool_proxy(cmd);
    return cmd;
}

// Runs the cut with its progress ("encoding", 0 up to 99); the failure text when it did not write a file.
std::optional<std::string> encode(ExactCut const& cut, proc::Command cmd, double length) {
    std::string tail;
    std::string lost;
    RisingPercent sent{0};
    proc::ExitStatus status;
    try {
        status = run_tracked_lines(std::move(cmd), cut.clip, [&](std::string_view line) {
            // Only the first lost-input report is kept, and it makes the run fail even when ffmpeg
            // exits successfully.
            if (lost.empty() && media::reports_lost_input(line)) {
                lost = line;
            }
            if (auto const f = encoded_fraction(line, length)) {
                // Progress is 99 times the fraction, rounded, so it tops out at 99; RisingPercent
                // lets only increases through, so each percentage is sent at most once.
                auto const pct = static_cast<std::int64_t>(std::round(99.0 * *f));
                if (sent.rise(pct)) {
                    emit_clip_progress(*cut.app, cut.clip, cut.clip_count, "encoding", pct);
                }
                return;
            }
            // The other key=value progress lines are dropped, so the tail holds only ffmpeg's
            // messages.
            if (line.find('=') != std::string_view::npos) {
                return;
            }
            (tail += line) += '\n';
            if (tail.size() > kTailLimit) {
                drop_tail_front(tail);
            }
        });
    } catch (std::system_error const& e) {
        return "ffmpeg spawn: " + std::string{e.what()};
    }
    // The frames after a segment that never arrived stand where the lost ones belonged: the count may match the
    // plan, the pictures do not.
    if (!lost.empty()) {
        return lost_input_details("ffmpeg", lost);
    }
    std::error_code ec;
    auto const size = fs::file_size(cut.output, ec);
    // A run counts only when ffmpeg exited successfully and the output holds at least 1024 bytes;
    // a missing or smaller file fails even with exit status 0.
    if (status.success() && !ec && size >= 1024) {
        return std::nullopt;
    }
    return "ffmpeg failed (" + status.describe() + "): " + text::take_chars(text::lossy_utf8(tail), 600);
}

} // namespace

std::optional<std::string> url_exact_cut(ExactCut const& cut, ExportSetup const& setup) {
    auto const& clip = cut.clip;

    // 1. The stream addresses, height and audio.
    auto const read = page_source(cut.page, cut.selector, clip, setup);
    if (auto const* error = std::get_if<std::string>(&read)) {
        return *error;
    }
    auto const& source = std::get<PageSource>(read);
    auto const& video = source.streams[0];

    // 2. Source frame rate.
    auto const fps =
        video.fps && *video.fps > 1.0 ? video.fps : probe_frame_rate(video.input_args, video.url, clip, setup);
    if (!fps) {
        return std::string{"could not read the frame rate"};
    }

    // 3. Alignment with the preview the marks were set on.
    auto const aligned = preview_alignment(cut.page, cut.start, cut.end, *fps, clip, setup);

    // 4. First frame and frame count, Out no further than the source's end.
    auto probe_input = video.input_args;
    probe_input.push_back(video.url);
    // The probe starts from the aligned In and returns the first frame's time, the source length
    // when known, and the clock offset that cut_command adds to the seek.
    auto const probed = frame_start_at(probe_input, aligned.in, clip, setup);
    auto const plan = plan_cut(aligned.in, aligned.out, *fps, probed.first, probed.source_length);

    // 5. The command, logged, and run.
    auto cmd = cut_command(cut, source, plan, probed.seek_offset, setup);
    log_to_file("[EXACT] i=" + std::to_string(clip.clip_index) + " mark=" + text::fixed(aligned.in, 3) +
                " first_frame=" + text::fixed(plan.first, 6) + " (grid " + text::fixed(plan.grid, 6) +
                ") frames=" + std::to_string(plan.frames) + " fps=" + text::shortest(*fps) +
                " height=" + std::to_string(source.height) + " codec=" + std::string{cut.codec.display()} +
                " streams=" + std::to_string(source.streams.size()) + " audio=" + (source.audio ? "true" : "false") +
                " preview=" + aligned.label);
    auto failed = encode(cut, std::move(cmd), plan.length);

    // 6. A file that holds the planned frames, or none.
    if (!failed) {
        // The written file is checked against the frames asked for. The callback gives the length
        // left after the first frame when the source length is known, so a clip that runs into the
        // source's end can be judged by what the source holds.
        failed = off_plan_output(
            cut.output, plan.asked, *fps,
            [&]() -> std::optional<double> {
                return probed.source_length ? std::optional<double>{*probed.source_length - plan.first} : std::nullopt;
            },
            setup.tools);
    }
    if (failed) {
        std::error_code ec;
        // A removal error is ignored, so the returned text is always the cut's own failure.
        fs::remove(cut.output, ec);
    }
    return failed;
}

} // namespace morvane::commands::download
