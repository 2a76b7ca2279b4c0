// Writing a whole buffer to a descriptor: write(2) and send(2) may take fewer bytes than asked or be cut short by a
// signal.
#pragma once

#include <string_view>

namespace morvane {

// Writes every byte, resuming after partial writes and EINTR. 0 when all went out; otherwise the errno of the
// failing write (EIO for a write that took nothing).
[[nodiscard]] int write_all(int fd, std::string_view bytes) noexcept;

// Sends every byte on a socket, resuming after partial sends and EINTR; a peer that has gone raises no SIGPIPE
// (MSG_NOSIGNAL). False when a send fails.
[[nodiscard]] bool send_all(int fd, std::string_view bytes) noexcept;

} // namespace morvane
