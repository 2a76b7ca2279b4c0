// The tools' proxy: it serves only the user's own clients that hold its credential, relays what the preview's guard
// allows (one absolute-form request per connection, CONNECT tunnels) and refuses, without a byte to the target,
// every target the guard refuses: by its text, by the addresses its name resolves to, and any scheme but http.
#include <sodium.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "preview/tool_proxy.h"
#include "support/http_client.h"
#include "support/loopback_policy.h"
#include "support/other_account.h"
#include "support/range_server.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;

std::string basic(std::string const& user_secret) {
    std::string out(sodium_base64_encoded_len(user_secret.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<unsigned char const*>(user_secret.data()),
                      user_secret.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.find('\0'));
    return "Basic " + out;
}

// "user:secret" of the proxy's address.
std::string credential_of(http::ToolProxy const& proxy) {
    auto const& url = proxy.url();
    auto const start = url.find("://") + 3;
    return url.substr(start, url.find('@') - start);
}

class ToolProxyTest : public ::testing::Test {
  protected:
    test::RangeServer upstream_;
    http::ToolProxy proxy_{{.head_timeout = 2s, .connect_timeout = 2s, .idle_timeout = 5s}};
    std::string auth_ = basic(credential_of(proxy_));

    void SetUp() override { upstream_.serve_bytes("/v", "0123456789", "video/mp4"); }

    std::optional<test::HttpResponse> get(std::string const& target, test::HeaderList headers) {
        test::HttpConnection conn{proxy_.port()};
        headers.emplace_back("Host", "somewhere");
        return conn.request("GET", target, headers, {}, 10s);
    }
};

TEST_F(ToolProxyTest, ListensOnLoopbackWithAFreshCredential) {
    EXPECT_TRUE(proxy_.url().starts_with("http://morvane:")) << proxy_.url();
    EXPECT_TRUE(proxy_.url().ends_with("@127.0.0.1:" + std::to_string(proxy_.port()))) << proxy_.url();
    http::ToolProxy other;
    EXPECT_NE(credential_of(other), credential_of(proxy_));
    EXPECT_GE(credential_of(proxy_).size(), std::string{"morvane:"}.size() + 32);
}

TEST_F(ToolProxyTest, ClientsWithoutTheCredentialAreRefusedAndReachNothing) {
    test::ScopedLoopbackPolicy allow_fixtures;
    struct Case {
        char const* name;
        std::optional<std::string> authorization;
    };
    for (auto const& c : {Case{"none", std::nullopt}, Case{"wrong secret", basic("morvane:0000")},
                          Case{"other scheme", "Bearer " + credential_of(proxy_)},
                          Case{"credential without Basic", credential_of(proxy_)}}) {
        SCOPED_TRACE(c.name);
        test::HeaderList headers;
        if (c.authorization) {
            headers.emplace_back("Proxy-Authorization", *c.authorization);
        }
        auto const r = get(upstream_.url("/v"), headers);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 407);
        EXPECT_EQ(r->header("Proxy-Authenticate"), "Basic realm=\"morvane\"");
    }
    EXPECT_TRUE(upstream_.requests().empty());
}

TEST_F(ToolProxyTest, RelaysAnAllowedRequestAsOneRequestWithoutTheCredential) {
    test::ScopedLoopbackPolicy allow_fixtures;
    auto const r = get(upstream_.url("/v?a=1#frag"),
                       {{"Proxy-Authorization", auth_}, {"Range", "bytes=2-4"}, {"Proxy-Connection", "keep-alive"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    EXPECT_EQ(r->body, "234");
    auto const seen = upstream_.requests();
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].target, "/v?a=1");
    EXPECT_EQ(seen[0].header("Range"), "bytes=2-4");
    EXPECT_EQ(seen[0].header("Host"), "somewhere");
    EXPECT_EQ(seen[0].header("Connection"), "close");
    EXPECT_FALSE(seen[0].header("Proxy-Authorization"));
    EXPECT_FALSE(seen[0].header("Proxy-Connection"));

    auto const closed = get("http://127.0.0.1:9/v", {{"Proxy-Authorization", auth_}});
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->status, 502) << "a port nobody listens on";
}

TEST_F(ToolProxyTest, TunnelsAnAllowedConnect) {
    test::ScopedLoopbackPolicy allow_fixtures;
    test::HttpConnection conn{proxy_.port()};
    auto const authority = "127.0.0.1:" + std::to_string(upstream_.port());
    conn.send_raw("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\nProxy-Authorization: " + auth_ +
                  "\r\n\r\n");
    auto const opened = conn.read_response(true, 10s);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status, 200);
    conn.send_raw("GET /v HTTP/1.1\r\nHost: x\r\n\r\n");
    auto const r = conn.read_response(false, 10s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "0123456789");
}

