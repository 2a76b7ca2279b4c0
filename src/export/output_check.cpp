#include "export/output_check.h"

#include <algorithm>

#include "toolchain/probes.h"
#include "toolchain/text.h"

namespace morvane::commands::download {

namespace {

constexpr double kAudioTolerance = 0.05;
constexpr double kRounding = 0.001; // the containers' time bases

} // namespace

std::optional<std::string> short_output(std::filesystem::path const& file, double wanted, SourceLeft const& source_left,
                                        paths::ToolResolver const& tools) {
    auto span = media::probe_stream_span(file, 'v', tools);
    double tolerance = kAudioTolerance;
    if (span) {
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
    if (auto const left = source_left ? source_left() : std::nullopt;
        left && span->duration + tolerance >= std::min(wanted, *left)) {
        return std::nullopt;
    }
    return "short output: " + text::fixed(span->duration, 3) + " s of " + text::fixed(wanted, 3) + " s";
}

} // namespace morvane::commands::download
