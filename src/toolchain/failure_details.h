// The details a failed tool run gives the user: the system's reason in a line, as the tool or the system stated it.
// They travel to the interface and to analytics, so web addresses are cut to their scheme and host (a page or
// stream address may carry the user's own query) and the text is bounded.
#pragma once
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "toolchain/process.h"

namespace morvane::commands::download {

// Fed a tool's standard-error lines one by one, keeps the line that best says why the tool failed: the last line
// that ends in a system error text ("...: No space left on device", "[Errno 28] No space left on device"), else
// the last "ERROR:" line (yt-dlp), else the last other line that reads as an error (ffmpeg's closing
// "Conversion failed!" and "key=value" statistics are not), less yt-dlp's plea to report the problem. Memory stays
// bounded however long the tool talks.
class ToolErrorLine {
  public:
    void add(std::string_view line);
    // The kept line, addresses cut and at most kDetailsChars characters; empty when no line read as an error.
    [[nodiscard]] std::string text() const;
    // The kept system line says the disk is full (ENOSPC, EDQUOT): it stays full for another attempt.
    [[nodiscard]] bool out_of_space() const noexcept;

  private:
    int system_errno_ = 0;
    std::string system_;
    std::string error_;
    std::string other_;
};

inline constexpr std::size_t kDetailsChars = 300;

// A whole standard error fed line by line.
[[nodiscard]] ToolErrorLine error_lines(std::string_view standard_error);

// A tool's run failed: a failed status, or a full disk it reported while it exited 0 (ffmpeg does when only its
// trailer could not be written).
[[nodiscard]] bool run_failed(proc::ExitStatus const& status, ToolErrorLine const& errors) noexcept;

// "could not start <tool>: <error>", e.g. "could not start ffmpeg: pipe2: Too many open files".
[[nodiscard]] std::string start_failure_details(std::string_view tool, std::exception const& error);

// "<tool> failed (<status>)", followed by ": " and the error line when there is one.
[[nodiscard]] std::string run_failure_details(std::string_view tool, proc::ExitStatus const& status,
                                              ToolErrorLine const& errors);
[[nodiscard]] std::string run_failure_details(std::string_view tool, proc::ExitStatus const& status,
                                              std::string_view standard_error);

// "the server stopped sending: nothing received for <seconds> s" for a download ended after `quiet` without a byte;
// without quiet "the server stopped sending: the read timed out", for a tool that ended at its own read time-out.
[[nodiscard]] std::string stalled_details(std::optional<std::chrono::milliseconds> quiet);

// ffmpeg (the program's, or one yt-dlp runs) ends at its read time-out with what it had and exits 0: fed the tool's
// standard error line by line, tells whether a read of an opened input timed out.
class ReadTimeoutWatch {
  public:
    void see(std::string_view line) noexcept {
        input_open_ = input_open_ || line.starts_with("Input #");
        timed_out_ = timed_out_ || (input_open_ && line.ends_with(": Connection timed out"));
    }
    [[nodiscard]] bool timed_out() const noexcept { return timed_out_; }

  private:
    bool input_open_ = false;
    bool timed_out_ = false;
};

// "<tool> lost part of its source: <line>", the line (reports_lost_input of media_parse.h) without ffmpeg's
// "[hls @ 0x...]" prefix: a tool that exited 0 without all of its input.
[[nodiscard]] std::string lost_input_details(std::string_view tool, std::string_view line);

// Every "scheme://..." address in text cut to "scheme://host".
[[nodiscard]] std::string without_address_parts(std::string_view text);

} // namespace morvane::commands::download
