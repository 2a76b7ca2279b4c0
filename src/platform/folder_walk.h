// Opening a folder below a root that others may write in (/tmp): every name on the way is predictable there, so
// each step is opened without following a link, and a link planted anywhere on the way ends the walk.
#pragma once

#include "platform/unique_fd.h"

#include <filesystem>

namespace morvane {

// The folder root/relative, opened O_DIRECTORY; with `create`, missing folders are made on the way (0700: only
// the program's own files go there). An invalid descriptor when a step is missing, is no folder, is a link or cannot be
// made.
[[nodiscard]] UniqueFd open_folder_nofollow(std::filesystem::path const& root, std::filesystem::path const& relative,
                                            bool create);

} // namespace morvane
