#include "preview/local_access.h"

#include "preview/preview_files.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace morvane::http {

namespace {

std::mutex opened_mutex;
std::vector<std::shared_ptr<local_files::OpenedFile const>> opened_files;

bool remembered(local_files::Identity identity) {
    std::lock_guard guard{opened_mutex};
    return std::any_of(opened_files.begin(), opened_files.end(),
                       [identity](auto const& file) { return file->identity() == identity; });
}

// The canonical path of a file directly in the preview folder; empty otherwise.
std::filesystem::path in_preview_folder(std::filesystem::path const& file) {
    try {
        std::error_code ec;
        auto const canonical = std::filesystem::weakly_canonical(file, ec);
        if (ec) {
            return {};
        }
        auto const folder = std::filesystem::weakly_canonical(preview_folder(), ec);
        return !ec && canonical.parent_path() == folder ? canonical : std::filesystem::path{};
    } catch (std::exception const&) {
        return {}; // no safe temporary root, so no preview folder
    }
}

} // namespace

void remember_opened_local_file(std::shared_ptr<local_files::OpenedFile const> file) {
    if (!file) {
        return;
    }
    std::lock_guard guard{opened_mutex};
    auto const same = [&file](auto const& known) { return known->identity() == file->identity(); };
    if (std::none_of(opened_files.begin(), opened_files.end(), same)) {
        opened_files.push_back(std::move(file));
    }
}

std::variant<local_files::OpenedFile, local_files::OpenError>
open_servable_local_file(std::filesystem::path const& file, bool token) {
    using local_files::OpenedFile;
    using local_files::OpenError;
    auto opened = OpenedFile::open(file);
    if (token) {
        return opened;
    }
    if (auto const* f = std::get_if<OpenedFile>(&opened); f != nullptr && remembered(f->identity())) {
        return opened;
    }
    // The preview folder is private to this user, so its canonical path cannot be swapped under us.
    auto const preview = in_preview_folder(file);
    if (preview.empty()) {
        return OpenError::NotFile;
    }
    auto copy = OpenedFile::open(preview, local_files::Links::RefuseLast);
    if (std::holds_alternative<OpenError>(copy)) {
        return OpenError::NotFile;
    }
    return copy;
}

} // namespace morvane::http
