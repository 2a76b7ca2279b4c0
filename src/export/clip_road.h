// Shared frame of the per-clip export's roads (internal to the export layer): the values of one clip, the proof
// and delivery of a finished file, the two exits every road ends through (a failure removes the clip's working
// files), and the yt-dlp download of the whole page.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/clip_inputs.h"
#include "export/exact_cut.h"
#include "export/export_setup.h"
#include "export/job_results.h"
#include "export/output_check.h"
#include "toolchain/process.h"

namespace morvane::commands::download::road {

struct Clip {
    ClipInputs const& in;
    ExportSetup const& setup;
    ClipRef ref;
    ClipValues values;
    double length = 0;          // L
    std::string stem;           // sanitised name
    std::filesystem::path temp; // the job's temporary folder
    std::filesystem::path ffmpeg;
    std::string ffmpeg_text;
};

// Seconds of the page's source from In on, as the format that the selector picks states them; asked (once) only
// when a file comes out short.
[[nodiscard]] SourceLeft page_source_left(Clip const& c, std::string selector);

// Nothing when the finished file holds the clip's length L (or all the source has from In); otherwise the file is
// removed and the reason, logged as "[FAST] short output i={} ({}): {}" with the road's name, is returned.
[[nodiscard]] std::optional<std::string> refuse_short(Clip const& c, std::filesystem::path const& file,
                                                      SourceLeft const& source_left, std::string_view road);

// The same for a clip encoded to a frame plan: nothing when it holds the frames of its range (CutPlan::asked), give
// or take one.
[[nodiscard]] std::optional<std::string> refuse_off_plan(Clip const& c, std::filesystem::path const& file,
                                                         std::int64_t frames, double fps, SourceLeft const& source_left,
                                                         std::string_view road);

// Moves the proven file into the export folder under the first free "<stem>.<ext>", "<stem> (1).<ext>", ...
// (chosen at the moment of the move) and takes the success exit; on_placed sees the final path first. A move that
// fails removes the file and takes the failure exit with "save_failed", the folder's error in the details.
[[nodiscard]] ClipResult deliver(Clip const& c, std::filesystem::path const& file, std::string_view ext,
                                 std::function<void(std::filesystem::path const&)> const& on_placed = {});

[[nodiscard]] ClipResult success_exit(Clip const& c, std::filesystem::path const& path);
// details: the system's reason (toolchain/failure_details.h).
[[nodiscard]] ClipResult failure_exit(Clip const& c, std::string_view reason,
                                      std::optional<std::string> details = std::nullopt);

// yt-dlp downloading the page with the middle arguments to the output template, in the export folder.
[[nodiscard]] proc::Command page_download(Clip const& c, std::vector<std::string> const& middle,
                                          std::string const& output);

// A section of the page's selected format in a working file: the program's own ffmpeg copies its streams from
// `from` up to `to` (source times, section_cut.h) keeping the source's own time stamps, so where the file stands
// in the source is measured, never assumed. A seek that gives no stream (ffmpeg's HLS reader on fMP4 segments)
// (or fails) is retried from the source's start.
struct Section {
    std::optional<ClipResult> ended;           // the page's streams could not be read: the clip's failure exit, taken
    std::optional<std::filesystem::path> file; // none when no section could be taken; why in `failure`
    std::optional<std::string> failure;
    bool tool_failed = false; // ffmpeg failed (rather than writing a section that is no use, or its host stalled)
    double origin = 0;        // the source time at the file's time 0
    PageSource source;
};
[[nodiscard]] Section take_section(Clip const& c, std::string const& selector, double from, double to,
                                   std::filesystem::path const& file, std::string_view reason, double progress_share);

// "mov" for ProRes, "mp4" otherwise.
[[nodiscard]] std::string video_ext(Clip const& c);

} // namespace morvane::commands::download::road
