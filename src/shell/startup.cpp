#include "shell/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <system_error>

#include "platform/folder_walk.h"
#include "platform/folders.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace morvane::shell::startup {

namespace {

// The log lists every page, folder and file the user opened: a log an earlier version left readable to others
// loses that access. A regular file of ours only.
void narrow_log(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
        (void)::fchmod(fd, st.st_mode & 0700);
    }
}

// Rotation and marker inside the opened log folder. Below a shared root neither the log nor its older generation
// is followed when it is a link.
void prepare_log_in(int folder, bool follow_links) {
    int const nofollow = follow_links ? 0 : O_NOFOLLOW;
    struct stat status {};
    if (::fstatat(folder, kLogFileName.data(), &status, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode) && static_cast<std::uintmax_t>(status.st_size) > kRotationThreshold) {
        (void)::renameat(folder, kLogFileName.data(), folder, kPreviousLogFileName.data());
    }
    if (UniqueFd const previous{
            ::openat(folder, kPreviousLogFileName.data(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW)}) {
        narrow_log(previous.get());
    }
    UniqueFd const fd{
        ::openat(folder, kLogFileName.data(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | nofollow, 0600)};
    if (fd) {
        narrow_log(fd.get());
        // One write: a concurrent writer's line can never land inside the marker.
        static_cast<void>(::write(fd.get(), kStartMarker.data(), kStartMarker.size()));
    }
}

} // namespace

void print_banner() {
    std::fwrite(kBanner.data(), 1, kBanner.size(), stdout);
    std::fflush(stdout);
}

void prepare_log(std::filesystem::path const& log_folder) {
    try {
        folders::make_private_path(log_folder);
    } catch (std::exception const&) {
        // Not ours or not makeable: the open below decides whether there is a log.
    }
    UniqueFd const folder{::open(log_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder) {
        prepare_log_in(folder.get(), true);
    }
}

void prepare_log_below_shared_root(std::filesystem::path const& root, std::filesystem::path const& relative_folder) {
    auto const folder = open_folder_nofollow(root, relative_folder, true);
    if (folder) {
        prepare_log_in(folder.get(), false);
    }
}

void write_proof_file(std::filesystem::path const& folder) {
    UniqueFd const fd{
        ::open((folder / kProofFileName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (fd) {
        static_cast<void>(write_all(fd.get(), kProofContent));
    }
}

} // namespace morvane::shell::startup
