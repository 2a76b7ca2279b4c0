#include "preview/url_host.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane::url {
namespace {

struct Row {
    char const* input;
    bool ok;
    char const* scheme;
    char const* hostname; // as Node's URL#hostname
    char const* port;     // as Node's URL#port ("" when absent or default)
};

// Expected values were produced once by Node 20's `new URL(input)`.
constexpr Row kNodeTable[] = {
    {"http://localhost", true, "http", "localhost", ""},
    {"http://LOCALHOST:4000", true, "http", "localhost", "4000"},
    {"HTTP://LocalHost:80/x", true, "http", "localhost", ""},
    {"https://localhost:443", true, "https", "localhost", ""},
    {"http://127.0.0.1:5173", true, "http", "127.0.0.1", "5173"},
    {"http://0x7f.1", true, "http", "127.0.0.1", ""},
    {"http://2130706433", true, "http", "127.0.0.1", ""},
    {"http://0177.0.0.1", true, "http", "127.0.0.1", ""},
    {"http://127.1", true, "http", "127.0.0.1", ""},
    {"http://0x7f000001/", true, "http", "127.0.0.1", ""},
    {"http://127.0.0.1.", true, "http", "127.0.0.1", ""},
    {"http://localhost.", true, "http", "localhost.", ""},
    {"http://0x", true, "http", "0.0.0.0", ""},
    {"http://0x.0x.0", true, "http", "0.0.0.0", ""},
    {"http://1.2.3.4.5", false, "", "", ""},
    {"http://256.0.0.1", false, "", "", ""},
    {"http://1.2.3.256", false, "", "", ""},
    {"http://1.16777216", false, "", "", ""},
    {"http://1.16777215", true, "http", "1.255.255.255", ""},
    {"http://4294967295", true, "http", "255.255.255.255", ""},
    {"http://4294967296", false, "", "", ""},
    {"http://08", false, "", "", ""},
    {"http://09.1", false, "", "", ""},
    {"http://1.2.3.09", false, "", "", ""},
    {"http://foo.09", false, "", "", ""},
    {"http://foo.0x1", false, "", "", ""},
    {"http://1.2.x", true, "http", "1.2.x", ""},
    {"http://%31%32%37.0.0.1", true, "http", "127.0.0.1", ""},
    {"http://%6c%6f%63%61%6c%68%6f%73%74", true, "http", "localhost", ""},
    {"http://loc%2ehost", true, "http", "loc.host", ""},
    {"http://a%2fb", false, "", "", ""},
    {"http://%zz", false, "", "", ""},
    {"http://[::1]", true, "http", "[::1]", ""},
    {"http://[::1]:4000", true, "http", "[::1]", "4000"},
    {"http://[0:0:0:0:0:0:0:1]", true, "http", "[::1]", ""},
    {"http://[::ffff:127.0.0.1]", true, "http", "[::ffff:7f00:1]", ""},
    {"http://[::ffff:7f00:1]", true, "http", "[::ffff:7f00:1]", ""},
    {"http://[1:0:0:2::3:0]", true, "http", "[1::2:0:0:3:0]", ""},
    {"http://[1::2:0:0:3]", true, "http", "[1::2:0:0:3]", ""},
    {"http://[::]", true, "http", "[::]", ""},
    {"http://[1:2:3:4:5:6:7:8]", true, "http", "[1:2:3:4:5:6:7:8]", ""},
    {"http://[1:2:3:4:5:6:7:8:9]", false, "", "", ""},
    {"http://[::1.2.3.4]", true, "http", "[::102:304]", ""},
    {"http://[1::2::3]", false, "", "", ""},
    {"http://[::1", false, "", "", ""},
    {"http://[::01.2.3.4]", false, "", "", ""},
    {"http://[::1.2.3]", false, "", "", ""},
    {"http://[:1]", false, "", "", ""},
    {"http://[FEDC:BA98::1]", true, "http", "[fedc:ba98::1]", ""},
    {"http://[::1]x", false, "", "", ""},
    {"http://user:pass@localhost:4000/", true, "http", "localhost", "4000"},
    {"http://evil.com@localhost", true, "http", "localhost", ""},
    {"http://localhost@evil.com", true, "http", "evil.com", ""},
    {"http://a@b@localhost", true, "http", "localhost", ""},
    {"http://user@", false, "", "", ""},
    {"http:localhost", true, "http", "localhost", ""},
    {"http:\\\\localhost\\x", true, "http", "localhost", ""},
    {"http:///localhost", true, "http", "localhost", ""},
    {"http://", false, "", "", ""},
    {"http://:80", false, "", "", ""},
    {"http://localhost:", true, "http", "localhost", ""},
    {"http://localhost:65535", true, "http", "localhost", "65535"},
    {"http://localhost:65536", false, "", "", ""},
    {"http://localhost:4x", false, "", "", ""},
    {"http://localhost:0080", true, "http", "localhost", ""},
    {"null", false, "", "", ""},
    {"", false, "", "", ""},
    {"localhost", false, "", "", ""},
    {"1http://x", false, "", "", ""},
    {"http://exa mple.com", false, "", "", ""},
    {"http://a<b", false, "", "", ""},
    {"http://a^b", false, "", "", ""},
    {"http://a|b", false, "", "", ""},
    {"http://a_b-c.example", true, "http", "a_b-c.example", ""},
    {"http://a\tb", true, "http", "ab", ""},
    {"  http://localhost  ", true, "http", "localhost", ""},
    {"http://a..b", true, "http", "a..b", ""},
    {"http://.", true, "http", ".", ""},
    {"http://..", true, "http", "..", ""},
    {"ws://localhost:80", true, "ws", "localhost", ""},
    {"wss://LOCALHOST", true, "wss", "localhost", ""},
    {"ftp://127.0.0.1:21", true, "ftp", "127.0.0.1", ""},
    {"file:///tmp/x", true, "file", "", ""},
    {"file://localhost/tmp", true, "file", "", ""},
    {"file://HOST/x", true, "file", "host", ""},
    {"file://C:/x", true, "file", "", ""},
    {"file:x", true, "file", "", ""},
    {"file://127.1/x", true, "file", "127.0.0.1", ""},
    {"morvane://morvane.localhost", true, "morvane", "morvane.localhost", ""},
    {"morvane://Morvane.LocalHost:9/x", true, "morvane", "Morvane.LocalHost", "9"},
    {"morvane:path", true, "morvane", "", ""},
    {"foo:///x", true, "foo", "", ""},
    {"foo://", true, "foo", "", ""},
    {"foo://:80", false, "", "", ""},
    {"foo://a%zzb", true, "foo", "a%zzb", ""},
    {"foo://a b", false, "", "", ""},
    {"foo://[::1]:5", true, "foo", "[::1]", "5"},
    {"foo://m\xc3\xb6", true, "foo", "m%C3%B6", ""},
    {"foo://0x7f.1", true, "foo", "0x7f.1", ""},
    {"foo://user@host", true, "foo", "host", ""},
    {"mailto:a@b", true, "mailto", "", ""},
    {"javascript:alert(1)", true, "javascript", "", ""},
    {"data:text/plain,x", true, "data", "", ""},
    {"blob:http://localhost/x", true, "blob", "", ""},
    {"chrome-extension://abc", true, "chrome-extension", "abc", ""},
    {"tauri://localhost", true, "tauri", "localhost", ""},
    {"http://0.0.0.0", true, "http", "0.0.0.0", ""},
    {"http://[::ffff:0:0]", true, "http", "[::ffff:0:0]", ""},
    {"http://0300.0250.0.1", true, "http", "192.168.0.1", ""},
    {"http://1.0x100.1", false, "", "", ""},
    {"http://0x100000000", false, "", "", ""},
    {"http://999999999999999999999", false, "", "", ""},
    {"http://a.b.c.1", false, "", "", ""},
    {"http://example.com.", true, "http", "example.com.", ""},
    {"https://www.EXAMPLE.com:8443/path?q#f", true, "https", "www.example.com", "8443"},
};

TEST(UrlHost, MatchesBrowserParsing) {
    for (auto const& row : kNodeTable) {
        SCOPED_TRACE(row.input);
        auto const parsed = parse_absolute(row.input);
        ASSERT_EQ(parsed.has_value(), row.ok);
        if (!parsed) {
            continue;
        }
        EXPECT_EQ(parsed->scheme, row.scheme);
        EXPECT_EQ(parsed->host, row.hostname);
        EXPECT_EQ(parsed->port ? std::to_string(*parsed->port) : std::string{}, row.port);
    }
}

TEST(UrlHost, ReportsKindAndNumericAddresses) {
    auto v4 = parse_absolute("http://0x7f.1:4000");
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->kind, HostKind::Ipv4);
    EXPECT_EQ(v4->ipv4, 0x7F000001u);
    EXPECT_EQ(v4->port, 4000);

