/*
 * Reads, writes and removes the export-folder file in the application-data folder; each call first
 * resolves that folder through app_data_dir.
 */
#include "shell/storage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/system_facts.h"
#include "shell/trim.h"
#include "toolchain/text.h"

namespace morvane::storage {

namespace fs = std::filesystem;
using shell::errno_text;
using shell::fail;
using shell::Result;

namespace {

// An error while checking the path reads as not a directory.
bool is_directory(std::string_view path) {
    std::error_code ec;
    return fs::is_directory(fs::path{std::string{path}}, ec);
}

} // namespace

Result<fs::path> app_data_dir(AppHandle const& app) {
    // An empty path counts as unresolved.
    if (auto dir = app.app_data_dir(); dir && !dir->empty()) {
        return *dir;
    }
    return fail("cannot_resolve_app_data_dir");
}

std::optional<std::string> load_export_path(AppHandle const& app) {
    auto const dir = app_data_dir(app);
    if (!dir.ok()) {
        return std::nullopt;
    }
    fs::path const file = dir.value() / EXPORT_PATH_FILE;
    auto const content = system_facts::read_small_file(file);
    // Content that lossy_utf8 would change, that is, invalid UTF-8, reads as none.
    if (!content || text::lossy_utf8(*content) != *content) {
        return std::nullopt;
    }
    auto const path = shell::trim(*content);
    if (path.empty()) {
        return std::nullopt;
    }
    if (is_directory(path)) {
        return std::string{path};
    }
    // Anything that is not an existing directory now, including a path whose check failed, erases
    // the file. A failed removal is ignored.
    std::error_code ec;
    fs::remove(file, ec);
    return std::nullopt;
}

Result<> save_export_path(AppHandle const& app, std::string_view path) {
    auto const dir = app_data_dir(app);
    if (!dir.ok()) {
        return fail(dir.error());
    }
    try {
        folders::make_private_path(dir.value());
    } catch (std::exception const&) {
        return fail("cannot_create_app_data_dir");
    }
    // Only the trimmed path is stored, and load_export_path trims again on reading.
    auto const content = shell::trim(path);
    if (int const err = atomic_file::write(dir.value() / EXPORT_PATH_FILE, content, 0600); err != 0) {
        return fail(errno_text(err));
    }
    return {};
}

Result<> clear_export_path(AppHandle const& app) {
    auto const dir = app_data_dir(app);
    if (!dir.ok()) {
        return fail(dir.error());
    }
    fs::path const file = dir.value() / EXPORT_PATH_FILE;
    struct stat st {};
    // Any lstat failure reads as absent. Because lstat does not follow links, a link in the file's
    // place is itself removed, never its target.
    if (::lstat(file.c_str(), &st) != 0) {
        return {};
    }
    if (::unlink(file.c_str()) != 0) {
        return fail(errno_text(errno));
    }
    return {};
}

} // namespace morvane::storage
