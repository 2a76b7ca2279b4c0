// The tools' proxy: it serves only clients that hold its credential, relays what the preview's guard allows (one
// absolute-form request per connection, CONNECT tunnels) and refuses, without a byte to the target, every target
// the guard refuses: by its text, by the addresses its name resolves to, and any scheme but http.
#include <sodium.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "preview/tool_proxy.h"
#include "support/http_client.h"
#include "support/loopback_policy.h"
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
             "ftp://127.0.0.1:" + port + "/v", "https://127.0.0.1:" + port + "/v", "/v"}) {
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
