#include "toolchain/opened_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "toolchain/media_input.h"
#include "toolchain/process.h"
#include "toolchain/strings_util.h"

namespace morvane::local_files {

std::variant<OpenedFile, OpenError> OpenedFile::open(std::filesystem::path const& path, Links links) {
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (links == Links::RefuseLast) {
        flags |= O_NOFOLLOW;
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
    // Reads of a regular file never wait anyway; the flag only kept the open itself from waiting.
    (void)::fcntl(fd.get(), F_SETFL, O_RDONLY);
    return OpenedFile{std::move(fd), Identity{st.st_dev, st.st_ino}, static_cast<std::uint64_t>(st.st_size)};
}

std::string OpenedFile::tool_path() const {
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_.get());
}

std::vector<std::string> media_input_args() {
    return commands::media::media_input_args();
}

bool holds_media(OpenedFile const& file, paths::ToolResolver const& tools) {
    auto cmd = proc::command(tools("ffprobe"));
    cmd.add_args({"-v", "error"});
    cmd.add_args(media_input_args());
    cmd.add_args(
        {"-show_entries", "format=format_name", "-of", "default=noprint_wrappers=1:nokey=1", file.tool_path()});
    try {
        auto const out = proc::run(std::move(cmd));
        return out.status.success() && !strings::trim(out.out).empty();
    } catch (std::system_error const&) {
        return false;
    }
}

} // namespace morvane::local_files
