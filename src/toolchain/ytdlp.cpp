#include "toolchain/ytdlp.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <exception>
#include <thread>

#include <nlohmann/json.hpp>

#include "toolchain/log.h"
#include "toolchain/media_parse.h"
#include "toolchain/strings_util.h"
#include "toolchain/text.h"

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

struct Stream {
    UniqueFd* fd;
    LineSplitter lines;
    bool captured;
};

// Reads standard output and standard error together until both end (a failed read ends that stream).
void read_streams(proc::Child& child, std::string& captured, bool use_ffmpeg_time, double expected_duration,
                  ProgressFn const& on_progress) {
    std::array<Stream, 2> streams{Stream{&child.stdout_pipe(), {}, false}, Stream{&child.stderr_pipe(), {}, true}};
    std::array<char, READ_CHUNK> buffer{};
    while (true) {
        std::array<pollfd, 2> fds{};
        std::array<Stream*, 2> owners{};
        nfds_t count = 0;
        for (auto& stream : streams) {
            if (stream.fd->valid()) {
                fds[count] = pollfd{stream.fd->get(), POLLIN, 0};
                owners[count] = &stream;
                ++count;
            }
        }
        if (count == 0) {
            return;
        }
        if (::poll(fds.data(), count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            Stream& stream = *owners[i];
            ssize_t const n = ::read(stream.fd->get(), buffer.data(), buffer.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (n <= 0) {
                // End of stream or a failed read; closing lets a tool still writing see a broken pipe.
                stream.fd->reset();
                continue;
            }
            stream.lines.feed(std::string_view{buffer.data(), static_cast<std::size_t>(n)}, [&](std::string_view raw) {
                auto const line = text::lossy_utf8(raw);
                if (stream.captured && captured.size() < CAPTURE_LIMIT) {
                    captured += line;
                    captured += '\n';
                }
                if (auto const pct = line_progress(line, use_ffmpeg_time, expected_duration); pct && on_progress) {
                    on_progress(*pct);
                }
            });
        }
    }
}

void emit_progress(AppHandlePtr const& app, nlohmann::json const& payload) {
    try {
        app->emit("export-progress", payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (...) {
        // A lost progress event is not worth failing a download for.
    }
}

nlohmann::json export_id_json(std::optional<std::string> const& export_id) {
    return export_id ? nlohmann::json(*export_id) : nlohmann::json(nullptr);
}

} // namespace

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

std::vector<std::string> yt_dlp_cookie_args() {
    return {};
}

bool wait_unless_cancelled(ClipRef const& clip, unsigned seconds, Timing const& timing) {
    return sleep_unless_cancelled(clip, timing.second * seconds, timing);
}

RunResult run_ytdlp_with_progress(proc::Command command, ClipRef const& clip, bool use_ffmpeg_time,
                                  double expected_duration, ProgressFn const& on_progress, Timing const& timing) {
    command.new_process_group = true;
    command.stdout_mode = proc::Stdio::Pipe;
    command.stderr_mode = proc::Stdio::Pipe;

    for (unsigned attempt = 0;; ++attempt) {
        if (export_control::is_cancelled(clip)) {
            return {false, "cancelled"};
        }
        std::optional<proc::Child> child;
        try {
            child.emplace(proc::spawn(command));
        } catch (std::exception const& e) {
            download::log_to_file(std::string{"yt-dlp spawn error: "} + e.what());
            return {false, {}};
        }
        auto const pid = static_cast<std::uint32_t>(child->pid());
        export_control::track(clip, pid);

        std::string captured;
        read_streams(*child, captured, use_ffmpeg_time, expected_duration, on_progress);
        auto const status = child->wait();
        export_control::untrack(clip, pid);
        child.reset();

        if (status.success()) {
            return {true, std::move(captured)};
        }
        if (captured.empty() || export_control::is_cancelled(clip) || ytdlp_failure_is_permanent(captured) ||
            attempt >= timing.retry_wait_secs.size()) {
            return {false, std::move(captured)};
        }
        unsigned const wait_secs = timing.retry_wait_secs[attempt];
        download::log_to_file("[RETRY] yt-dlp attempt " + std::to_string(attempt + 1) + " failed, retrying in " +
                              std::to_string(wait_secs) + "s: " + retry_tail(captured));
        if (!sleep_unless_cancelled(clip, timing.second * wait_secs, timing)) {
            return {false, "cancelled"};
        }
    }
}

ProgressFn clip_progress(AppHandlePtr app, ClipRef clip, std::uint64_t total_clips, float scale,
                         std::int64_t& last_sent) {
    return [app = std::move(app), clip = std::move(clip), total_clips, scale, &last_sent](float p) {
        auto const value = static_cast<std::int64_t>(std::round(p * scale));
        if (value <= last_sent) {
            return;
        }
        last_sent = value;
        emit_progress(app, nlohmann::json{{"clipIndex", clip.clip_index},
                                          {"totalClips", total_clips},
                                          {"phase", "clip"},
                                          {"clipPercent", value},
                                          {"client_export_id", export_id_json(clip.export_id)}});
    };
}

ProgressFn global_progress(AppHandlePtr app, std::optional<std::string> export_id, std::uint64_t total_clips,
                           std::string phase, float scale, float offset, std::int64_t& last_sent) {
    return [app = std::move(app), export_id = std::move(export_id), total_clips, phase = std::move(phase), scale,
            offset, &last_sent](float p) {
        auto const value = static_cast<std::int64_t>(std::round(p * scale + offset));
        if (value <= last_sent) {
            return;
        }
        last_sent = value;
        emit_progress(app, nlohmann::json{{"totalClips", total_clips},
                                          {"phase", phase},
                                          {"globalPercent", value},
                                          {"client_export_id", export_id_json(export_id)}});
    };
}

} // namespace morvane::commands::ytdlp
