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

void remember_opened_local_file(std::string_view path_text) {
    // The information command trims the text it was given; the interface may ask with either form.
    auto trimmed = path_text;
    auto const blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!trimmed.empty() && blank(trimmed.front())) {
        trimmed.remove_prefix(1);
    }
    while (!trimmed.empty() && blank(trimmed.back())) {
        trimmed.remove_suffix(1);
    }
    auto const canonical = canonical_text(std::filesystem::path{std::string{trimmed}});
    std::lock_guard guard{opened_mutex};
    opened_files.emplace(path_text);
    opened_files.emplace(trimmed);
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
