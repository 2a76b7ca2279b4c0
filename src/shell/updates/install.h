// Installing an update package: a .tar.gz holding one "<name>.app" tree with Contents/MacOS/morvane. The tree
// is unpacked beside the installed bundle and swapped in, and the installation it replaces is kept beside it
// (updates/rollback.h); on any failure the installed bundle stays as it was.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "shell/result.h"

namespace morvane::updates {

// The nearest ancestor of the executable whose name ends in ".app", or nullopt.
[[nodiscard]] std::optional<std::filesystem::path> bundle_of(std::filesystem::path const& executable);

// Replaces `bundle` by the tree in the package and keeps the replaced one at previous_of(bundle). Errors carry the
// reason (unpacking, layout, the swap).
[[nodiscard]] shell::Result<> install_package(std::string_view tar_gz, std::filesystem::path const& bundle);

} // namespace morvane::updates
