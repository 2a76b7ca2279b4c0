// The one routine every export download goes through: runs a prepared yt-dlp command, turns its progress into
// callbacks, keeps standard error for the caller's error analysis, retries a failed download up to twice and stops
// early on a cancel or a failure that retrying cannot cure.
//
// yt-dlp prints its "[download] NN%" lines on standard output and its errors (and the statistics of the ffmpeg it
// runs) on standard error: both are read for progress, only standard error is captured.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolchain/export_control.h"
#include "toolchain/process.h"

namespace morvane::commands::ytdlp {

// Receives the raw percent (0..100) of every line that carries one.
using ProgressFn = std::function<void(float percent)>;

struct RunResult {
    bool success = false;
    // Standard error of the last attempt, or "cancelled", or empty (see run_ytdlp_with_progress).
    std::string output;
    // A failure's system reason for the user (toolchain/failure_details.h); unset on success and on a cancel.
    std::optional<std::string> details;
    // Failed because the host stopped sending (see below): a fresh request may still find it willing.
    bool stalled = false;
};

// Waits of the runner. Tests shorten `second`; the logged numbers stay those of retry_wait_secs.
struct Timing {
    std::array<unsigned, 2> retry_wait_secs{3, 10};
    std::chrono::milliseconds second{1000};
    std::chrono::milliseconds cancel_poll{200};
    // A download that receives nothing for this long has stalled (zero: never). Longer than the tools' own read
    // time-outs, so that they may try again from where the host stopped first.
    std::chrono::milliseconds stall_limit{60'000};
};

inline constexpr std::size_t CAPTURE_LIMIT = 200'000;

// Runs command (reused unchanged for each attempt; the runner sets only its process group and streams) for clip:
//   (true, stderr)        exit status 0, and no segment of the ffmpeg it ran went missing (reports_lost_input)
//   (false, "cancelled")  cancelled before an attempt or during a retry wait
//   (false, "")           yt-dlp could not be started (logged "yt-dlp spawn error: <error>"; no retry)
//   (false, stderr)       failed with no output, after a cancel, with a permanent-failure text, with a full disk
//                         (ENOSPC, EDQUOT), or a third time; a run that lost a segment fails at once, its details
//                         naming the segment's line, and so does a failed fragmented download (one that printed
//                         "] Total fragments: ")
//   (false, stderr)       stalled: no sign of received data for timing.stall_limit, so its group was ended, or the
//                         ffmpeg it ran reported its open input's read time-out ("...: Connection timed out"); not
//                         retried, the details saying the server stopped sending (stalled_details)
// Other failures are retried after 3 s and 10 s, each logged "[RETRY] yt-dlp attempt <n> failed, retrying in
// <s>s: <last three lines, newest first, " | ", first 300 characters>". With use_ffmpeg_time and an
// expected_duration above 0, ffmpeg "time=" statistics count as progress too.
[[nodiscard]] RunResult run_ytdlp_with_progress(proc::Command command, ClipRef const& clip, bool use_ffmpeg_time,
                                                double expected_duration, ProgressFn const& on_progress,
                                                Timing const& timing = {});

// yt-dlp steered by its arguments alone: "--ignore-config" comes first, so no configuration file (portable, home,
// user or system) is read. The folders where it would look for them and for plugins are private to the program
// (proc::spawn).
[[nodiscard]] proc::Command ytdlp_command(std::filesystem::path program);

// Browser cookies for yt-dlp: none on this platform (yt-dlp cannot read Safari's cookies here and exits).
[[nodiscard]] std::vector<std::string> yt_dlp_cookie_args();

// Sleeps `seconds`, looking every 200 ms whether the clip or its export was cancelled: false as soon as it was.
[[nodiscard]] bool wait_unless_cancelled(ClipRef const& clip, unsigned seconds, Timing const& timing = {});

// The percent of a "[download]  42.7% of ..." line, when it lies in 0..100.
[[nodiscard]] std::optional<float> parse_ytdlp_progress_pct(std::string_view line);

// True when the text holds one of the failures that a retry cannot cure ("Private video", "Unsupported URL", ...).
[[nodiscard]] bool ytdlp_failure_is_permanent(std::string_view text);

// Whether a download still receives. yt-dlp prints a percent line for each block that arrives, and the ffmpeg it
// runs for sections prints statistics whose size and time move as data arrives; its reports of errors, retries and
// resumed requests are no sign of data. While yt-dlp works on its downloaded files alone (a merge or fix-up, silent
// while it runs) the watch rests, until the next "[download]" line.
class ReceiptWatch {
  public:
    explicit ReceiptWatch(std::chrono::milliseconds limit) : limit_{limit} {}
    void see(std::string_view line);
    // True once the limit has passed without a sign of data while the watch was not resting.
    [[nodiscard]] bool stalled() const;

  private:
    std::chrono::milliseconds limit_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    std::string size_;
    std::string time_;
    bool resting_ = false;
};

// The raw percent of one output line: yt-dlp's own percent, else (when allowed) ffmpeg's time against the
// expected duration, clamped to 0..100.
[[nodiscard]] std::optional<float> line_progress(std::string_view line, bool use_ffmpeg_time, double expected_duration);

// "[RETRY]" tail: the last three lines of captured, newest first, joined by " | ", cut to 300 characters.
[[nodiscard]] std::string retry_tail(std::string_view captured);

} // namespace morvane::commands::ytdlp
