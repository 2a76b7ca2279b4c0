// The account at the other end of a loopback TCP connection, asked of the kernel: a NETLINK_SOCK_DIAG exact
// lookup of the socket whose address pair mirrors the connection's (IPv4, IPv6 and IPv4-mapped IPv6), answering
// the uid that owns it. Servers that must serve only their own user's processes judge every accepted connection
// with peer_is_own_user before reading a byte of it.
//
// A lookup that fails (the peer has gone, it is not on this host, the kernel lacks sock_diag) knows no account:
// peer_is_own_user then answers false, so such a connection is refused rather than served unchecked. A peer
// socket that no process holds any longer (closed, orphaned, in TIME_WAIT) counts as unknown too: the kernel
// reports no owner for it.
#pragma once

#include <sys/types.h>

#include <optional>

namespace morvane {

// The uid owning the peer socket of the connected TCP socket fd; nullopt when it cannot be known.
[[nodiscard]] std::optional<uid_t> peer_uid(int fd) noexcept;

// True only when the peer socket of fd is known to belong to this process's effective uid.
[[nodiscard]] bool peer_is_own_user(int fd) noexcept;

} // namespace morvane