    auto v6 = parse_absolute("https://[::ffff:10.0.0.1]/");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->kind, HostKind::Ipv6);
    EXPECT_EQ(v6->ipv6[5], 0xFFFF);
    EXPECT_EQ(v6->ipv6[6], 0x0A00);
    EXPECT_EQ(v6->ipv6[7], 0x0001);

    EXPECT_EQ(parse_absolute("http://Example.COM")->kind, HostKind::Domain);
    EXPECT_EQ(parse_absolute("morvane://Morvane.Localhost")->kind, HostKind::Opaque);
    EXPECT_EQ(parse_absolute("file:///tmp/x")->kind, HostKind::Empty);
    EXPECT_EQ(parse_absolute("mailto:a@b")->kind, HostKind::None);
    EXPECT_TRUE(parse_absolute("http://localhost")->special);
    EXPECT_FALSE(parse_absolute("morvane://x")->special);
}

// Internationalised names are not mapped; refusing them keeps address checks on the safe side.
TEST(UrlHost, RefusesNonAsciiDomains) {
    EXPECT_FALSE(parse_absolute("http://m\xc3\xb6rvane.localhost"));
    EXPECT_FALSE(parse_absolute("http://%c3%b6"));
    EXPECT_FALSE(parse_host("\xef\xbc\x91\x32\x37.0.0.1")); // full-width digit one
}

TEST(UrlHost, ParsesBareHosts) {
    auto h = parse_host("2130706433");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->host, "127.0.0.1");
    EXPECT_EQ(parse_host("[::1]")->host, "[::1]");
    EXPECT_EQ(parse_host("LocalHost")->host, "localhost");
    EXPECT_FALSE(parse_host(""));
    EXPECT_FALSE(parse_host("a b"));
}

} // namespace
} // namespace morvane::url
