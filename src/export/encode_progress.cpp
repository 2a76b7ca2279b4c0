/*
 * Turns ffmpeg's out_time_ms progress line, read as microseconds, into a share of the expected
 * duration, clamped to 0..1.
 */
#include "export/encode_progress.h"

#include <algorithm>

#include "toolchain/media_parse.h"

namespace morvane::commands::download {

std::optional<double> encoded_fraction(std::string_view line, double duration) {
    auto const us = media::parse_ffmpeg_out_time_ms(line);
    if (!us) {
        return std::nullopt;
    }
    return std::clamp(static_cast<double>(*us) / 1'000'000.0 / duration, 0.0, 1.0);
}

} // namespace morvane::commands::download
