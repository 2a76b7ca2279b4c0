/*
 * Loops write(2) or send(2) until the view is drained, dropping the bytes each call took and
 * retrying calls that a signal interrupted.
 */
#include "platform/write_all.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace morvane {

int write_all(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        ssize_t const n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        // Without this a write that takes nothing would repeat for ever, so it ends as EIO.
        if (n == 0) {
            return EIO;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

bool send_all(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        ssize_t const n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace morvane
