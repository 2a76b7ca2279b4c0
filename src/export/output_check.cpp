/*
 * Measures a finished file with probes and decides whether it may count as the clip asked for.
 * short_output compares a stream's duration with the wanted seconds, and off_plan_output compares
 * the first video stream's frame count with a frame plan. Both excuse a shortfall only when the
 * source itself ends sooner, and they call source_left only after the plain test has failed.
 */
#include "export/output_check.h"

#include <algorithm>
#include <cmath>

#include "toolchain/probes.h"
#include "toolchain/text.h"

namespace morvane::commands::download {

namespace {

// Slack for a file with no video stream, and the frame length used when a frame rate is zero or
// less.
constexpr double kAudioTolerance = 0.05;
constexpr double kRounding = 0.001; // the containers' time bases

} // namespace

std::optional<std::string> short_output(std::filesystem::path const& file, double wanted, SourceLeft const& source_left,
                                        paths::ToolResolver const& tools) {
    auto span = media::probe_stream_span(file, 'v', tools);
    double tolerance = kAudioTolerance;
    if (span) {
        // One frame plus rounding: at 25 fps the tolerance is 0.04 + 0.001 = 0.041 s, so a 1.960 s
        // stream passes for 2.000 s wanted.
        tolerance = (span->fps > 0 ? 1.0 / span->fps : kAudioTolerance) + kRounding;
    } else {
        span = media::probe_stream_span(file, 'a', tools);
    }
    if (!span) {
        return std::string{"output without a measurable stream"};
    }
    if (span->duration + tolerance >= wanted) {
        return std::nullopt;
    }
    // With 2.0 s wanted, 1.5 s left in the source and 1.47 s held, 1.47 + 0.041 = 1.511 >= 1.5, so
    // the file passes.
    if (auto const left = source_left ? source_left() : std::nullopt;
        left && span->duration + tolerance >= std::min(wanted, *left)) {
        return std::nullopt;
    }
    return "short output: " + text::fixed(span->duration, 3) + " s of " + text::fixed(wanted, 3) + " s";
}

std::optional<std::string> off_plan_output(std::filesystem::path const& file, std::int64_t frames, double fps,
                                           SourceLeft const& source_left, paths::ToolResolver const& tools) {
    auto const count = media::probe_frame_count(file, tools);
    if (!count || *count <= 0) {
        return std::string{"output without a measurable stream"};
    }
    // A plan of 50 frames accepts counts from 49 to 51.
    if (*count + 1 >= frames && *count <= frames + 1) {
        return std::nullopt;
    }
    // A source of varying frame rate holds more or fewer frames than its average rate gives: a count off by more
    // than one counts only when the stream's length is off by more than a frame as well.
    auto const span = media::probe_stream_span(file, 'v', tools);
    double const tolerance = (fps > 0 ? 1.0 / fps : kAudioTolerance) + kRounding;
    double const wanted = fps > 0 ? static_cast<double>(frames) / fps : 0.0;
    auto const of = " frames of " + std::to_string(frames);
    // Too many frames is refused unless the duration shows the stream is not longer; with no span,
    // the count alone decides.
    if (*count > frames + 1 && (!span || span->duration > wanted + tolerance)) {
        return "long output: " + std::to_string(*count) + of;
    }
    if (*count + 1 >= frames || (span && span->duration + tolerance >= wanted)) {
        return std::nullopt;
    }
    if (auto const left = source_left ? source_left() : std::nullopt; left && fps > 0) {
        // The frames the rest of the source can hold: 1.2 s left at 25 fps floors 30.001 to 30, so
        // a count of 29 passes.
        if (double const held = std::floor(*left * fps + 0.001); static_cast<double>(*count + 1) >= held) {
            return std::nullopt;
        }
    }
    return "short output: " + std::to_string(*count) + of;
}

} // namespace morvane::commands::download
