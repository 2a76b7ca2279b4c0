#include "shell/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/system_facts.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"
#include "shell/trim.h"
#include "toolchain/text.h"

namespace morvane::storage {

namespace fs = std::filesystem;
using shell::errno_text;
using shell::fail;
using shell::Result;

namespace {

bool is_directory(std::string_view path) {
    std::error_code ec;
    return fs::is_directory(fs::path{std::string{path}}, ec);
}

} // namespace

Result<fs::path> app_data_dir(AppHandle const& app) {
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
    std::error_code ec;
    fs::remove(file, ec);
    return std::nullopt;
}

Result<> save_export_path(AppHandle const& app, std::string_view path) {
    auto const dir = app_data_dir(app);
    if (!dir.ok()) {
        return fail(dir.error());
    }
    std::error_code ec;
    fs::create_directories(dir.value(), ec);
    if (ec) {
        return fail("cannot_create_app_data_dir");
    }
    auto const content = shell::trim(path);
    fs::path const file = dir.value() / EXPORT_PATH_FILE;
    UniqueFd fd{::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (!fd) {
        return fail(errno_text(errno));
    }
    if (int const err = write_all(fd.get(), content); err != 0) {
        return fail(errno_text(err));
    }
    if (::close(fd.release()) != 0) {
        return fail(errno_text(errno));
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
    if (::lstat(file.c_str(), &st) != 0) {
        return {};
    }
    if (::unlink(file.c_str()) != 0) {
        return fail(errno_text(errno));
    }
    return {};
}

} // namespace morvane::storage
