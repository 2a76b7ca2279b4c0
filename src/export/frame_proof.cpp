/*
 * Decodes a clip's shown frame times and returns the first way they differ from the planned count
 * and rate, checking the count before any timing.
 */
#include "export/frame_proof.h"

#include <cmath>
#include <vector>

#include "toolchain/probes.h"
#include "toolchain/text.h"

namespace morvane::commands::download {

std::optional<std::string> frames_off_plan(std::filesystem::path const& file, std::int64_t frames, double fps,
                                           paths::ToolResolver const& tools) {
    auto const times = media::probe_shown_frame_times(file, tools);
    if (!times || times->empty()) {
        return "output without a measurable stream";
    }
    auto const shown = static_cast<std::int64_t>(times->size());
    if (shown != frames) {
        return std::string{shown > frames ? "long" : "short"} + " output: " + std::to_string(shown) + " frames of " +
               std::to_string(frames);
    }
    // A zero, negative or NaN rate skips the timing checks, so only the frame count is proven.
    if (!(fps > 0)) {
        return std::nullopt;
    }
    double const frame = 1.0 / fps;
    // At 25 fps a frame lasts 0.04 s, so the first frame must lie within 0.02 s of zero, and each
    // later step must fall between 0.02 s and 0.06 s; a 0.08 s step fails.
    if (std::abs(times->front()) > frame / 2) {
        return "first frame at " + text::fixed(times->front(), 3) + " s";
    }
    for (std::size_t i = 1; i < times->size(); ++i) {
        double const step = (*times)[i] - (*times)[i - 1];
        if (step < frame / 2 || step > frame * 1.5) {
            // The number given is the later frame of the pair, counted from one.
            return "frame " + std::to_string(i + 1) + " of " + std::to_string(shown) +
                   " follows the one before after " + text::fixed(step, 3) + " s";
        }
    }
    return std::nullopt;
}

} // namespace morvane::commands::download
