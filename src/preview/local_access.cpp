#include "preview/local_access.h"

#include "preview/preview_files.h"
#include "preview/secret_text.h"
#include "toolchain/strings_util.h"
#include "toolchain/text.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace morvane::http {

namespace {

constexpr std::size_t kKeyBytes = 32;

struct Opened {
    std::filesystem::path path;
    std::string key; // kKeyBytes random bytes in lower-case hexadecimal
    std::shared_ptr<local_files::OpenedFile const> file;
};

std::mutex opened_mutex;
std::vector<Opened> opened_files;

// The opening whose key this is; every key is compared, so the time taken tells nothing of which one matched.
std::optional<Opened> opening_of(std::string_view key) {
    std::optional<Opened> found;
    std::lock_guard guard{opened_mutex};
    for (auto const& known : opened_files) {
        if (same_secret(known.key, key)) {
            found = known;
        }
    }
    return found;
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

std::string remember_opened_local_file(std::filesystem::path const& path,
                                       std::shared_ptr<local_files::OpenedFile const> file) {
    if (!file) {
        return {};
    }
    auto key = random_hex(kKeyBytes);
    std::lock_guard guard{opened_mutex};
    auto const same = [&](Opened const& known) {
        return known.path == path && known.file->identity() == file->identity();
    };
    // The latest opening of a path comes last, where opened_identity looks first.
    if (auto const known = std::find_if(opened_files.begin(), opened_files.end(), same); known != opened_files.end()) {
        std::rotate(known, known + 1, opened_files.end());
        return opened_files.back().key;
    }
    opened_files.push_back(Opened{path, key, std::move(file)});
    return key;
}

commands::download::LocalVideoInfo open_local_video(std::string_view path, paths::ToolResolver const& tools) {
    auto info = commands::download::get_local_video_info(path, tools);
    if (info.value) {
        info.value->push_back(remember_opened_local_file(std::string{strings::trim(path)}, info.file));
    }
    return info;
}

std::optional<local_files::Identity> opened_identity(std::filesystem::path const& path) {
    std::lock_guard guard{opened_mutex};
    auto const last = std::find_if(opened_files.rbegin(), opened_files.rend(),
                                   [&path](Opened const& known) { return known.path == path; });
    return last == opened_files.rend() ? std::nullopt : std::optional{last->file->identity()};
}

bool key_opens(std::filesystem::path const& path, std::string_view key) {
    auto const opening = opening_of(key);
    return opening && opening->path == path;
}

std::variant<local_files::OpenedFile, local_files::OpenError>
open_servable_local_file(std::filesystem::path const& file, std::string_view key, bool token) {
    using local_files::OpenedFile;
    using local_files::OpenError;
    if (token) {
        return OpenedFile::open(file);
    }
    auto const opening = key.empty() ? std::nullopt : opening_of(key);
    if (opening && opening->path == file) {
        auto opened = OpenedFile::open(file);
        if (auto const* f = std::get_if<OpenedFile>(&opened);
            f != nullptr && f->identity() == opening->file->identity()) {
            return opened;
        }
        return OpenError::NotFile;
    }
    // The preview folder is private to this user, so its canonical path cannot be swapped under us. A local file's
    // copy is served only with the key of that file.
    auto const preview = in_preview_folder(file);
    if (preview.empty()) {
        return OpenError::NotFile;
    }
    auto const name = preview.filename();
    bool const copy_of_opening = opening && (name == hq_proxy_path(opening->path).filename() ||
                                             name == head_proxy_path(opening->path).filename());
    if (is_local_copy_name(text::lossy_utf8(name.native())) && !copy_of_opening) {
        return OpenError::NotFile;
    }
    auto copy = OpenedFile::open(preview, local_files::Links::RefuseLast);
    if (std::holds_alternative<OpenError>(copy)) {
        return OpenError::NotFile;
    }
    return copy;
}

} // namespace morvane::http
