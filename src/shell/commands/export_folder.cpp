/*
 * Implements the export-folder command bodies on top of storage, the filesystem and the Desktop,
 * trimming the text they take or return.
 */
#include "shell/commands/export_folder.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "platform/folders.h"
#include "shell/storage.h"
#include "shell/trim.h"
#include "toolchain/text.h"

namespace morvane::commands::download {

using shell::fail;
using shell::Result;

std::optional<std::string> get_export_path(AppHandle const& app) {
    return storage::load_export_path(app);
}

Result<> set_export_path(AppHandle const& app, std::string_view path) {
    auto const trimmed = shell::trim(path);
    if (trimmed.empty()) {
        // A blank path, spaces only included, clears the stored choice instead of failing.
        return storage::clear_export_path(app);
    }
    std::error_code ec;
    // The error_code overload means a path that cannot be examined reads as not a directory
    // instead of throwing.
    if (!std::filesystem::is_directory(std::filesystem::path{std::string{trimmed}}, ec)) {
        return fail("path is not a directory");
    }
    return storage::save_export_path(app, trimmed);
}

Result<> clear_export_path(AppHandle const& app) {
    return storage::clear_export_path(app);
}

Result<> open_export_folder(shell::Desktop& desktop, std::string_view path) {
    auto const trimmed = shell::trim(path);
    if (trimmed.empty()) {
        return fail("path is empty");
    }
    return desktop.open_folder(std::string{trimmed});
}

std::string read_clipboard_text(shell::Desktop& desktop) {
    std::string const raw = text::lossy_utf8(desktop.clipboard_text());
    return std::string{shell::trim(raw)};
}

std::string get_default_export_dir() {
    std::filesystem::path dir;
    try {
        // If the download folder cannot be found, the temporary root is tried, then /tmp.
        dir = folders::downloads();
    } catch (std::exception const&) {
        // Neither a download folder nor a usable temporary root: fall back to the system's own.
        std::error_code ec;
        dir = std::filesystem::temp_directory_path(ec);
        if (ec) {
            dir = "/tmp";
        }
    }
    // Converted lossily, so a path that is not UTF-8 still yields text.
    return text::lossy_utf8(dir.native());
}

} // namespace morvane::commands::download