TEST_F(ToolProxyTest, TargetsThePreviewGuardRefusesAreNeverContacted) {
    // The production rules, with a name that resolves to the loopback service.
    http::TargetPolicy policy;
    policy.resolver = [](std::string const& host,
                         std::uint16_t) -> std::optional<std::vector<boost::asio::ip::address>> {
        if (host == "inside.example") {
            return std::vector{boost::asio::ip::make_address("100.64.0.9"), boost::asio::ip::make_address("127.0.0.1")};
        }
        return std::nullopt;
    };
    http::ScopedTargetPolicy production_rules{policy};
    auto const port = std::to_string(upstream_.port());
    for (std::string const& target : std::vector<std::string>{
             "http://127.0.0.1:" + port + "/v", "http://0x7f000001:" + port + "/v", "http://localhost:" + port + "/v",
             "http://inside.example:" + port + "/v", "http://[::ffff:127.0.0.1]:" + port + "/v",
             "ftp://127.0.0.1:" + port + "/v", "https://127.0.0.1:" + port + "/v", "/v",
             // Special-purpose ranges: refused before any connection is tried.
             "http://[::ffff:0:127.0.0.1]:" + port + "/v", "http://192.0.0.1/v", "http://192.88.99.1/v",
             "http://[2001:db8::1]/v", "http://[2001:2::1]/v"}) {
        SCOPED_TRACE(target);
        auto const r = get(target, {{"Proxy-Authorization", auth_}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403);
        EXPECT_EQ(r->body, "blocked_target_host");
    }
    for (std::string const& authority :
         std::vector<std::string>{"127.0.0.1:" + port, "localhost:" + port, "inside.example:" + port,
                                  "127.0.0.1:" + port + "@100.64.0.9", "[::1]:" + port}) {
        SCOPED_TRACE(authority);
        test::HttpConnection conn{proxy_.port()};
        conn.send_raw("CONNECT " + authority + " HTTP/1.1\r\nProxy-Authorization: " + auth_ + "\r\n\r\n");
        auto const r = conn.read_response(false, 10s);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403);
    }
    EXPECT_TRUE(upstream_.requests().empty());
}

