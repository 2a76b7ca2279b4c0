// The proof every road gives before it reports a clip done. A clip encoded to a frame plan must hold the planned
// number of frames, give or take one: more means it started early, fewer that its source was lost. Other clips
// are measured on their own streams and must hold the length asked for (the first video stream within one frame,
// else the first audio stream within 50 ms); longer ones pass, since stream copies keep their key-frame lead by
// design. A clip whose Out lies past the source's end is measured against the source's end.
//
// A tool that loses its source mid-clip (a stalled host ends ffmpeg's read with its time-out, and ffmpeg exits 0
// with what it had) leaves a short file; this is where that file stops being called a clip.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "toolchain/paths.h"

namespace morvane::commands::download {

// Seconds of source from the clip's In to the source's end; asked only when a file came out short. Nothing when
// they cannot be known (the file then counts as short).
using SourceLeft = std::function<std::optional<double>()>;

// Nothing when the file holds `wanted` seconds (or all the source has from In); otherwise why not, for the log:
// "short output: 1.040 s of 2.000 s" or "output without a measurable stream".
[[nodiscard]] std::optional<std::string> short_output(std::filesystem::path const& file, double wanted,
                                                      SourceLeft const& source_left, paths::ToolResolver const& tools);

// Nothing when the file's first video stream holds `frames` frames (the clip's range at `fps`, CutPlan::asked of
// cut_plan.h), one more or one fewer, or all the source has from In; otherwise why not: "long output: 195 frames of
// 175", "short output: 26 frames of 50" or "output without a measurable stream". A count further off passes when
// the stream's length is within a frame of frames / fps (a source of varying frame rate).
[[nodiscard]] std::optional<std::string> off_plan_output(std::filesystem::path const& file, std::int64_t frames,
                                                         double fps, SourceLeft const& source_left,
                                                         paths::ToolResolver const& tools);

} // namespace morvane::commands::download
