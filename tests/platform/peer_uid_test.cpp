// The account behind a loopback connection, as the kernel reports it: this process's own uid over IPv4, IPv6 and
// a dual-stack listener, another account's uid for a connection it made, and no answer at all (so a server
// refuses) when the peer has already closed or the socket is no TCP connection.
#include "platform/peer_uid.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <gtest/gtest.h>

#include "platform/unique_fd.h"
#include "support/other_account.h"

namespace morvane {
namespace {

// A listening socket and the address getsockname reported back, with the port the kernel chose.
struct Listener {
    UniqueFd fd;
    sockaddr_storage address{};
    socklen_t length = 0;
};

// A listener on an ephemeral port of the address; invalid when the host has no such address.
Listener listen_on(int family, char const* text, bool dual_stack = false) {
    Listener out;
    out.fd = UniqueFd{::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (family == AF_INET) {
        auto& in = reinterpret_cast<sockaddr_in&>(out.address);
        in.sin_family = AF_INET;
        (void)::inet_pton(AF_INET, text, &in.sin_addr);
        out.length = sizeof in;
    } else {
        // With IPV6_V6ONLY off, a listener on :: also accepts IPv4 clients; it is set on
        // explicitly for the plain IPv6 case.
        int const v6_only = dual_stack ? 0 : 1;
        (void)::setsockopt(out.fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, sizeof v6_only);
        auto& in6 = reinterpret_cast<sockaddr_in6&>(out.address);
        in6.sin6_family = AF_INET6;
        (void)::inet_pton(AF_INET6, text, &in6.sin6_addr);
        out.length = sizeof in6;
    }
    // The zeroed address has port 0, so the kernel picks a free port and getsockname writes it
    // back into address. Any failure resets fd, which is how callers learn that the host lacks the
    // address.
    if (::bind(out.fd.get(), reinterpret_cast<sockaddr*>(&out.address), out.length) != 0 ||
        ::listen(out.fd.get(), 8) != 0 ||
        ::getsockname(out.fd.get(), reinterpret_cast<sockaddr*>(&out.address), &out.length) != 0) {
        out.fd.reset();
    }
    return out;
}

// Only system calls: also run in a forked child.
int connect_to(int family, sockaddr_storage const& address, socklen_t length) {
    int const fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Returns the raw fd, or -1 if socket or connect fails; the caller owns it and must close it.
    return fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr const*>(&address), length) == 0 ? fd : -1;
}

UniqueFd accept_one(Listener const& listener) {
    return UniqueFd{::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC)};
}

TEST(PeerUid, OwnConnectionsOverEveryLoopbackFamily) {
    struct Case {
        char const* name;
        int listen_family;
        char const* listen_address;
        bool dual_stack;
        int client_family;
        char const* client_address;
    };
    constexpr Case cases[] = {
        {"IPv4", AF_INET, "127.0.0.1", false, AF_INET, "127.0.0.1"},
        {"IPv4 on another loopback address", AF_INET, "127.0.0.2", false, AF_INET, "127.0.0.2"},
        {"IPv6", AF_INET6, "::1", false, AF_INET6, "::1"},
        {"IPv4 to a dual-stack listener", AF_INET6, "::", true, AF_INET, "127.0.0.1"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const listener = listen_on(c.listen_family, c.listen_address, c.dual_stack);
        if (!listener.fd) {
            // Only IPv6 cases may be passed over; an IPv4 loopback that cannot listen fails the
            // test.
            ASSERT_EQ(c.listen_family, AF_INET6) << "no IPv4 loopback";
            continue; // a host without IPv6
        }
        sockaddr_storage target{};
        socklen_t target_length = 0;
        // The port is kept in network byte order and copied as it stands into the client's
        // address.
        auto const port = c.listen_family == AF_INET
                              ? reinterpret_cast<sockaddr_in const&>(listener.address).sin_port
                              : reinterpret_cast<sockaddr_in6 const&>(listener.address).sin6_port;
        if (c.client_family == AF_INET) {
            auto& in = reinterpret_cast<sockaddr_in&>(target);
            in.sin_family = AF_INET;
            in.sin_port = port;
            (void)::inet_pton(AF_INET, c.client_address, &in.sin_addr);
            target_length = sizeof in;
        } else {
            auto& in6 = reinterpret_cast<sockaddr_in6&>(target);
            in6.sin6_family = AF_INET6;
            in6.sin6_port = port;
            (void)::inet_pton(AF_INET6, c.client_address, &in6.sin6_addr);
            target_length = sizeof in6;
        }
        UniqueFd const client{connect_to(c.client_family, target, target_length)};
        ASSERT_TRUE(client) << std::strerror(errno);
        auto const accepted = accept_one(listener);
        ASSERT_TRUE(accepted);
        // Both calls ask the kernel about the accepted socket's peer, which here is the test's own
        // client.
        EXPECT_EQ(peer_uid(accepted.get()), ::geteuid());
        EXPECT_TRUE(peer_is_own_user(accepted.get()));
        // The client's side asks about the listener's accepted socket: the same account too.
        EXPECT_EQ(peer_uid(client.get()), ::geteuid());
    }
}

TEST(PeerUid, AnotherAccountsConnectionIsItsUid) {
    if (!test::other_account_possible()) {
        GTEST_SKIP() << "needs root to act as a second account";
    }
    constexpr uid_t other = 4242;
    auto const listener = listen_on(AF_INET, "127.0.0.1");
    ASSERT_TRUE(listener.fd);
    // The child connects, signals ready, then blocks until release, so its socket is still open
    // while the parent asks for its uid. Its exit status is 0 only if connect worked.
    test::OtherAccount client{other, [&](test::OtherAccount& self) {
                                  int const fd = connect_to(AF_INET, listener.address, listener.length);
                                  self.ready();
                                  self.wait_for_release();
                                  return fd >= 0 ? 0 : 1;
                              }};
    // Accept only after the child reports that it has connected, so the connection is there to
    // accept.
    ASSERT_TRUE(client.wait_ready());
    auto const accepted = accept_one(listener);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(peer_uid(accepted.get()), other);
    EXPECT_FALSE(peer_is_own_user(accepted.get()));
    client.release();
    EXPECT_EQ(client.wait(), 0);
}

TEST(PeerUid, NoAnswerWhenThePeerHasGoneOrIsNoTcpConnection) {
    auto const listener = listen_on(AF_INET, "127.0.0.1");
    ASSERT_TRUE(listener.fd);
    ::close(connect_to(AF_INET, listener.address, listener.length));
    auto const accepted = accept_one(listener);
    ASSERT_TRUE(accepted);
    // The client closed before accept, so the accepted socket has no live peer. There is no uid,
    // and peer_is_own_user answers false.
    EXPECT_EQ(peer_uid(accepted.get()), std::nullopt) << "a closed peer";
    EXPECT_FALSE(peer_is_own_user(accepted.get()));

    int pair[2];
    // Neither a Unix socket pair nor a listening socket is a TCP connection, so neither gets a
    // uid.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd const a{pair[0]};
    UniqueFd const b{pair[1]};
    EXPECT_EQ(peer_uid(a.get()), std::nullopt) << "a local socket";
    EXPECT_EQ(peer_uid(listener.fd.get()), std::nullopt) << "a listener";
}

} // namespace
} // namespace morvane
