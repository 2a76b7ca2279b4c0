#include "preview/local_access.h"

#include "preview/preview_files.h"

#include <mutex>
#include <set>
#include <system_error>

namespace morvane::http {

namespace {

std::mutex opened_mutex;
std::set<std::string> opened_files;

std::string canonical_text(std::filesystem::path const& file) {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(file, ec);
    return ec ? std::string{} : canonical.native();
}

} // namespace

void remember_opened_local_file(std::filesystem::path const& file) {
    auto const canonical = canonical_text(file);
    std::lock_guard guard{opened_mutex};
    opened_files.insert(file.native());
    if (!canonical.empty()) {
        opened_files.insert(canonical);
    }
}

bool local_file_is_servable(std::filesystem::path const& file) {
    auto const canonical = canonical_text(file);
    {
        std::lock_guard guard{opened_mutex};
        if (opened_files.contains(file.native()) || (!canonical.empty() && opened_files.contains(canonical))) {
            return true;
        }
    }
    if (canonical.empty()) {
        return false;
    }
    try {
        std::error_code ec;
        auto const folder = std::filesystem::weakly_canonical(preview_folder(), ec);
        return !ec && std::filesystem::path{canonical}.parent_path() == folder;
    } catch (std::exception const&) {
        return false; // no safe temporary root, so no preview folder
    }
}

} // namespace morvane::http
