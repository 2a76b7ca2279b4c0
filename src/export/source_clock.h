// The source's clock, one home for every road: where a source starts and where its frames start, on the clock
// ffprobe reports (times relative to the source's own start time, whatever the container's offsets, B-frame delays
// or audio priming), and the proof that a clip holds the frames planned from it (cut_plan.h). A stream copy that
// ends in decode order shows a frame from later in the source after a gap, and one that starts a frame early or
// late shows one too many or too few.
//
// Every question runs ffprobe recorded under the clip (a cancel ends it), with the setup's network time-out on a
// network source, through the tool proxy.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "export/export_setup.h"
#include "toolchain/export_control.h"
#include "toolchain/paths.h"
#include "toolchain/process.h"

namespace morvane::commands::download {

// ffprobe "-v error", the input options, the query and the source; nothing when it cannot be started.
[[nodiscard]] std::optional<proc::Output> ffprobe_query(std::vector<std::string> const& options,
                                                        std::vector<std::string> const& query,
                                                        std::string const& source, ClipRef const& clip,
                                                        ExportSetup const& setup);

// The source's own start time and length (ffprobe's format section); nothing unless ffprobe succeeded (a probe cut
// short by the network would state a start of 0). A DASH manifest's clock starts at its video: its renditions are
// separate streams, and the audio's priming, which ffmpeg's reading of the manifest places before the video, is no
// sound ahead of the picture (the window, like a progressive copy of the same streams, starts both together).
// seek_offset: what to add to a time on this clock for an input seek (-ss) on the source, which ffmpeg counts from
// the format's start.
struct SourceTimes {
    double start = 0.0;
    std::optional<double> length;
    double seek_offset = 0.0;
};
[[nodiscard]] std::optional<SourceTimes> source_times(std::vector<std::string> const& options,
                                                      std::string const& source, ClipRef const& clip,
                                                      ExportSetup const& setup);

// first: the presentation time (relative to the source's start time) of the last video frame that starts at or
// before t (within 10 microseconds, ffprobe's rounding), read from ffprobe's listing of the packets around t; nothing
// unless ffprobe succeeded and its listing runs past t (a listing cut short by the network names an earlier frame).
// source_length: the source's duration as ffprobe states it. input: ffprobe input options followed by the source as
// last element.
struct FrameStart {
    std::optional<double> first;
    std::optional<double> source_length;
    double seek_offset = 0.0; // as in SourceTimes
};
[[nodiscard]] FrameStart frame_start_at(std::vector<std::string> const& input, double t, ClipRef const& clip,
                                        ExportSetup const& setup);

// Nothing when the file's first video stream shows exactly `frames` frames in that order at `fps`; otherwise why
// not, for the log and the clip's details: "output without a measurable stream", "long output: 40 frames of 38",
// "short output: 37 frames of 38", "first frame at 0.080 s" or "frame 39 of 40 follows the one before after
// 0.080 s".
[[nodiscard]] std::optional<std::string> frames_off_plan(std::filesystem::path const& file, std::int64_t frames,
                                                         double fps, paths::ToolResolver const& tools);

} // namespace morvane::commands::download
