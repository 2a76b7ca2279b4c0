// How far an ffmpeg run with "-progress pipe:2" has come: the share of the expected length it has written.
#pragma once
#include <optional>
#include <string_view>

namespace morvane::commands::download {

// The "out_time_ms=" line's time over duration (seconds), clamped to 0..1; nullopt for every other line.
[[nodiscard]] std::optional<double> encoded_fraction(std::string_view line, double duration);

} // namespace morvane::commands::download
