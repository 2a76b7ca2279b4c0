#include "toolchain/ytdlp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <thread>

#include "toolchain/failure_details.h"
#include "toolchain/log.h"
#include "toolchain/media_parse.h"
#include "toolchain/strings_util.h"
#include "toolchain/text.h"
#include "toolchain/tool_runs.h"

namespace morvane::commands::ytdlp {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::array<std::string_view, 10> permanent_failures{
    "Private video",
    "Video unavailable",
    "This video is not available",
    "Sign in to confirm your age",
    "members-only",
    "Join this channel",
    "Requested format is not available",
    "Unsupported URL",
    "This live event will begin",
    "No video formats found",
};

// yt-dlp's post-processors that work on the downloaded files only.
constexpr std::array<std::string_view, 5> local_steps{"[Merger]", "[Fixup", "[ExtractAudio]", "[VideoRemuxer]",
                                                      "[VideoConvertor]"};

// Words of the lines that report a failed, retried or resumed read rather than data.
constexpr std::array<std::string_view, 11> no_data_words{
    "error", "warning", "retr", "reconnect", "resum", "timed out", "timeout", "fail", "invalid", "unable", "cannot"};

// The value after `key` (ffmpeg's "size=  256kB", "time=00:00:01.00"), up to the next space.
std::optional<std::string_view> stats_field(std::string_view line, std::string_view key) {
    auto const at = line.find(key);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    auto const value = strings::trim_start(line.substr(at + key.size()));
    return value.substr(0, value.find(' '));
}

// Sleeps until `wait` has passed, looking at the cancel marks in between; false once the clip is cancelled.
bool sleep_unless_cancelled(ClipRef const& clip, Clock::duration wait, Timing const& timing) {
    auto const deadline = Clock::now() + wait;
    while (true) {
        auto const now = Clock::now();
        if (now >= deadline) {
            break;
        }
        if (export_control::is_cancelled(clip)) {
            return false;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(timing.cancel_poll, deadline - now));
    }
    return !export_control::is_cancelled(clip);
}

} // namespace

void ReceiptWatch::see(std::string_view raw) {
    auto const line = strings::trim(raw);
    if (std::any_of(local_steps.begin(), local_steps.end(), [&](auto tag) { return line.starts_with(tag); })) {
        resting_ = true;
        return;
    }
    if (line.starts_with("[download]")) {
        resting_ = false;
    }
    auto const lower = strings::ascii_lower(line);
    if (std::any_of(no_data_words.begin(), no_data_words.end(),
                    [&](auto word) { return lower.find(word) != std::string::npos; })) {
        return;
    }
    bool stats = false;
    bool moved = false;
    for (auto [key, last] : {std::pair{"size=", &size_}, std::pair{"time=", &time_}}) {
        if (auto const value = stats_field(line, key)) {
            stats = true;
            moved = moved || *value != *last;
            last->assign(*value);
        }
    }
    if (!stats || moved) {
        last_ = Clock::now();
    }
}

bool ReceiptWatch::stalled() const {
    return limit_.count() > 0 && !resting_ && Clock::now() - last_ >= limit_;
}

std::optional<float> parse_ytdlp_progress_pct(std::string_view line) {
    constexpr std::string_view tag = "[download]";
    line = strings::trim(line);
    if (!line.starts_with(tag)) {
        return std::nullopt;
    }
    std::string_view rest = strings::trim_start(line.substr(tag.size()));
    rest = rest.substr(0, rest.find('%'));
    auto const pct = strings::parse_f32(strings::trim(rest));
    if (!pct || !(*pct >= 0.0F && *pct <= 100.0F)) {
        return std::nullopt;
    }
    return pct;
}

bool ytdlp_failure_is_permanent(std::string_view text) {
    return std::any_of(permanent_failures.begin(), permanent_failures.end(),
                       [&](std::string_view needle) { return text.find(needle) != std::string_view::npos; });
}

std::optional<float> line_progress(std::string_view line, bool use_ffmpeg_time, double expected_duration) {
    if (auto const pct = parse_ytdlp_progress_pct(line)) {
        return pct;
    }
    if (!use_ffmpeg_time || !(expected_duration > 0.0)) {
        return std::nullopt;
    }
    auto const t = media::parse_ffmpeg_stats_time(line);
    if (!t) {
        return std::nullopt;
    }
    return static_cast<float>(std::clamp(*t / expected_duration * 100.0, 0.0, 100.0));
}

