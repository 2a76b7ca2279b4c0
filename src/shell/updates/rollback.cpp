#include "shell/updates/rollback.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/fs.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "shell/updates/install.h"
#include "shell/updates/staging.h"
#include "toolchain/text.h"

namespace morvane::updates {

namespace fs = std::filesystem;
using shell::errno_text;
using shell::fail;
using shell::Result;

namespace {

constexpr int kWatchPeriodMs = 200;

bool kept(char const* previous) noexcept {
    struct stat st {};
    return ::lstat(previous, &st) == 0;
}

// Moves a folder out of the way under a fresh private name beside it, then removes it: a watcher never sees a
// half-removed tree under the kept name.
void discard(fs::path const& folder) {
    Staging const bin{folder.parent_path(), ".morvane-discard-"};
    if (!bin.path().empty()) {
        // A folder that cannot be moved stays where it is; the empty bin goes either way.
        ::rename(folder.c_str(), (bin.path() / "tree").c_str());
    }
}

// The watcher's body, in a child process of a multi-threaded program: system calls only.
[[noreturn]] void watch(int pidfd, char const* previous, char const* bundle, char const* spare,
                        char const* executable) noexcept {
    for (;;) {
        pollfd p{pidfd, POLLIN, 0};
        int const ready = ::poll(&p, 1, kWatchPeriodMs);
        if (!kept(previous)) {
            ::_exit(0);
        }
        if (ready > 0) {
            if (exchange_folders(previous, bundle, spare) == 0) {
                char* const argv[] = {const_cast<char*>(executable), nullptr};
                ::execv(executable, argv);
            }
            ::_exit(1);
        }
    }
}

} // namespace

fs::path previous_of(fs::path const& bundle) {
    return bundle.parent_path() / (bundle.filename().string() + ".previous");
}

int exchange_folders(char const* a, char const* b, char const* spare) noexcept {
    if (::syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return errno;
    }
    if (::rename(b, spare) != 0) {
        return errno;
    }
    if (::rename(a, b) != 0) {
        int const err = errno;
        ::rename(spare, b);
        return err;
    }
    if (::rename(spare, a) != 0) {
        return errno;
    }
    return 0;
}

void confirm_started(fs::path const& executable) {
    if (auto const bundle = bundle_of(executable)) {
        auto const previous = previous_of(*bundle);
        if (kept(previous.c_str())) {
            discard(previous);
        }
    }
}

Result<> restore_previous(fs::path const& bundle) {
    auto const previous = previous_of(bundle);
    if (!kept(previous.c_str())) {
        return {};
    }
    auto const spare = bundle.parent_path() / ".morvane-restore";
    if (int const err = exchange_folders(previous.c_str(), bundle.c_str(), spare.c_str()); err != 0) {
        return fail("cannot put the previous version back: " + errno_text(err));
    }
    discard(previous);
    return {};
}

Result<> watch_restart(fs::path const& executable) {
    auto const bundle = bundle_of(executable);
    if (!bundle || !kept(previous_of(*bundle).c_str())) {
        return {};
    }
    // Everything the watcher needs is made before the fork: after it, the child may not allocate.
    std::string const previous = previous_of(*bundle).string();
    std::string const place = bundle->string();
    std::string const spare = (bundle->parent_path() / ".morvane-restore").string();
    std::string const program = executable.string();
    int const pidfd = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
    if (pidfd < 0) {
        return fail("cannot watch the restart: " + errno_text(errno));
    }
    pid_t const child = ::fork();
    if (child == 0) {
        // A grandchild watches, so that nobody has to reap it but init.
        if (::fork() != 0) {
            ::_exit(0);
        }
        // Nothing of this process may outlive it in the watcher (the agent's port, the single-instance lock).
        if (pidfd > 3) {
            ::close_range(3, static_cast<unsigned>(pidfd) - 1, 0);
        }
        ::close_range(static_cast<unsigned>(pidfd) + 1, ~0U, 0);
        watch(pidfd, previous.c_str(), place.c_str(), spare.c_str(), program.c_str());
    }
    int const fork_error = errno;
    ::close(pidfd);
    if (child < 0) {
        return fail("cannot watch the restart: " + errno_text(fork_error));
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return {};
}

} // namespace morvane::updates
