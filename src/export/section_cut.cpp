/*
 * Builds the ffmpeg inputs and maps for a page's streams and runs the finished command under a
 * clip, turning ffmpeg's stderr into progress and into one failure message. source_inputs gives
 * every stream the same seek and read length, so all inputs begin together. source_maps takes the
 * video from input 0 and the audio from input 1 when there are two streams. run_section_tool
 * expects a command built from those inputs and its "-progress" lines.
 */
#include "export/section_cut.h"

#include <system_error>

#include "export/cut_plan.h"
#include "export/encode_progress.h"
#include "preview/tool_proxy.h"
#include "toolchain/failure_details.h"
#include "toolchain/log.h"
#include "toolchain/media_parse.h"
#include "toolchain/strings_util.h"
#include "toolchain/text.h"
#include "toolchain/tool_runs.h"

namespace morvane::commands::download {

std::vector<std::string> source_inputs(PageSource const& source, double from, double length, ExportSetup const& setup) {
    auto seek = input_seek(from, 0.0);
    // With no seek options the input starts at 0, so the read must also cover the skipped part:
    // from 0.03 and length 2 give "-t 2.030000". With a seek, reading already begins at from.
    double const read = seek.empty() ? from + length : length;
    seek.insert(seek.end(), {"-t", text::fixed(read, 6)});
    std::vector<std::string> args;
    for (auto const& stream : source.streams) {
        auto const input = stream_input_args(stream, seek, setup);
        args.insert(args.end(), input.begin(), input.end());
    }
    return args;
}

std::vector<std::string> source_maps(PageSource const& source, bool video, bool audio) {
    std::vector<std::string> maps;
    if (video && source.video) {
        maps.insert(maps.end(), {"-map", stream_map(source.streams[0], 0, 'v')});
    }
    if (audio && source.audio) {
        // Two streams mean separate video and audio inputs, so the audio is input 1. A single
        // stream carries both, so the audio is input 0.
        std::size_t const input = source.streams.size() == 2 ? 1 : 0;
        maps.insert(maps.end(), {"-map", stream_map(source.streams[input], input, 'a')});
    }
    return maps;
}

std::optional<std::string> run_section_tool(proc::Command cmd, ClipRef const& clip, double length,
                                            std::function<void(double)> const& progress, std::string* said) {
    ToolErrorLine errors;
    std::string last; // ffmpeg's last word, when no line reads as an error ("... does not contain any stream")
    std::string lost;
    ReadTimeoutWatch read_timeout;
    proc::ExitStatus status;
    try {
        http::through_tool_proxy(cmd);
        status = run_tracked_lines(std::move(cmd), clip, [&](std::string_view line) {
            // Only the first lost-input line is kept.
            if (lost.empty() && media::reports_lost_input(line)) {
                lost = line;
            }
            read_timeout.see(line);
            // Progress lines never count as errors and never become `last`.
            if (auto const f = encoded_fraction(line, length)) {
                progress(*f);
                return;
            }
            errors.add(line);
            // Lines holding '=' are skipped, since progress output is key=value, and so is
            // ffmpeg's "To ignore" hint. Of the rest, the latest wins.
            if (auto const trimmed = strings::trim(line);
                !trimmed.empty() && trimmed.find('=') == std::string_view::npos && !trimmed.starts_with("To ignore")) {
                last = text::take_chars(std::string{trimmed}, 1000);
            }
        });
    } catch (std::system_error const& e) {
        // A spawn failure arrives as std::system_error and is turned into start details, not
        // rethrown.
        return start_failure_details("ffmpeg", e);
    }
    // This is written before any check, so a caller sees error lines even from a run that exited
    // 0.
    if (said != nullptr) {
        *said = errors.text();
    }
    // A stall outranks the exit status. Under a cancel, the read time-out is ignored and the
    // status decides.
    if (read_timeout.timed_out() && !export_control::is_cancelled(clip)) {
        auto details = stalled_details(std::nullopt);
        log_to_file("[SECTION] ffmpeg stalled i=" + std::to_string(clip.clip_index) + ": " + details);
        return details;
    }
    if (!status.success()) {
        // The last plain line is used only when the error collector caught nothing.
        auto details = errors.text().empty() && !last.empty()
                           ? text::take_chars(without_address_parts("ffmpeg failed (" + status.describe() +
                                                                    "): " + text::lossy_utf8(last)),
                                              kDetailsChars)
                           : run_failure_details("ffmpeg", status, errors);
        log_to_file("[SECTION] ffmpeg failed i=" + std::to_string(clip.clip_index) + ": " + details);
        return details;
    }
    // Even an exit 0 fails when ffmpeg reported losing its input.
    if (!lost.empty()) {
        return lost_input_details("ffmpeg", lost);
    }
    return std::nullopt;
}

} // namespace morvane::commands::download
