/*
 * Drives the preview HTTP client through PREVIEW_CLIENT() against local range servers. It checks
 * redirect following and its limit, refusal of blocked targets at redirect and at connect time,
 * remembered stream headers and cookies, the choice of referer, header validation, byte-exact
 * relaying, browser-style address encoding, IPv6 literals and TLS verification. Fixture tests run
 * under a scoped loopback policy. The standalone tests install their own scoped target policy.
 * Results are checked both in the response and in what the server recorded.
 */
#include "preview/preview_client.h"
#include "preview/stream_credentials.h"
#include "preview/target_protection.h"
#include "support/loopback_policy.h"
#include "support/fixture_server.h"
#include "support/range_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane::http {
namespace {

using test::RangeServer;

// Calls read_chunk until it yields an empty optional and appends each chunk in order, so a body
// split over many chunks comes back whole.
std::string read_body(UpstreamResponse& response) {
    std::string body;
    while (auto chunk = response.read_chunk()) {
        body += *chunk;
    }
    return body;
}

// Headers default to none. Tests that need a referer or remembered credentials build their
// UpstreamRequest themselves instead.
std::unique_ptr<UpstreamResponse> get(std::string url, Headers headers = {}) {
    auto const* client = PREVIEW_CLIENT();
    EXPECT_NE(client, nullptr);
    return client->send(UpstreamRequest{"GET", std::move(url), std::move(headers)});
}

class PreviewClientTest : public ::testing::Test {
  protected:
    // Members are built in declaration order and destroyed in reverse, so the loopback policy is
    // in place before the server exists and is removed only after it is gone.
    test::ScopedLoopbackPolicy allow_fixtures_;
    RangeServer server_;
};

// Builds ten redirects, /c0 through /c9, each pointing to the next. From /c0 the client follows
// nine of them, so ten requests reach the server, and it returns the tenth 302 with its Location
// of /c10 left unfollowed.
TEST_F(PreviewClientTest, FollowsNineRedirectsAndReturnsTheTenthAsItIs) {
    for (int i = 0; i < 10; ++i) {
        server_.redirect("/c" + std::to_string(i), "/c" + std::to_string(i + 1));
    }
    server_.serve_bytes("/c10", "end");
    auto response = get(server_.url("/c0"));
    EXPECT_EQ(response->status(), 302U);
    EXPECT_EQ(response->header("location"), "/c10");
    EXPECT_EQ(server_.requests().size(), 10U);

    // A chain whose 9th redirect leads to the media is followed to its end.
    server_.serve_bytes("/c9", "media");
    // /c9 now serves bytes instead of redirecting. From /c1 the hops /c1 through /c8 lead to it,
    // so the result is 200 and url() reports the address actually fetched.
    auto followed = get(server_.url("/c1"));
    EXPECT_EQ(followed->status(), 200U);
    EXPECT_EQ(read_body(*followed), "media");
    EXPECT_EQ(followed->url(), server_.url("/c9"));
}

// Each redirect points at a refused target: a private IPv4 address, the ::1 server, and localhost
// on this server's own port. The client hands back the 302 without throwing, and no request
// reaches either target.
TEST_F(PreviewClientTest, DoesNotFollowARedirectToABlockedTarget) {
    RangeServer other{"::1"};
    other.serve_bytes("/secret", "x");
    server_.redirect("/to-private", "http://10.0.0.1/admin");
    server_.redirect("/to-v6-loopback", other.url("/secret"));
    server_.redirect("/to-localhost", "http://localhost:" + std::to_string(server_.port()) + "/secret");
    for (auto const* path : {"/to-private", "/to-v6-loopback", "/to-localhost"}) {
        auto response = get(server_.url(path));
        EXPECT_EQ(response->status(), 302U) << path;
    }
    EXPECT_TRUE(other.requests().empty());
    EXPECT_TRUE(server_.requests("/secret").empty());
}

// Without remembered data, the request carries kPreviewUserAgent, whose length is pinned at 117.
TEST_F(PreviewClientTest, SendsTheBrowserUserAgentUnlessTheStreamRemembersOne) {
    server_.serve_bytes("/plain", "abc");
    server_.serve_bytes("/remembered", "abc");
    auto plain = get(server_.url("/plain"));
    EXPECT_EQ(read_body(*plain), "abc");
    EXPECT_EQ(server_.requests("/plain").at(0).header("User-Agent"), std::string{kPreviewUserAgent});
    EXPECT_EQ(kPreviewUserAgent.size(), 117U);

    std::string const stream = server_.url("/remembered");
    // Remembers headers and a cookie string for the stream address. The send then uses the string
    // headers, drops the numeric X-Number, and reduces the cookies to name=value pairs without
    // quotes or attributes. It sends no Referer even though with_preview_referer ran.
    remember_preview_stream("https://www.tiktok.com/@a/video/1", stream,
                            {{"http_headers", {{"User-Agent", "yt-dlp-agent"}, {"Accept", "*/*"}, {"X-Number", 5}}},
                             {"cookies", "a=\"1\"; Domain=.tiktok.com; Path=/; Secure; b=2"}});
    UpstreamRequest request{"GET", stream, {}};
    with_preview_referer(request, stream);
    auto remembered = PREVIEW_CLIENT()->send(request);
    EXPECT_EQ(remembered->status(), 200U);
    auto const seen = server_.requests("/remembered").at(0);
    EXPECT_EQ(seen.header("User-Agent"), "yt-dlp-agent");
    EXPECT_EQ(seen.header("Accept"), "*/*");
    EXPECT_EQ(seen.header("X-Number"), std::nullopt);
    EXPECT_EQ(seen.header("Cookie"), "a=1; b=2");
    EXPECT_EQ(seen.header("Referer"), std::nullopt);
}

// The service name appears only in the query, yet it still decides the Referer. An unknown name
// sends none. Row i matches the i-th request recorded for /v because each pass sends exactly one.
TEST_F(PreviewClientTest, RefererFollowsTheServiceNamedAnywhereInTheAddress) {
    server_.serve_bytes("/v", "x");
    struct Row {
        std::string query;
        std::optional<std::string> referer;
    };
    std::vector<Row> const rows = {
        {"?src=m.youtube.com", "https://www.youtube.com/"},
        {"?src=youtu.be", "https://www.youtube.com/"},
        {"?src=tiktok.com", "https://www.tiktok.com/"},
        {"?src=pbs.twimg.com", "https://x.com/"},
        {"?src=t.co", "https://x.com/"},
        {"?src=YouTube.com", std::nullopt}, // the tests are case-sensitive
        {"?src=vimeo", std::nullopt},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string const url = server_.url("/v") + rows[i].query;
        UpstreamRequest request{"GET", url, {}};
        with_preview_referer(request, url);
        auto response = PREVIEW_CLIENT()->send(request);
        EXPECT_EQ(server_.requests("/v").at(i).header("Referer"), rows[i].referer) << rows[i].query;
    }
}

// An empty JSON object still counts as remembered data. The path names a service that would
// otherwise earn a Referer, yet neither a Referer nor a Cookie is sent.
TEST_F(PreviewClientTest, EmptyCredentialsGiveNeitherCookieNorReferer) {
    server_.serve_bytes("/youtube.com/v", "x");
    std::string const stream = server_.url("/youtube.com/v");
    remember_preview_stream("https://page/1", stream, nlohmann::json::object());
    UpstreamRequest request{"GET", stream, {}};
    with_preview_referer(request, stream);
    auto response = PREVIEW_CLIENT()->send(request);
    auto const seen = server_.requests("/youtube.com/v").at(0);
    EXPECT_EQ(seen.header("Cookie"), std::nullopt);
    EXPECT_EQ(seen.header("Referer"), std::nullopt);
}

// Covers CR, LF and NUL in values, and a space, colon, NUL, non-ASCII byte or emptiness in names.
// The explicit lengths keep the embedded NUL inside the string. Each send throws before any
// request reaches the server.
TEST_F(PreviewClientTest, InvalidRememberedHeadersFailTheSend) {
    server_.serve_bytes("/v", "x");
    for (auto const& [name, value] : std::vector<std::pair<std::string, std::string>>{{"X-Evil", "a\r\nInjected: 1"},
                                                                                      {"X-Evil", "a\nb"},
                                                                                      {"X-Nul", std::string{"a\0b", 3}},
                                                                                      {"Bad Name", "v"},
                                                                                      {"Bad:Name", "v"},
                                                                                      {std::string{"X\0Evil", 6}, "v"},
                                                                                      {"X-\xC3\xA9", "v"},
                                                                                      {"", "v"}}) {
        EXPECT_THROW((void)get(server_.url("/v"), {{name, value}}), UpstreamError) << name;
    }
    EXPECT_TRUE(server_.requests().empty());
}

// The body is built as byte i*7, so any decoding, reordering or truncation changes it. The /gz
// reply claims gzip but is plain text, and it must arrive undecoded.
TEST_F(PreviewClientTest, RelaysBytesUndecodedAndConnectsToTheParsedHost) {
    std::string bytes(300000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 7);
    }
    server_.respond("/gz", [&](RangeServer::Request const&) {
        return RangeServer::Reply{
            .status = 200, .headers = {{"Content-Encoding", "gzip"}}, .body = "not gzip", .stall_after = {}};
    });
    server_.serve_bytes("/big", bytes);
    auto gz = get(server_.url("/gz"));
    EXPECT_EQ(read_body(*gz), "not gzip");
    // "0x7f.1" is 127.0.0.1 to a browser; the client must connect to exactly that host.
    auto big = get("http://0x7f.1:" + std::to_string(server_.port()) + "/big");
    EXPECT_EQ(read_body(*big), bytes);
}

