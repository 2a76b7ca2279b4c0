#include "export/cut_plan.h"

#include <algorithm>
#include <cmath>

#include "toolchain/text.h"

namespace morvane::commands::download {

CutPlan plan_cut(double in, double out, double fps, std::optional<double> measured_first,
                 std::optional<double> source_length) {
    double const end = std::min(out, source_length.value_or(kLongestSource));
    CutPlan plan;
    plan.grid = std::floor(std::clamp(in, 0.0, kLongestSource) * fps + 0.000001) / fps;
    plan.first = (measured_first && std::abs(*measured_first - plan.grid) < 1.0) ? *measured_first : plan.grid;
    double const count = std::floor(std::clamp((end - plan.first) * fps + 0.001, 1.0, kLongestSource * 1000.0));
    // A frame rate that is no number leaves NaN, which clamp passes through and no integer can hold.
    plan.frames = count >= 1.0 ? static_cast<std::int64_t>(count) : 1;
    plan.length = static_cast<double>(plan.frames) / fps;
    return plan;
}

std::int64_t asked_frames(double in, double out, double fps, std::optional<double> source_length) {
    // Counted from In itself rather than from the frame that holds it.
    return plan_cut(in, out, fps, std::clamp(in, 0.0, kLongestSource), source_length).frames;
}

namespace {

constexpr double kShortestInputSeek = 0.05;

} // namespace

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
