// The proof of a stream-copied clip's frames against its plan (cut_plan.h): the frames it shows, decoded, are the
// planned number, the first is shown at the clip's start, and each follows the one before by one frame. A copy
// that ends in decode order shows a frame from later in the source after a gap, and one that starts a frame early
// or late shows one too many or too few.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "toolchain/paths.h"

namespace morvane::commands::download {

// Nothing when the file's first video stream shows exactly `frames` frames in that order at `fps`; otherwise why
// not, for the log and the clip's details: "output without a measurable stream", "long output: 40 frames of 38",
// "short output: 37 frames of 38", "first frame at 0.080 s" or "frame 39 of 40 follows the one before after
// 0.080 s".
[[nodiscard]] std::optional<std::string> frames_off_plan(std::filesystem::path const& file, std::int64_t frames,
                                                         double fps, paths::ToolResolver const& tools);

} // namespace morvane::commands::download
