// The command bodies around the export folder: the stored choice, opening it, the clipboard and the default.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/app_handle.h"
#include "shell/desktop.h"
#include "shell/result.h"

namespace morvane::commands::download {

// The stored export folder, or nullopt (never fails).
[[nodiscard]] std::optional<std::string> get_export_path(AppHandle const& app);

// Stores the trimmed path; blank clears it. Errors: "path is not a directory" and those of storage.
[[nodiscard]] shell::Result<> set_export_path(AppHandle const& app, std::string_view path);

[[nodiscard]] shell::Result<> clear_export_path(AppHandle const& app);

// Shows the folder in the file manager. Errors: "path is empty", or the text of a handler that cannot start.
[[nodiscard]] shell::Result<> open_export_folder(shell::Desktop& desktop, std::string_view path);

// The clipboard's text, trimmed; "" when there is none (never fails).
[[nodiscard]] std::string read_clipboard_text(shell::Desktop& desktop);

// The user's download folder, else the temporary root; as UTF-8 text.
[[nodiscard]] std::string get_default_export_dir();

} // namespace morvane::commands::download
