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

// A frame that starts this close after a mark starts at it: ffprobe prints times to the microsecond, and a mark on
// a frame's start carries that rounding. Anything wider takes the next frame for a mark just before it (at 29.97 fps
// frame 15 starts at 0.5005 s, half a millisecond after a mark at 0.5 s). The window's seeks go this far past a
// mark, so that it shows the frame a cut counts from that mark, at In and at Out alike.
inline constexpr double kSameInstant = 0.00001;

struct CutPlan {
    double grid = 0;  // the frame-grid start of In
    double first = 0; // the start of the first frame written, relative to the source's start
    std::int64_t frames = 1;
    double length = 0; // frames / fps
    // The frames the clip's range itself holds, counted from In rather than from the frame that holds it. The
    // frames planned are these or one more; the finished clip is measured against these.
    std::int64_t asked = 1;
};

// grid: the start of the frame holding In + kSameInstant on a grid of 1/fps from 0.
// first: the measured start of the frame shown at In when it lies within a second of the grid, else the grid.
// frames: the frames from first up to the one holding Out + kSameInstant, at least 1:
// max(floor((out + kSameInstant - first) * fps), 1), out taken no further than the source's length when known.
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
