#include "toolchain/opened_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "toolchain/failure_details.h"
#include "toolchain/media_input.h"
#include "toolchain/process.h"
#include "toolchain/strings_util.h"

namespace morvane::local_files {

namespace {

// A link that another account made, in a folder it may write, is not the user's choice of file.
bool foreign_link(struct stat const& st) {
    return S_ISLNK(st.st_mode) && st.st_uid != ::geteuid() && st.st_uid != 0;
}

// What the path itself names (its last link not followed) is what it named before the open: no link came or went
// and no other entry took the name meanwhile.
bool same_entry(struct stat const& before, struct stat const& after) {
    return before.st_dev == after.st_dev && before.st_ino == after.st_ino && before.st_uid == after.st_uid;
}

} // namespace

std::variant<OpenedFile, OpenError> OpenedFile::open(std::filesystem::path const& path, Links links) {
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (links == Links::RefuseLast) {
        flags |= O_NOFOLLOW;
    }
    struct stat entry {};
    bool const looked = ::lstat(path.c_str(), &entry) == 0;
    if (looked && foreign_link(entry)) {
        return OpenError{OpenError::NotFile, ELOOP};
    }
    UniqueFd fd{::open(path.c_str(), flags)};
    if (!fd) {
        int const error = errno;
        if (error == EMFILE || error == ENFILE || error == ENOMEM) {
            return OpenError{OpenError::CannotOpen, error};
        }
        struct stat st {};
        bool const regular =
            (error == EACCES || error == EPERM) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        return OpenError{regular ? OpenError::CannotOpen : OpenError::NotFile, error};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return OpenError::NotFile;
    }
    struct stat now {};
    if (!looked || ::lstat(path.c_str(), &now) != 0 || !same_entry(entry, now)) {
        return OpenError{OpenError::NotFile, ELOOP};
    }
    if (!S_ISLNK(now.st_mode) && (now.st_dev != st.st_dev || now.st_ino != st.st_ino)) {
        return OpenError{OpenError::NotFile, ELOOP}; // another file took the name between the look and the open
    }
    // Reads of a regular file never wait anyway; the flag only kept the open itself from waiting.
    (void)::fcntl(fd.get(), F_SETFL, O_RDONLY);
    return OpenedFile{std::move(fd), Identity{st.st_dev, st.st_ino}, static_cast<std::uint64_t>(st.st_size)};
}

std::string OpenedFile::tool_path() const {
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_.get());
}

MediaCheck check_media(OpenedFile const& file, paths::ToolResolver const& tools) {
    auto cmd = proc::command(tools("ffprobe"));
    cmd.add_args({"-v", "error"});
    cmd.add_args(commands::media::media_input_args());
    cmd.add_args(
        {"-show_entries", "format=format_name", "-of", "default=noprint_wrappers=1:nokey=1", file.tool_path()});
    try {
        auto const out = proc::run(std::move(cmd));
        return MediaCheck{.media = out.status.success() && !strings::trim(out.out).empty()};
    } catch (std::system_error const& e) {
        return MediaCheck{.not_started = commands::download::start_failure_details("ffprobe", e)};
    }
}

bool holds_media(OpenedFile const& file, paths::ToolResolver const& tools) {
    return check_media(file, tools).media;
}

} // namespace morvane::local_files
