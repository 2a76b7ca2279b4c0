/*
 * Records the running executable's path from /proc/self/exe during static initialisation. It
 * replaces the process with a program through execv, first trying to mark every descriptor above 2
 * close-on-exec so that none passes into the new image.
 */
#include "shell/updates/restart.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "toolchain/text.h"

namespace morvane::updates {

namespace fs = std::filesystem;

namespace {

fs::path read_self() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path{} : p;
}

// Saved during static initialisation, before any update can move the files.
fs::path const saved_install_path = read_self();

// Marks every descriptor above 2 close-on-exec.
void close_on_exec_all() noexcept {
    // close_range with CLOSE_RANGE_CLOEXEC flags them all in one call; when it fails, each
    // descriptor listed in /proc/self/fd is flagged one by one.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return;
    }
    int const own = ::dirfd(dir);
    while (auto const* e = ::readdir(dir)) {
        int const fd = std::atoi(e->d_name);
        // "." and ".." parse as 0 and are skipped along with the standard three. The directory's
        // own descriptor is skipped because closedir closes it.
        if (fd > 2 && fd != own) {
            int const flags = ::fcntl(fd, F_GETFD);
            if (flags >= 0) {
                ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
            }
        }
    }
    ::closedir(dir);
}

} // namespace

fs::path const& install_path() {
    return saved_install_path;
}

shell::Failure restart_into(fs::path const& executable, std::vector<std::string> const& args) {
    if (executable.empty()) {
        return shell::fail("the program's own path is unknown");
    }
    std::vector<std::string> argv_text{executable.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into argv_text's strings, which outlive the execv call; argv[0] is the
    // executable path itself.
    for (auto& a : argv_text) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    close_on_exec_all();
    ::execv(executable.c_str(), argv.data());
    return shell::fail("cannot start " + text::lossy_utf8(executable.native()) + ": " + shell::errno_text(errno));
}

shell::Failure restart() {
    return restart_into(install_path());
}

} // namespace morvane::updates