// Addresses that browsers fetch reach the origin as a browser would send them; so do redirects to them.
TEST_F(PreviewClientTest, FetchesAddressesAsABrowserSendsThem) {
    struct Case {
        char const* written; // as yt-dlp reports it
        char const* path;    // what the origin sees before "?"
        char const* query;
    };
    // Spaces, non-ASCII bytes, braces and quotes are percent-encoded, while | ^ [ ] and a lone %
    // are kept. The fragment is dropped. A backslash becomes / before dot segments are resolved,
    // so /dir/../v\w.mp4 reaches /v/w.mp4.
    Case const cases[] = {
        {"/a b \xc3\xa9|x.mp4", "/a%20b%20%C3%A9|x.mp4", ""},
        {"/a{b}^[1].mp4?x=a|b c'd#frag", "/a%7Bb%7D^[1].mp4", "?x=a|b%20c%27d"},
        {"/50%.mp4?p=100%", "/50%.mp4", "?p=100%"},
        {"/dir/../v\\w.mp4", "/v/w.mp4", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.written);
        // Each path serves its own text, so the body proves which path was hit. The recorded
        // target must equal the encoded path plus the encoded query.
        server_.serve_bytes(c.path, c.path);
        auto response = get(server_.url(c.written));
        EXPECT_EQ(response->status(), 200U);
        EXPECT_EQ(read_body(*response), c.path);
        ASSERT_EQ(server_.requests(c.path).size(), 1U);
        EXPECT_EQ(server_.requests(c.path).front().target, std::string{c.path} + c.query);
    }
    // A Location header is encoded the same way, so this redirect lands on the first case's path.
    server_.redirect("/moved", "/a b \xc3\xa9|x.mp4");
    auto moved = get(server_.url("/moved"));
    EXPECT_EQ(read_body(*moved), "/a%20b%20%C3%A9|x.mp4");
}

