// Where Morvane keeps its files on Linux: home, application data, the private temporary root and downloads.
#pragma once

#include <filesystem>
#include <optional>

namespace morvane::folders {

// $HOME (an empty value counts as unset), else the password database; nullopt when neither names a folder.
[[nodiscard]] std::optional<std::filesystem::path> home();

// $XDG_DATA_HOME/com.morvane, else <home>/.local/share/com.morvane. Not created here.
[[nodiscard]] std::optional<std::filesystem::path> app_data();

// The private per-user temporary root: ($TMPDIR or /tmp)/morvane-<uid>, created 0700 on first use and
// checked with lstat (a directory, owned by us, not a link). Every call re-checks it. Throws
// std::runtime_error when the root cannot be made safe (for example another user's folder is in the way).
[[nodiscard]] std::filesystem::path temp_root();

// The XDG download folder (XDG_DOWNLOAD_DIR in $XDG_CONFIG_HOME/user-dirs.dirs, "$HOME" expanded), else
// <home>/Downloads, whether or not it exists yet (callers create it); the temporary root only without a home.
// Throws like temp_root() in that last case.
[[nodiscard]] std::filesystem::path downloads();

} // namespace morvane::folders
