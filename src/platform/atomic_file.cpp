#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/staging.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace morvane::atomic_file {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "saving";

// How often a writer clears what killed writers left in the folder.
enum class Sweep { EveryTime, FirstTimeInRun };

// The bytes in a flushed staging file beside the final name; 0 or errno. The staging path is set either way.
int stage(fs::path const& file, std::string_view bytes, mode_t mode, Sweep sweep, fs::path& staging) noexcept {
    try {
        if (sweep == Sweep::EveryTime) {
            staging::remove_stale(file.parent_path(), kTag);
        } else {
            staging::remove_stale_once(file.parent_path(), kTag);
        }
        staging = staging::staging_path(file, kTag);
    } catch (...) {
        return ENOMEM;
    }
    UniqueFd fd{::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)};
    if (!fd) {
        return errno;
    }
    // A fresh file: the mode (less the umask) holds before any byte goes in.
    int error = write_all(fd.get(), bytes);
    if (error == 0 && ::fsync(fd.get()) != 0) {
        error = errno;
    }
    if (::close(fd.release()) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(staging.c_str());
    }
    return error;
}

// The new name itself survives a crash only once its folder is flushed.
void sync_folder(fs::path const& file) noexcept {
    auto const folder = file.parent_path();
    UniqueFd fd{::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (fd) {
        static_cast<void>(::fsync(fd.get()));
    }
}

} // namespace

int write(fs::path const& file, std::string_view bytes, mode_t mode) noexcept {
    fs::path staging;
    if (int const error = stage(file, bytes, mode, Sweep::EveryTime, staging); error != 0) {
        return error;
    }
    if (::rename(staging.c_str(), file.c_str()) != 0) {
        int const error = errno;
        ::unlink(staging.c_str());
        return error;
    }
    sync_folder(file);
    return 0;
}

Created create_new(fs::path const& file, std::string_view bytes, mode_t mode, int* error) noexcept {
    auto const failed = [&](int e) {
        if (error != nullptr) {
            *error = e;
        }
        return Created::Failed;
    };
    fs::path staging;
    // Locks are made often, under a process-wide lock: their folder is listed once a run.
    if (int const e = stage(file, bytes, mode, Sweep::FirstTimeInRun, staging); e != 0) {
        return failed(e);
    }
    int const linked = ::link(staging.c_str(), file.c_str()) == 0 ? 0 : errno;
    ::unlink(staging.c_str());
    if (linked == EEXIST) {
        return Created::Exists;
    }
    if (linked != 0) {
        return failed(linked);
    }
    sync_folder(file);
    return Created::Yes;
}

} // namespace morvane::atomic_file
