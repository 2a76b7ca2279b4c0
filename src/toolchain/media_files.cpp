#include "toolchain/media_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "platform/file_name.h"
#include "platform/staging.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"
#include "toolchain/log.h"
#include "toolchain/text.h"

namespace morvane::commands::media {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// Copies the bytes into a new file (never an existing one); a file it created is removed again when the copy
// fails. The error is the system's own: std::filesystem's copy answers EIO for a full disk.
std::error_code copy_new(fs::path const& from, fs::path const& to) {
    UniqueFd const in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!in) {
        return last_error();
    }
    UniqueFd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
    if (!out) {
        return last_error();
    }
    auto const fail = [&](int error) {
        out.reset();
        (void)::unlink(to.c_str());
        return std::error_code{error, std::generic_category()};
    };
    std::string buffer(1 << 16, '\0');
    while (true) {
        auto const got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return fail(errno);
        }
        if (got == 0) {
            break;
        }
        if (int const failed = write_all(out.get(), std::string_view{buffer.data(), static_cast<std::size_t>(got)})) {
            return fail(failed);
        }
    }
    if (::close(out.release()) != 0) {
        int const failed = errno;
        (void)::unlink(to.c_str());
        return {failed, std::generic_category()};
    }
    return {};
}

// Errors of link(2) that say the file system has no hard links (FUSE, vfat, some network shares), not that the
// name is taken or the folder refused.
bool links_unsupported(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK || error == EINVAL;
}

// rename(2) that fails with EEXIST instead of replacing. File systems without RENAME_NOREPLACE get link + unlink;
// those without hard links either get an exclusive-create copy and the source's removal. None can replace.
std::error_code rename_noreplace(fs::path const& from, fs::path const& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return last_error();
    }
    if (::link(from.c_str(), to.c_str()) == 0) {
        (void)::unlink(from.c_str());
        return {};
    }
    if (!links_unsupported(errno)) {
        return last_error();
    }
    if (auto const copied = copy_new(from, to)) {
        return copied;
    }
    (void)::unlink(from.c_str());
    return {};
}

// Serialises free-name choice and move across the process.
std::mutex& output_names_lock() {
    static std::mutex lock;
    return lock;
}

} // namespace

std::optional<fs::path> pick_existing_with_ext(fs::path const& base, std::vector<std::string> const& extensions) {
    auto const base_text = text::lossy_utf8(base.native());
    for (auto const& ext : extensions) {
        fs::path const candidate{base_text + "." + ext};
        std::error_code ec;
        if (fs::exists(candidate, ec)) {
            return candidate;
        }
        fs::path const part{candidate.native() + ".part"};
        if (fs::exists(part, ec)) {
            fs::rename(part, candidate, ec);
            return candidate;
        }
    }
    return std::nullopt;
}

std::error_code move_temp_to_final(fs::path const& temp, fs::path const& final_path) {
    // A move that a kill cut short left its staging file here; the first move into the folder in a run clears it,
    // whether or not it copies itself (moves come one at a time under the names lock, and listing a full export
    // folder each time is slow).
    staging::remove_stale_once(final_path.parent_path(), "moving");
    auto const renamed = rename_noreplace(temp, final_path);
    if (!renamed || renamed != std::errc::cross_device_link) {
        return renamed;
    }
    fs::path const staging = staging::staging_path(final_path, "moving");
    std::error_code ec = copy_new(temp, staging);
    if (!ec) {
        ec = rename_noreplace(staging, final_path);
    }
    if (ec) {
        std::error_code ignored;
        fs::remove(staging, ignored);
        return ec;
    }
    std::error_code removed;
    fs::remove(temp, removed);
    if (removed) {
        download::log_to_file("[EXPORT] could not remove temporary file " + text::lossy_utf8(temp.native()) + ": " +
                              removed.message());
    }
    return {};
}

MovedFile move_to_unique_output(fs::path const& temp, fs::path const& folder, std::string_view stem,
                                std::string_view ext) {
    while (ext.starts_with('.')) {
        ext.remove_prefix(1);
    }
    // A stem too long for the file system is cut (on a character boundary) so that stem, suffix and extension fit.
    auto const name = [&](std::uint64_t n) {
        std::string const suffix = (n > 0 ? " (" + std::to_string(n) + ")" : std::string{}) + "." + std::string{ext};
        return folder / file_name::fit(stem, suffix);
    };
    // The one file-system section under a lock: without it two clips can pick the same free name at once.
    std::lock_guard const lock{output_names_lock()};
    for (std::uint64_t n = 0;; ++n) {
        fs::path const candidate = name(n);
        std::error_code ec;
        if (fs::exists(candidate, ec)) {
            continue;
        }
        // A name taken by someone outside this process meanwhile (or a dangling link) answers EEXIST: try the next.
        auto const moved = move_temp_to_final(temp, candidate);
        if (moved != std::errc::file_exists) {
            return {candidate, moved};
        }
    }
}

} // namespace morvane::commands::media