// The policy blocks no address text and allows only loopback connections. Both the url() form and
// the spelling [0:0::1] with a fragment reach the ::1 server.
TEST(PreviewClientHosts, ConnectsToBracketedIpv6Literals) {
    RangeServer server{"::1"};
    server.serve_bytes("/v", "six");
    TargetPolicy open_policy;
    open_policy.target_blocked = [](std::string_view) { return false; };
    open_policy.address_blocked = [](boost::asio::ip::address const& a) { return !a.is_loopback(); };
    ScopedTargetPolicy scoped{open_policy};
    for (auto const& url : {server.url("/v"), "http://[0:0::1]:" + std::to_string(server.port()) + "/v#frag"}) {
        auto response = PREVIEW_CLIENT()->send(UpstreamRequest{"GET", url, {}});
        EXPECT_EQ(read_body(*response), "six") << url;
    }
}

// Only the first lookup answers with the public address, and every later one answers loopback. The
// two text and lookup checks therefore pass, but the send looks up again and fails with
// blocked_target_host. The policy keeps its default address tests.
TEST(PreviewClientGuard, RefusesABlockedPeerAtConnectTimeEvenAfterTheLookupPassed) {
    RangeServer server;
    server.serve_bytes("/v", "secret");
    int lookups = 0;
    TargetPolicy policy; // production address tests
    policy.resolver = [&](std::string const&, std::uint16_t) -> std::optional<std::vector<boost::asio::ip::address>> {
        // The first answer is public; by the time of the connection the name points at loopback.
        return std::vector{boost::asio::ip::make_address(lookups++ == 0 ? "93.184.216.34" : "127.0.0.1")};
    };
    ScopedTargetPolicy scoped{policy};
    std::string const url = "http://rebind.test:" + std::to_string(server.port()) + "/v";
    EXPECT_FALSE(is_blocked_preview_target(url));
    EXPECT_FALSE(resolves_to_blocked_ip(url));
    try {
        (void)PREVIEW_CLIENT()->send(UpstreamRequest{"GET", url, {}});
        ADD_FAILURE() << "the send must fail";
    } catch (UpstreamError const& e) {
        EXPECT_STREQ(e.what(), "blocked_target_host");
    }
    // The same guard stands for a literal that slipped past the text test.
    EXPECT_THROW((void)PREVIEW_CLIENT()->send(UpstreamRequest{"GET", server.url("/v"), {}}), UpstreamError);
    EXPECT_TRUE(server.requests().empty());
}

// The HTTPS fixture presents a certificate signed by a test authority. The same send fails under
// the plain loopback policy and succeeds once ca_file names that authority.
TEST(PreviewClientTls, VerifiesCertificatesAgainstTheConfiguredAuthority) {
    test::TestCa ca;
    test::TempDir site;
    test::write_file(site / "v.bin", "tls bytes");
    test::FixtureServer server{site.path(), {.tls = ca.server_files()}};
    std::string const url = server.url("v.bin");
    ASSERT_EQ(url.rfind("https://", 0), 0U);
    {
        test::ScopedLoopbackPolicy untrusted; // the system's authorities only: the test certificate fails
        EXPECT_THROW((void)PREVIEW_CLIENT()->send(UpstreamRequest{"GET", url, {}}), UpstreamError);
    }
    auto policy = test::loopback_policy();
    // Starts from the loopback policy, so local targets stay allowed while the test authority is
    // added.
    policy.ca_file = ca.ca_file().string();
    ScopedTargetPolicy trusted{policy};
    auto response = PREVIEW_CLIENT()->send(UpstreamRequest{"GET", url, {}});
    EXPECT_EQ(response->status(), 200U);
    EXPECT_EQ(read_body(*response), "tls bytes");
}

} // namespace
} // namespace morvane::http
