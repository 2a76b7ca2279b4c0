// Semantic versions of the update feed: "MAJOR.MINOR.PATCH", an optional "-pre.release" and "+build" (ignored),
// an optional leading "v". Ordered by semantic-versioning precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::updates {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre; // dot-separated identifiers; empty for a release
};

[[nodiscard]] std::optional<Version> parse_version(std::string_view text);

// Precedence: numbers first; a pre-release sorts before its release; identifiers compare numerically when both
// are numeric, numeric before alphanumeric, otherwise in ASCII order; a shorter list of equal prefix first.
[[nodiscard]] std::strong_ordering compare(Version const& a, Version const& b);

} // namespace morvane::updates
