// Relaunching the program: the path of the running executable is saved when the program starts (an update
// later swaps the files under it), and a restart replaces the process image with that path.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "shell/result.h"

namespace morvane::updates {

// The executable's path as it was when the program started (empty when it could not be read).
[[nodiscard]] std::filesystem::path const& install_path();

// Replaces the process with the program at `executable`. Descriptors other than the standard three are
// closed in the new image, so the listening agent port, the single-instance lock and its socket do not
// outlive the old process. Returns only on failure, with its text.
[[nodiscard]] shell::Failure restart_into(std::filesystem::path const& executable,
                                          std::vector<std::string> const& args = {});

// restart_into(install_path()).
[[nodiscard]] shell::Failure restart();

} // namespace morvane::updates
