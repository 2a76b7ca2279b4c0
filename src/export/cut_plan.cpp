#include "export/cut_plan.h"

#include <algorithm>
#include <cmath>

#include "toolchain/text.h"

namespace morvane::commands::download {

namespace {

constexpr double kShortestInputSeek = 0.05;

// `at` when it lies within a second of the grid, else the grid.
double start_near(std::optional<double> at, double grid) {
    return (at && std::abs(*at - grid) < 1.0) ? *at : grid;
}

// max(floor((end + kSameInstant - from) * fps), 1).
std::int64_t frames_between(double from, double end, double fps) {
    double const count = std::floor(std::clamp((end + kSameInstant - from) * fps, 1.0, kLongestSource * 1000.0));
    // A frame rate that is no number leaves NaN, which clamp passes through and no integer can hold.
    return count >= 1.0 ? static_cast<std::int64_t>(count) : 1;
}

} // namespace

CutPlan plan_cut(double in, double out, double fps, std::optional<double> measured_first,
                 std::optional<double> source_length) {
    double const end = std::min(out, source_length.value_or(kLongestSource));
    double const from = std::clamp(in, 0.0, kLongestSource);
    CutPlan plan;
    plan.grid = std::floor((from + kSameInstant) * fps) / fps;
    plan.first = start_near(measured_first, plan.grid);
    plan.frames = frames_between(plan.first, end, fps);
    plan.length = static_cast<double>(plan.frames) / fps;
    plan.asked = frames_between(start_near(from, plan.grid), end, fps);
    return plan;
}

// Decided on `at` alone, so that every input of one cut takes the same way.
std::vector<std::string> input_seek(double at, double back) {
    if (at < kShortestInputSeek) {
        return {};
    }
    return {"-ss", text::fixed(std::max(at - back, 0.0), 6)};
}

std::vector<std::string> output_skip(double at, double back) {
    double const seek = std::max(at - back, 0.0);
    if (at >= kShortestInputSeek || seek <= 0.0) {
        return {};
    }
    return {"-ss", text::fixed(seek, 6)};
}

std::vector<std::string> frame_limits(CutPlan const& plan) {
    return {"-frames:v", std::to_string(plan.frames), "-t", text::fixed(plan.length, 6)};
}

} // namespace morvane::commands::download