TEST_F(ToolProxyTest, BadAndSlowHeadsEndTheConnection) {
    test::ScopedLoopbackPolicy allow_fixtures;
    {
        test::HttpConnection conn{proxy_.port()};
        conn.send_raw("NONSENSE\r\n\r\n");
        auto const r = conn.read_response(false, 10s);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400);
    }
    {
        test::HttpConnection conn{proxy_.port()};
        conn.send_raw("GET " + upstream_.url("/v") + " HTTP/1.1\r\nX: " + std::string(20'000, 'a') + "\r\n\r\n");
        EXPECT_FALSE(conn.read_response(false, 10s));
    }
    {
        // Half a head, then silence: closed once the head time-out has passed.
        test::HttpConnection conn{proxy_.port()};
        conn.send_raw("GET " + upstream_.url("/v") + " HTTP/1.1\r\n");
        EXPECT_TRUE(conn.readable(10s));
        EXPECT_FALSE(conn.read_response(false, 1s));
    }
    EXPECT_TRUE(upstream_.requests().empty());
}

// An upstream that keeps its connection open and answers every request on it ("ok", kept alive); it records every
// byte that reached it until the proxy closed the connection.
class KeepAliveUpstream {
  public:
    KeepAliveUpstream() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_.get(), 4) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error{"keep-alive upstream"};
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread{[this] { serve(); }};
    }
    KeepAliveUpstream(KeepAliveUpstream const&) = delete;
    KeepAliveUpstream& operator=(KeepAliveUpstream const&) = delete;
    ~KeepAliveUpstream() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v"; }
    // Everything that arrived, once the connection has ended.
    [[nodiscard]] std::string const& received() {
        if (thread_.joinable()) {
            thread_.join();
        }
        return received_;
    }

  private:
    void serve() {
        pollfd waiting{listener_.get(), POLLIN, 0};
        if (::poll(&waiting, 1, 10'000) != 1) {
            return;
        }
        UniqueFd const conn{::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC)};
        std::size_t answered_to = 0; // the bytes up to the end of the last request answered
        std::array<char, 4096> chunk{};
        for (;;) {
            pollfd fd{conn.get(), POLLIN, 0};
            if (::poll(&fd, 1, 10'000) != 1) {
                return;
            }
            auto const n = ::recv(conn.get(), chunk.data(), chunk.size(), 0);
            if (n <= 0) {
                return;
            }
            received_.append(chunk.data(), static_cast<std::size_t>(n));
            for (auto end = received_.find("\r\n\r\n", answered_to); end != std::string::npos;
                 end = received_.find("\r\n\r\n", answered_to)) {
                auto const head = received_.substr(answered_to, end - answered_to);
                auto const length_at = head.find("Content-Length: ");
                auto const body = length_at == std::string::npos ? 0 : std::stoul(head.substr(length_at + 16));
                if (received_.size() < end + 4 + body) {
                    break;
                }
                answered_to = end + 4 + body;
                std::string_view const answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n"
                                                "Keep-Alive: timeout=30\r\n\r\nok";
                (void)::send(conn.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
            }
        }
    }

    UniqueFd listener_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port_ = 0;
    std::string received_;
    std::thread thread_;
};

TEST_F(ToolProxyTest, AnUpstreamThatKeepsTheConnectionGetsOneRequestAndNeverTheCredential) {
    test::ScopedLoopbackPolicy allow_fixtures;
    struct Case {
        char const* name;
        char const* method;
        std::string body;
        bool pipelined; // the next request goes out with the first one
    };
    Case const cases[] = {
        {"a next request after the answer", "GET", "", false},
        {"a next request right behind the first", "GET", "", true},
        {"a body, then a next request", "POST", "body bytes", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        KeepAliveUpstream upstream;
        test::HeaderList const headers{{"Proxy-Authorization", auth_}, {"Host", "somewhere"}};
        auto const first = test::format_request(proxy_.port(), c.method, upstream.url(), headers, c.body);
        auto const next = test::format_request(proxy_.port(), "GET", upstream.url() + "?next", headers, {});
        test::HttpConnection conn{proxy_.port()};
        conn.send_raw(c.pipelined ? first + next : first);
        auto const answer = conn.read_response(false, 10s);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, "ok");
        EXPECT_EQ(answer->header("Connection"), "close");
        EXPECT_FALSE(answer->header("Keep-Alive"));
        if (!c.pipelined) {
            conn.send_raw(next);
        }
        EXPECT_TRUE(conn.wait_closed(10s));

        auto const& seen = upstream.received();
        EXPECT_EQ(seen.find("?next"), std::string::npos) << seen;
        EXPECT_EQ(seen.find("Proxy-Authorization"), std::string::npos) << seen;
        EXPECT_EQ(seen.find(credential_of(proxy_).substr(8)), std::string::npos) << seen;
        EXPECT_TRUE(seen.ends_with("Connection: close\r\n\r\n" + c.body)) << seen;
    }

    // Where a request with a transfer coding ends is not told by its head: refused before it reaches anybody.
    test::HttpConnection conn{proxy_.port()};
    conn.send_raw("POST " + upstream_.url("/v") + " HTTP/1.1\r\nHost: x\r\nProxy-Authorization: " + auth_ +
                  "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
    auto const refused = conn.read_response(false, 10s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 411);
    EXPECT_TRUE(upstream_.requests().empty());
}

// Clients that send their head slowly hold the places of unauthenticated connections only until newer ones need
// them: the one that waited longest goes, so a tool's connection, which sends its head at once, always gets in.
TEST_F(ToolProxyTest, SlowClientsWithoutTheCredentialNeverKeepTheToolsOut) {
    test::ScopedLoopbackPolicy allow_fixtures;
    http::ToolProxy proxy{{.max_connections = 2, .max_unauthenticated = 3, .head_timeout = 30s}};
    auto const auth = basic(credential_of(proxy));
    std::vector<std::unique_ptr<test::HttpConnection>> slow;
    for (int i = 0; i < 4; ++i) {
        slow.push_back(std::make_unique<test::HttpConnection>(proxy.port()));
        slow.back()->send_raw("GET ");
    }
    EXPECT_TRUE(slow[0]->wait_closed(10s)) << "the client that waited longest makes room";
    test::HttpConnection tool{proxy.port()};
    auto const fetched =
        tool.request("GET", upstream_.url("/v"), {{"Proxy-Authorization", auth}, {"Range", "bytes=0-1"}}, {}, 10s);
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->body, "01");
    EXPECT_TRUE(slow[1]->wait_closed(10s)) << "the tool's connection took the next oldest place";
}

// More partial heads of the user's own account than there are places, each renewed before the head time-out: the
// tools' fetches (an export's, say) all go through, with the proxy's real sizes.
TEST_F(ToolProxyTest, RenewedPartialHeadsStopNoFetch) {
    test::ScopedLoopbackPolicy allow_fixtures;
    http::ToolProxy proxy;
    auto const auth = basic(credential_of(proxy));
    constexpr std::size_t kStrangers = 70;
    std::atomic<bool> done{false};
    std::atomic<std::size_t> opened{0};
    std::thread strangers{[&] {
        struct Stranger {
            std::unique_ptr<test::HttpConnection> conn;
            std::chrono::steady_clock::time_point since;
        };
        std::vector<Stranger> all(kStrangers);
        while (!done) {
            for (auto& s : all) {
                if (!s.conn || std::chrono::steady_clock::now() - s.since > 4500ms) {
                    s.conn = std::make_unique<test::HttpConnection>(proxy.port());
                    s.conn->send_raw("GET http://x.test/ HTTP/1.1\r\nHost: x.test\r\nProxy-Auth");
                    s.since = std::chrono::steady_clock::now();
                    ++opened;
                }
            }
            std::this_thread::sleep_for(50ms); // the pace of a page's timer, not a wait for a condition
        }
    }};
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    while (opened < kStrangers && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_GE(opened.load(), kStrangers);
    std::size_t failed = 0;
    auto const until = std::chrono::steady_clock::now() + 6s; // past a renewal of every stranger
    int fetches = 0;
    while (std::chrono::steady_clock::now() < until) {
        test::HttpConnection tool{proxy.port()};
        auto const fetched =
            tool.request("GET", upstream_.url("/v"), {{"Proxy-Authorization", auth}, {"Range", "bytes=2-3"}}, {}, 10s);
        failed += fetched && fetched->body == "23" ? 0 : 1;
        ++fetches;
        std::this_thread::sleep_for(100ms);
    }
    done = true;
    strangers.join();
    EXPECT_EQ(failed, 0U) << "of " << fetches << " fetches";
}

TEST_F(ToolProxyTest, AnotherAccountIsClosedUnreadAndItsFloodStopsNoFetch) {
    if (!test::other_account_possible()) {
        GTEST_SKIP() << "needs root to act as a second account";
    }
    test::ScopedLoopbackPolicy allow_fixtures;
    constexpr int kFlood = 200;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(proxy_.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string const request =
        "GET " + upstream_.url("/v") + " HTTP/1.1\r\nProxy-Authorization: " + auth_ + "\r\n\r\n";
    // Answers how many of its connections the proxy did not close without a byte.
    test::OtherAccount other{4242, [&](test::OtherAccount& self) {
                                 std::array<int, kFlood> fds{};
                                 for (auto& fd : fds) {
                                     fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                                     (void)::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address);
                                 }
                                 // Even with the credential (a leaked one) a request is never read.
                                 (void)::send(fds[0], request.data(), request.size(), MSG_NOSIGNAL);
                                 self.ready();
                                 self.wait_for_release();
                                 int kept = 0;
                                 for (auto const fd : fds) {
                                     pollfd p{fd, POLLIN, 0};
                                     char byte = 0;
                                     bool const closed = ::poll(&p, 1, 10'000) == 1 && ::recv(fd, &byte, 1, 0) <= 0;
                                     kept += closed ? 0 : 1;
                                 }
                                 return std::min(kept, 99);
                             }};
    ASSERT_TRUE(other.wait_ready());
    auto const fetched = get(upstream_.url("/v"), {{"Proxy-Authorization", auth_}, {"Range", "bytes=2-4"}});
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->body, "234");
    other.release();
    EXPECT_EQ(other.wait(), 0) << "connections of the other account the proxy kept or answered";
    EXPECT_EQ(upstream_.requests().size(), 1U);
}

TEST_F(ToolProxyTest, StoppingEndsOpenTunnels) {
    test::ScopedLoopbackPolicy allow_fixtures;
    upstream_.respond("/stall", [](test::RangeServer::Request const&) {
        return test::RangeServer::Reply{.status = 200, .body = std::string(1000, 'x'), .stall_after = 10};
    });
    auto proxy = std::make_unique<http::ToolProxy>();
    test::HttpConnection conn{proxy->port()};
    conn.send_raw("GET " + upstream_.url("/stall") +
                  " HTTP/1.1\r\nHost: x\r\nProxy-Authorization: " + basic(credential_of(*proxy)) + "\r\n\r\n");
    ASSERT_TRUE(conn.readable(10s));
    auto const started = std::chrono::steady_clock::now();
    proxy.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    upstream_.release_stalls();
}

} // namespace
} // namespace morvane