std::string retry_tail(std::string_view captured) {
    auto lines = strings::split_lines(captured);
    std::string tail;
    std::size_t taken = 0;
    for (auto it = lines.rbegin(); it != lines.rend() && taken < 3; ++it, ++taken) {
        if (taken > 0) {
            tail += " | ";
        }
        tail += *it;
    }
    return text::take_chars(tail, 300);
}

proc::Command ytdlp_command(std::filesystem::path program) {
    return proc::command(std::move(program)).arg("--ignore-config");
}

std::vector<std::string> yt_dlp_cookie_args() {
    return {};
}

bool wait_unless_cancelled(ClipRef const& clip, unsigned seconds, Timing const& timing) {
    return sleep_unless_cancelled(clip, timing.second * seconds, timing);
}

RunResult run_ytdlp_with_progress(proc::Command command, ClipRef const& clip, bool use_ffmpeg_time,
                                  double expected_duration, ProgressFn const& on_progress, Timing const& timing) {
    for (unsigned attempt = 0;; ++attempt) {
        if (export_control::is_cancelled(clip)) {
            return {false, "cancelled"};
        }
        std::string captured;
        download::ToolErrorLine errors;
        std::string lost; // the first line of the ffmpeg it runs that says a segment never arrived
        bool fragmented = false;
        ReceiptWatch watch{timing.stall_limit};
        bool stalled = false;
        download::ReadTimeoutWatch read_timeout;
        auto const progress_of = [&](std::string_view line) {
            watch.see(line);
            fragmented = fragmented || line.find("] Total fragments: ") != std::string_view::npos;
            if (auto const pct = line_progress(line, use_ffmpeg_time, expected_duration); pct && on_progress) {
                on_progress(*pct);
            }
        };
        proc::ExitStatus status;
        try {
            // A last line without its line end is a line the tool never finished: dropped.
            status = download::run_tracked_streams(
                command, clip, [&](std::string_view raw) { progress_of(text::lossy_utf8(raw)); },
                [&](std::string_view raw) {
                    auto const line = text::lossy_utf8(raw);
                    if (captured.size() < CAPTURE_LIMIT) {
                        (captured += line) += '\n';
                    }
                    errors.add(line);
                    if (lost.empty() && media::reports_lost_input(line)) {
                        lost = line;
                    }
                    read_timeout.see(line);
                    progress_of(line);
                },
                proc::Unterminated::Drop, [&] { return stalled = stalled || watch.stalled(); });
        } catch (std::exception const& e) {
            download::log_to_file(std::string{"yt-dlp spawn error: "} + e.what());
            return {false, {}, download::start_failure_details("yt-dlp", e)};
        }

        if ((stalled || read_timeout.timed_out()) && !export_control::is_cancelled(clip)) {
            // Not retried: the host that held this attempt holds the next one as long.
            auto details = download::stalled_details(stalled ? std::optional{timing.stall_limit} : std::nullopt);
            download::log_to_file("yt-dlp stalled: " + details);
            return {false, std::move(captured), std::move(details), true};
        }
        if (status.success() && lost.empty()) {
            return {true, std::move(captured)};
        }
        auto details = lost.empty() ? download::run_failure_details("yt-dlp", status, errors)
                                    : download::lost_input_details("yt-dlp", lost);
        // Not retried after a lost segment: the next attempt would find the output there and take it as done. Nor
        // after a fragmented download failed: the next attempt resumes after the fragments yt-dlp recorded as
        // appended, and its parallel fragment threads can record one that never was (a fragment left out silently).
        if (captured.empty() || !lost.empty() || fragmented || export_control::is_cancelled(clip) ||
            ytdlp_failure_is_permanent(captured) || errors.out_of_space() || attempt >= timing.retry_wait_secs.size()) {
            return {false, std::move(captured), std::move(details)};
        }
        unsigned const wait_secs = timing.retry_wait_secs[attempt];
        download::log_to_file("[RETRY] yt-dlp attempt " + std::to_string(attempt + 1) + " failed, retrying in " +
                              std::to_string(wait_secs) + "s: " + retry_tail(captured));
        if (!sleep_unless_cancelled(clip, timing.second * wait_secs, timing)) {
            return {false, "cancelled"};
        }
    }
}

} // namespace morvane::commands::ytdlp
