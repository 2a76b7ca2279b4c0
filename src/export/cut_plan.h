// The frame-exact plan of one clip, shared by the online and the local-file road: which frame comes first, how
// many frames follow, where ffmpeg seeks each input, and the output limits that make it write exactly those frames.
//
// Clip bounds are clamped before any of this turns a time into a frame number: a bound past the source's end (or
// past any real source) cannot overflow the conversion.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane::commands::download {

// Longer than any source this program meets (a year): bounds beyond it are treated as this.
inline constexpr double kLongestSource = 365.0 * 24 * 3600;

struct CutPlan {
    double grid = 0;  // the frame-grid start of In
    double first = 0; // the start of the first frame written, relative to the source's start
    std::int64_t frames = 1;
    double length = 0; // frames / fps
    // The frames the clip's range itself holds, counted from In rather than from the frame that holds it. The
    // frames planned are these or one more; the finished clip is measured against these.
    std::int64_t asked = 1;
};

// first: the measured start of the frame shown at In when it lies within a second of the grid, else the grid.
// frames: max(floor((out - first) * fps + 0.001), 1), out taken no further than the source's length when known.
// asked: the same from In itself (when within a second of the grid).
[[nodiscard]] CutPlan plan_cut(double in, double out, double fps, std::optional<double> measured_first,
                               std::optional<double> source_length = std::nullopt);

// The seek that lands on a frame starting at `at`, at−back (6 decimals): an input seek ("-ss" before that input's
// "-i"), except within the first 50 ms of the source, where ffmpeg's HLS demuxer lands a segment late (it does for
// "-ss 0.000000" when the stream's start time is not 0). There the input is read from its start and the output
// drops what lies before the seek (output_skip, placed after the inputs). Each gives nothing when not needed.
[[nodiscard]] std::vector<std::string> input_seek(double at, double back);
[[nodiscard]] std::vector<std::string> output_skip(double at, double back);

// "-frames:v" N "-t" length (6 decimals).
[[nodiscard]] std::vector<std::string> frame_limits(CutPlan const& plan);

} // namespace morvane::commands::download
