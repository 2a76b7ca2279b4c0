#include "platform/peer_uid.h"

#include "platform/unique_fd.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace morvane {

namespace {

// One end of a connection as the diag request spells it: address words and port in network order.
struct End {
    std::uint8_t family = AF_UNSPEC;
    std::array<std::uint32_t, 4> address{};
    std::uint16_t port = 0;
};

bool v4_mapped(in6_addr const& a) {
    static constexpr std::array<unsigned char, 12> prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(a.s6_addr, prefix.data(), prefix.size()) == 0;
}

// An IPv4 peer of a dual-stack socket shows as IPv4-mapped IPv6; its socket is an IPv4 one.
bool read_end(sockaddr_storage const& storage, End& end) {
    if (storage.ss_family == AF_INET) {
        auto const& in = reinterpret_cast<sockaddr_in const&>(storage);
        end.family = AF_INET;
        end.address[0] = in.sin_addr.s_addr;
        end.port = in.sin_port;
        return true;
    }
    if (storage.ss_family == AF_INET6) {
        auto const& in6 = reinterpret_cast<sockaddr_in6 const&>(storage);
        end.port = in6.sin6_port;
        if (v4_mapped(in6.sin6_addr)) {
            end.family = AF_INET;
            std::memcpy(end.address.data(), in6.sin6_addr.s6_addr + 12, 4);
        } else {
            end.family = AF_INET6;
            std::memcpy(end.address.data(), in6.sin6_addr.s6_addr, 16);
        }
        return true;
    }
    return false;
}

// Whether an end of the socket found is the one asked for. A dual-stack socket reports IPv4-mapped addresses.
bool same_end(std::uint8_t family, __be32 const (&address)[4], __be16 port, End const& end) {
    if (port != end.port) {
        return false;
    }
    if (family == AF_INET6 && end.family == AF_INET) {
        in6_addr found{};
        std::memcpy(found.s6_addr, address, sizeof found.s6_addr);
        return v4_mapped(found) && address[3] == end.address[0];
    }
    std::size_t const words = end.family == AF_INET ? 1 : 4;
    return family == end.family && std::memcmp(address, end.address.data(), words * sizeof(std::uint32_t)) == 0;
}

struct Request {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

} // namespace

std::optional<uid_t> peer_uid(int fd) noexcept {
    sockaddr_storage local_storage{};
    sockaddr_storage peer_storage{};
    socklen_t local_length = sizeof local_storage;
    socklen_t peer_length = sizeof peer_storage;
    End local;
    End peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local_storage), &local_length) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer_storage), &peer_length) != 0 ||
        !read_end(local_storage, local) || !read_end(peer_storage, peer) || local.family != peer.family) {
        return std::nullopt;
    }
    int type = 0;
    socklen_t type_length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_length) != 0 || type != SOCK_STREAM) {
        return std::nullopt;
    }

    UniqueFd diag{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (!diag) {
        return std::nullopt;
    }
    // The kernel answers at once; the bound only guards against an answer that never comes.
    timeval limit{.tv_sec = 2, .tv_usec = 0};
    (void)::setsockopt(diag.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    // The peer's socket is the one whose source is our peer and whose destination is us.
    Request request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.body.sdiag_family = peer.family;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0U;
    request.body.id.idiag_sport = peer.port;
    request.body.id.idiag_dport = local.port;
    std::memcpy(request.body.id.idiag_src, peer.address.data(), sizeof request.body.id.idiag_src);
    std::memcpy(request.body.id.idiag_dst, local.address.data(), sizeof request.body.id.idiag_dst);
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent = 0;
    do {
        sent = ::sendto(diag.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof request)) {
        return std::nullopt;
    }

    alignas(nlmsghdr) std::array<char, 8192> answer{};
    ssize_t got = 0;
    do {
        got = ::recv(diag.get(), answer.data(), answer.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        return std::nullopt;
    }
    auto length = static_cast<unsigned>(got);
    for (auto const* message = reinterpret_cast<nlmsghdr const*>(answer.data()); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
        if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY || message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            return std::nullopt; // NLMSG_ERROR: no such socket, or no diag support
        }
        auto const* found = static_cast<inet_diag_msg const*>(NLMSG_DATA(message));
        // inode 0: no process holds the socket (closed, orphaned, TIME_WAIT), and the kernel reports uid 0 for it.
        if (found->idiag_inode == 0 ||
            !same_end(found->idiag_family, found->id.idiag_src, found->id.idiag_sport, peer) ||
            !same_end(found->idiag_family, found->id.idiag_dst, found->id.idiag_dport, local)) {
            return std::nullopt;
        }
        return static_cast<uid_t>(found->idiag_uid);
    }
    return std::nullopt;
}

bool peer_is_own_user(int fd) noexcept {
    auto const uid = peer_uid(fd);
    return uid && *uid == ::geteuid();
}

} // namespace morvane
