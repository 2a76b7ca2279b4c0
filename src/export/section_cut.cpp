#include "export/section_cut.h"

#include <system_error>

#include "export/cut_plan.h"
#include "export/encode_progress.h"
#include "preview/tool_proxy.h"
#include "toolchain/failure_details.h"
#include "toolchain/log.h"
#include "toolchain/media_parse.h"
#include "toolchain/text.h"
#include "toolchain/tool_runs.h"

namespace morvane::commands::download {

std::vector<std::string> source_inputs(PageSource const& source, double from, double length, ExportSetup const& setup) {
    auto seek = input_seek(from, 0.0);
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
        std::size_t const input = source.streams.size() == 2 ? 1 : 0;
        maps.insert(maps.end(), {"-map", stream_map(source.streams[input], input, 'a')});
    }
    return maps;
}

std::optional<std::string> run_section_tool(proc::Command cmd, ClipRef const& clip, double length,
                                            std::function<void(double)> const& progress) {
    ToolErrorLine errors;
    std::string lost;
    proc::ExitStatus status;
    try {
        http::through_tool_proxy(cmd);
        status = run_tracked_lines(std::move(cmd), clip, [&](std::string_view line) {
            if (lost.empty() && media::reports_lost_input(line)) {
                lost = line;
            }
            if (auto const f = encoded_fraction(line, length)) {
                progress(*f);
                return;
            }
            errors.add(line);
        });
    } catch (std::system_error const& e) {
        return start_failure_details("ffmpeg", e);
    }
    if (!status.success()) {
        auto details = run_failure_details("ffmpeg", status, errors);
        log_to_file("[SECTION] ffmpeg failed i=" + std::to_string(clip.clip_index) + ": " + details);
        return details;
    }
    if (!lost.empty()) {
        return lost_input_details("ffmpeg", lost);
    }
    return std::nullopt;
}

} // namespace morvane::commands::download
