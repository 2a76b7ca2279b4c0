/*
 * Turns a page address into the agent's resolve answer by running yt-dlp and ffprobe through the
 * tool proxy. handle_resolve decodes the address, and fetch_info runs yt-dlp and parses the object
 * it printed. label_unlabelled_formats then fills in codecs found by ffprobe, and
 * choose_page_preview and requires_local_preview pick what the window plays. core_fields gathers
 * id, title and duration, and answer_text serialises the result. A step that fails returns a fixed
 * JSON error text instead. Setup supplies tool paths, the logger and the remember callbacks, so a
 * caller can pass its own.
 */
#include "agent/resolve/resolve.h"

#include "agent/query.h"
#include "agent/resolve/json_text.h"
#include "preview/target_protection.h"
#include "preview/tool_proxy.h"
#include "preview/url_address.h"
#include "toolchain/log.h"
#include "toolchain/process.h"
#include "toolchain/strings_util.h"
#include "toolchain/text.h"
#include "toolchain/tool_network.h"
#include "toolchain/ytdlp.h"

#include <charconv>
#include <optional>
#include <system_error>

namespace morvane::commands::resolve {

namespace {

constexpr std::string_view tiktok_domain = "tiktok.com";

bool is_ascii_ws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::optional<double> parse_double(std::string_view s) {
    // A leading "+" is dropped because from_chars rejects it; an empty text, trailing characters
    // or an out-of-range value give nullopt.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    }
    double value = 0;
    auto const [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) {
        return std::nullopt;
    }
    return value;
}

// A number as the log shows it: shortest form, ".0" for whole values.
std::string number_text(double value) {
    // For example, 30 shows as 30.0, so the log reads "Some(30.0)".
    return Json(value).dump();
}

std::string optional_seconds(std::optional<double> value) {
    return value ? "Some(" + number_text(*value) + ")" : std::string{"None"};
}

std::string debug_list(std::vector<std::string> const& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out.push_back('"');
        for (char const c : items[i]) {
            if (c == '"' || c == '\\') {
                out.push_back('\\');
                out.push_back(c);
            } else if (c == '\n') {
                out += "\\n";
            } else {
                out.push_back(c);
            }
        }
        out.push_back('"');
    }
    return out + "]";
}

int raw_wait_status(proc::ExitStatus const& status) {
    // This rebuilds a Unix wait status for the log: a signal number is kept as it is, and an exit
    // code moves into the second byte, so exit code 1 logs as 256.
    return status.signal != 0 ? status.signal : (status.code & 0xFF) << 8;
}

std::optional<proc::Output> run_ffprobe(Setup const& setup, std::vector<std::string> args) {
    auto cmd = proc::command(setup.tools("ffprobe"));
    cmd.add_args(args);
    // A spawn or proxy setup failure thrown as std::system_error reads as no output.
    try {
        http::through_tool_proxy(cmd);
        return proc::run(std::move(cmd));
    } catch (std::system_error const&) {
        return std::nullopt;
    }
}

std::vector<std::string> probe_prefix() {
    // Each probe is limited to the protocols the tool proxy carries, an 8-second read timeout
    // given in microseconds, and a browser user agent.
    return {"-v",          "error",   "-protocol_whitelist", std::string{download::kProxiedProtocols},
            "-rw_timeout", "8000000", "-user_agent",         "Mozilla/5.0"};
}

// Gives codec data to the mp4 formats that yt-dlp reported without any, probing the first of them: its generic
// extractor does this for a direct file address and a page's <video>, and for an HLS media playlist (one without
// a master, which names no codecs), whether addressed directly or as a page's <video>.
void label_unlabelled_formats(Formats& formats, Setup const& setup) {
    // A format counts as unlabelled only when both codecs are missing or null (not the string
    // "none"), its ext is mp4, its protocol is one of the four listed, and it has a non-empty url.
    auto const unlabelled = [](Json const& f) {
        if (!f.is_object()) {
            return false;
        }
        auto const absent = [&](char const* key) { return !f.contains(key) || f.at(key).is_null(); };
        auto const url = string_member(f, "url");
        auto const protocol = string_member(f, "protocol");
        bool const known = protocol == "https" || protocol == "http" || protocol == "m3u8_native" || protocol == "m3u8";
        return absent("vcodec") && absent("acodec") && known && string_member(f, "ext") == "mp4" && url &&
               !url->empty();
    };
    // Only the first unlabelled format is probed, and its findings are copied onto all unlabelled
    // formats.
    Json const* first = nullptr;
    for (auto const& f : formats) {
        if (unlabelled(f)) {
            first = &f;
            break;
        }
    }
    if (first == nullptr) {
        return;
    }
    auto args = probe_prefix();
    args.insert(args.end(), {"-show_entries", "stream=codec_type,codec_name,width,height:format=duration", "-of",
                             "json", *string_member(*first, "url")});
    auto const out = run_ffprobe(setup, std::move(args));
    if (!out) {
        return;
    }
    // The output is parsed without exceptions, and unreadable or shapeless output leaves the
    // formats untouched.
    Json const probe = Json::parse(out->out, nullptr, false);
    if (probe.is_discarded() || !probe.is_object() || !probe.contains("streams") || !probe["streams"].is_array()) {
        return;
    }
    Json const* video = nullptr;
    Json const* audio = nullptr;
    for (auto const& s : probe["streams"]) {
        auto const type = string_member(s, "codec_type");
        // The first video stream and the first audio stream in ffprobe's order are taken.
        if (!video && type == "video") {
            video = &s;
        } else if (!audio && type == "audio") {
            audio = &s;
        }
    }
    if (video == nullptr || !string_member(*video, "codec_name")) {
        return;
    }
    std::string vcodec = *string_member(*video, "codec_name");
    // ffprobe's codec names are mapped to yt-dlp's, so h264 becomes avc1 for is_h264 and aac
    // becomes mp4a; with no audio stream, acodec stays "none", which marks the format video-only.
    if (vcodec == "h264") {
        vcodec = "avc1";
    }
    std::string acodec = "none";
    if (audio != nullptr && string_member(*audio, "codec_name")) {
        acodec = *string_member(*audio, "codec_name");
        if (acodec == "aac") {
            acodec = "mp4a";
        }
    }
    std::optional<double> duration;
    if (probe.contains("format") && probe["format"].is_object()) {
        if (auto const d = string_member(probe["format"], "duration")) {
            // The duration is read only when it is a string that parses wholly as a number.
            duration = parse_double(*d);
        }
    }
    // Width and height are copied as whatever JSON ffprobe gave, null when absent, so a format can
    // end up with a null height and no place in the video list.
    Json const width = video->value("width", Json{});
    Json const height = video->value("height", Json{});
    setup.log("[RESOLVE] labelled unlabelled mp4 formats: " + vcodec + "/" + acodec + " " + width.dump() + "x" +
              height.dump() + " " + optional_seconds(duration) + "s");
    for (auto& f : formats) {
        if (!unlabelled(f)) {
            continue;
        }
        f["vcodec"] = vcodec;
        f["acodec"] = acodec;
        f["width"] = width;
        f["height"] = height;
        if (duration) {
            f["duration"] = *duration;
        }
    }
}

// True when a muxed stream decodes at least one frame; a broken low stream would otherwise show nothing.
bool decodes_frames(std::string const& url, Setup const& setup) {
    auto args = probe_prefix();
    // This reads a short interval from the start of the first video stream and prints picture
    // types; any non-blank output means a frame was decoded.
    args.insert(args.end(), {"-read_intervals", "%+#2", "-select_streams", "v:0", "-show_entries", "frame=pict_type",
                             "-of", "csv=p=0", url});
    auto const out = run_ffprobe(setup, std::move(args));
    if (!out) {
        return false;
    }
    for (char const c : out->out) {
        if (!is_ascii_ws(c)) {
            return true;
        }
    }
    return false;
}

std::optional<double> measure_duration(Formats const& formats, Setup const& setup) {
    auto const videos = video_list(formats);
    // Only the tallest video format with an address is probed, because the loop returns after the
    // first attempt whether or not it measured anything.
    for (auto it = videos.rbegin(); it != videos.rend(); ++it) {
        auto const url = string_member(formats[*it], "url");
        if (!url || url->empty()) {
            continue;
        }
        auto args = probe_prefix();
        args.insert(args.end(), {"-show_entries", "format=duration", "-of", "csv=p=0", *url});
        std::optional<double> measured;
        if (auto const out = run_ffprobe(setup, std::move(args))) {
            auto const value = parse_double(strings::trim(text::lossy_utf8(out->out)));
            if (value && *value > 0) {
                measured = value;
            }
        }
        setup.log("[RESOLVE] no duration from the platform; measured " + optional_seconds(measured));
        return measured;
    }
    return std::nullopt;
}

// The page's own address refused by the target guard (on this machine or a private network): the tools' proxy
// turned it away, so their failure says nothing about the page.
bool refused_by_guard(std::string const& page) {
    // Only an address that parses as an http address is checked; any exception from the checks
    // reads as not refused, so the tool's classified error is reported instead.
    if (!url::parse_http_address(page)) {
        return false;
    }
    try {
        return http::target_policy().target_blocked(page) || http::resolves_to_blocked_ip(page);
    } catch (...) {
        return false;
    }
}

// yt-dlp's own words stay in the log in full; the answer carries a code, or its first 500 characters.
void log_tool_text(Setup const& setup, std::string_view text) {
    // The text is split at line feeds, each line is trimmed, and the non-empty ones are logged
    // with a prefix; a last line without a final line feed is still logged.
    while (!text.empty()) {
        auto const end = text.find('\n');
        auto const line = strings::trim(text.substr(0, end));
        if (!line.empty()) {
            setup.log("[RESOLVE] yt-dlp: " + std::string{line});
        }
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

} // namespace

std::string page_address(std::string_view url_text) {
    // The decoded address is used only when it decodes to valid UTF-8; otherwise the text goes to
    // yt-dlp as it came.
    if (auto decoded = http::percent_decode(url_text)) {
        return std::move(*decoded);
    }
    return std::string{url_text};
}

std::vector<std::string> yt_dlp_metadata_args(std::string const& page) {
    // "--" ends the options, so a page text that begins with "-" reaches yt-dlp as the address and
    // not as an option.
    return {"--dump-single-json", "--no-warnings", "--no-progress", "--no-playlist", "--", page};
}

std::string handle_resolve(std::string_view url_text) {
    return handle_resolve(url_text, production_setup());
}

namespace {

// Runs yt-dlp for the page's metadata and parses the object it printed into `info`; the error answer when that
// fails.
std::optional<std::string> fetch_info(std::string const& page, Setup const& setup, Json& info) {
    auto const& log = setup.log;
    auto const yt_dlp = setup.tools("yt-dlp");
    // Both branches only log the cookie decision; neither adds an option to the command.
    if (setup.sandboxed) {
        log("[RESOLVE] sandboxed app: not using browser cookies");
    } else {
        log("[RESOLVE] no browser cookies on this platform: not using browser cookies");
    }
    auto cmd = commands::ytdlp::ytdlp_command(yt_dlp).add_args(yt_dlp_metadata_args(page));
    log("[RESOLVE] starting");
    log("[RESOLVE] yt_dlp_path: " + text::lossy_utf8(yt_dlp.native()));
    // The arguments as they are passed, the options put first included.
    log("[RESOLVE] args: " + debug_list(cmd.args));

    proc::Output run;
    try {
        http::through_tool_proxy(cmd);
        run = proc::run(std::move(cmd));
    } catch (std::system_error const& e) {
        return R"({"error":"unable_to_spawn_yt_dlp","details":)" + json_text::quote(e.what()) + "}";
    }
    log("[RESOLVE] exit status: ExitStatus(unix_wait_status(" + std::to_string(raw_wait_status(run.status)) + "))");
    log("[RESOLVE] output sizes: stdout_bytes=" + std::to_string(run.out.size()) +
        " stderr_bytes=" + std::to_string(run.err.size()));
    std::string const out = text::lossy_utf8(run.out);
    if (!run.status.success()) {
        std::string const err = text::lossy_utf8(run.err);
        log_tool_text(setup, err);
        // The guard check runs only after yt-dlp fails, so a refused page is reported as
        // blocked_target_host in place of the classified tool error.
        if (refused_by_guard(page)) {
            log("[RESOLVE] refused: the page is on this machine or a private network");
            return R"({"error":"blocked_target_host"})";
        }
        return classify_failure(err);
    }

    // A successful exit with no braces in the output gives resolve_bad_json, and braced text that
    // does not parse gives invalid_json_from_yt_dlp with the parser's message.
    auto const object_text = extract_json_object(out);
    if (!object_text) {
        return R"({"error":"resolve_bad_json"})";
    }
    try {
        info = Json::parse(*object_text);
    } catch (Json::exception const& e) {
        return R"({"error":"invalid_json_from_yt_dlp","details":)" + json_text::quote(e.what()) + "}";
    }
    return std::nullopt;
}

struct Preview {
    Heights heights;
    PreviewChoice choice;
    std::int64_t local_upgrade = 0;
};

// The stream the window previews directly, and whether a local preview would show more; a TikTok stream's
// credentials are remembered for the fetches of it.
Preview choose_page_preview(std::string const& page, Formats const& formats, Setup const& setup) {
    auto const& log = setup.log;
    auto const heights = compute_heights(formats);
    auto choice = choose_preview(formats);
    auto const local_upgrade = upgrade_height(heights.greatest_h264, choice.height);

    // The frame check runs only when a 720-line upgrade exists; a muxed stream that decodes
    // nothing is dropped, which sends the window to a local preview.
    if (local_upgrade == 720 && !choice.url.empty() && !decodes_frames(choice.url, setup)) {
        log("[RESOLVE] muxed preview at " + std::to_string(choice.height) +
            "p decoded no frames — falling back to a local preview");
        choice.url.clear();
    }

    // This is a substring test on the whole page text, so any address containing "tiktok.com"
    // qualifies; the credentials recorded are those of the first format whose url equals the
    // chosen one.
    if (page.find(tiktok_domain) != std::string::npos && !choice.url.empty()) {
        for (auto const& f : formats) {
            if (string_member(f, "url") == choice.url) {
                if (setup.remember_stream) {
                    setup.remember_stream(page, choice.url, f);
                }
                log("[RESOLVE] recorded TikTok preview stream for " + page);
                break;
            }
        }
    }
    return Preview{heights, std::move(choice), local_upgrade};
}

// Whether the window needs a local preview; nullopt when the page has no video to preview at all.
std::optional<bool> requires_local_preview(Preview const& preview, Formats const& formats, Setup const& setup) {
    auto const& log = setup.log;
    auto const& choice = preview.choice;
    // There are three outcomes: a direct url means no local preview, video formats without one
    // mean the window builds its own, and no video at all ends the resolution with
    // no_progressive_preview.
    if (!choice.url.empty()) {
        log("[RESOLVE] selected preview " + std::to_string(choice.height) + "p url_len=" +
            std::to_string(choice.url.size()) + " local_upgrade=" + std::to_string(preview.local_upgrade));
        return false;
    }
    if (!video_list(formats).empty()) {
        log("[RESOLVE] no muxed format (progressive=" + std::to_string(muxed_list(formats).size()) +
            "); frontend will build a local merged preview");
        return true;
    }
    log("[RESOLVE] no video formats at all — cannot preview");
    return std::nullopt;
}

struct CoreFields {
    std::string id;
    std::string title;
    Json thumbnail;
    double duration = 0;
};

// The video's id, title, thumbnail and duration (from the page, else its formats, else measured); nullopt when
// one the answer needs is missing.
std::optional<CoreFields> core_fields(Json const& info, Formats const& formats, Setup const& setup) {
    auto const id = string_member(info, "id");
    auto const title = string_member(info, "title");
    Json thumbnail;
    if (auto const t = string_member(info, "thumbnail")) {
        thumbnail = *t;
    }
    double duration = 0;
    // Duration comes from the page when it is a positive number, else from the greatest positive
    // format duration, else from one ffprobe measurement; a page with duration 0 and formats
    // without durations falls through to the measurement.
    if (info.is_object() && info.contains("duration") && info["duration"].is_number() &&
        info["duration"].get<double>() > 0) {
        duration = info["duration"].get<double>();
    } else if (auto const from_formats = greatest_format_duration(formats)) {
        duration = *from_formats;
    } else if (auto const measured = measure_duration(formats, setup)) {
        duration = *measured;
    }
    // An empty id or title counts as missing, just like a non-string one.
    if (!(duration > 0) || !id || id->empty() || !title || title->empty()) {
        return std::nullopt;
    }
    return CoreFields{*id, *title, std::move(thumbnail), duration};
}

std::string answer_text(CoreFields const& core, Preview const& preview, Formats const& formats, bool dash,
                        bool requires_local) {
    // The default json object keeps its keys sorted, so the serialised answer lists them
    // alphabetically whatever order they are set in.
    Json answer;
    answer["capabilities"] = {
        {"fast_max_height", preview.heights.fast_max},
        {"full_video_bytes", full_video_bytes(formats)},
        {"true_max_height", preview.heights.true_max},
        {"true_max_requires_reencode", preview.heights.true_max_requires_reencode},
    };
    answer["duration"] = core.duration;
    answer["id"] = core.id;
    answer["preview"] = {
        {"dash", dash},
        {"local_upgrade_height", preview.local_upgrade},
        {"requires_local_preview", requires_local},
        {"url", preview.choice.url},
    };
    answer["thumbnail"] = core.thumbnail;
    answer["title"] = core.title;
    // The answer is serialised compactly, with non-ASCII kept as it is and invalid UTF-8 in any
    // string replaced instead of throwing.
    return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

std::string handle_resolve(std::string_view url_text, Setup const& setup) {
    std::string const page = page_address(url_text);
    Json info;
    if (auto const failed = fetch_info(page, setup, info)) {
        return *failed;
    }

    Formats formats;
    if (info.is_object() && info.contains("formats") && info["formats"].is_array()) {
        // The formats are copied out of info so labelling can change them, while info keeps the
        // list yt-dlp printed for core_fields to read.
        formats.assign(info["formats"].begin(), info["formats"].end());
    }
    label_unlabelled_formats(formats, setup);

    auto const preview = choose_page_preview(page, formats, setup);
    auto const requires_local = requires_local_preview(preview, formats, setup);
    // This is checked before the core fields, so a page with no video answers
    // no_progressive_preview even when its id or title is missing.
    if (!requires_local) {
        return R"({"error":"no_progressive_preview"})";
    }
    auto const core = core_fields(info, formats, setup);
    if (!core) {
        return R"({"error":"invalid_core_fields"})";
    }

    bool dash = false;
    // DASH is offered only when the window would build a local preview or could upgrade one, and
    // remember_dash's boolean result becomes the answer's dash flag.
    if ((preview.local_upgrade >= 1 || *requires_local) && setup.remember_dash) {
        dash = setup.remember_dash(page, formats, core->duration);
        if (dash) {
            setup.log("[RESOLVE] streamable DASH preview available");
        }
    }
    return answer_text(*core, preview, formats, dash, *requires_local);
}

} // namespace morvane::commands::resolve
