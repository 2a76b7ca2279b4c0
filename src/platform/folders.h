// Where Morvane keeps its files on Linux: home, application data, the private temporary root and downloads, and
// how a private folder of this user is made.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace morvane::folders {

// $HOME (an empty value counts as unset), else the password database; nullopt when neither names a folder.
[[nodiscard]] std::optional<std::filesystem::path> home();

// $XDG_DATA_HOME/com.morvane, else <home>/.local/share/com.morvane. Not created here.
[[nodiscard]] std::optional<std::filesystem::path> app_data();

// ($TMPDIR or /tmp)/morvane-<uid>: the name the private temporary root has unless someone else took it.
[[nodiscard]] std::filesystem::path usual_temp_root();

// The private per-user temporary root: usual_temp_root(), created 0700 on first use and checked with lstat (a
// directory, owned by us, not a link). When that name is taken by anything else (another account's folder, a
// link, a file), a fresh folder "<usual name>.XXXXXX" (mkdtemp) serves instead, the same one for the rest of the
// process. Every call re-checks. Throws std::runtime_error, saying so, when no private folder can be made.
[[nodiscard]] std::filesystem::path temp_root();

// The fresh folders of earlier processes ("<usual name>.XXXXXX", real directories of ours), not this one's.
[[nodiscard]] std::vector<std::filesystem::path> earlier_temp_roots();

// Makes folder (0700) unless it exists; it must then be a real directory of ours (not a link), and loses group
// and other access. Throws std::runtime_error, saying which, when it cannot be made, looked at or narrowed, or is
// not ours.
void make_private(std::filesystem::path const& folder);

// make_private with the folder's missing parents made on the way, each 0700 (parents that exist are left as they
// are). For the folders the program keeps its own files in: the log's, the application data's.
void make_private_path(std::filesystem::path const& folder);

// Takes group and other access from the folder's contents (files, folders, all the way down) that are ours,
// following no link. For what a library made there with the usual modes. Errors are skipped.
void narrow_contents(std::filesystem::path const& folder);

// The XDG download folder (XDG_DOWNLOAD_DIR in $XDG_CONFIG_HOME/user-dirs.dirs, "$HOME" expanded), else
// <home>/Downloads, whether or not it exists yet (callers create it); the temporary root only without a home.
// Throws like temp_root() in that last case.
[[nodiscard]] std::filesystem::path downloads();

} // namespace morvane::folders
