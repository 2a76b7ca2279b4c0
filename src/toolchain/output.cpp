#include "toolchain/output.h"

#include <string>
#include <system_error>

namespace morvane::output {

namespace fs = std::filesystem;

namespace {

// Follows links: a dangling link is free. A candidate whose existence cannot be determined counts as free.
bool occupied(fs::path const& candidate) {
    std::error_code ec;
    return fs::exists(candidate, ec) && !ec;
}

} // namespace

fs::path unique_output_path_with_ext(fs::path const& folder, std::string_view stem, std::string_view ext) {
    while (ext.starts_with('.')) {
        ext.remove_prefix(1);
    }
    std::string const s{stem};
    std::string const e{ext};
    fs::path candidate = folder / (s + "." + e);
    for (unsigned long long n = 1; occupied(candidate); ++n) {
        candidate = folder / (s + " (" + std::to_string(n) + ")." + e);
    }
    return candidate;
}

} // namespace morvane::output
