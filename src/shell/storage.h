// The one native setting that persists: the chosen export folder, kept as the bare path in
// "export_path.txt" of the application-data folder. No copy is kept in memory; every read goes to the file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app_handle.h"
#include "shell/result.h"

namespace morvane::storage {

inline constexpr std::string_view EXPORT_PATH_FILE = "export_path.txt";

// The application-data folder, or the error "cannot_resolve_app_data_dir".
[[nodiscard]] shell::Result<std::filesystem::path> app_data_dir(AppHandle const& app);

// The stored folder when the file holds a path that is still an existing directory. A stale entry (the
// folder is gone) is erased; a blank file is left alone. Never fails: every problem reads as "none chosen".
[[nodiscard]] std::optional<std::string> load_export_path(AppHandle const& app);

// Stores the trimmed path, replacing the file in one step (a kill leaves the old path or the new). Errors:
// "cannot_resolve_app_data_dir", "cannot_create_app_data_dir", or the system's text of the failed write.
[[nodiscard]] shell::Result<> save_export_path(AppHandle const& app, std::string_view path);

// Removes the file; an absent file is success. Errors: "cannot_resolve_app_data_dir" or the system's text.
[[nodiscard]] shell::Result<> clear_export_path(AppHandle const& app);

} // namespace morvane::storage
