#include "preview/url_address.h"

#include <gtest/gtest.h>

namespace morvane::url {
namespace {

struct Row {
    char const* input;
    char const* href; // nullptr: refused
};

// Expected values were produced once by Node 20's `new URL(input)` with the fragment removed (hash = "").
constexpr Row kNodeTable[] = {
    {"http://h/a b.mp4", "http://h/a%20b.mp4"},
    {"https://h/\xc3"
     "\xa9"
     ".mp4",
     "https://h/%C3%A9.mp4"},
    {"http://h/a|b.mp4", "http://h/a|b.mp4"},
    {"http://h/a{b}.mp4", "http://h/a%7Bb%7D.mp4"},
    {"http://h/a^b.mp4", "http://h/a^b.mp4"},
    {"http://h/a[1].mp4", "http://h/a[1].mp4"},
    {"http://h/v.mp4?x=a|b", "http://h/v.mp4?x=a|b"},
    {"http://h/50%.mp4?p=100%", "http://h/50%.mp4?p=100%"},
    {"http://h/%41%zz%", "http://h/%41%zz%"},
    {"http://h/a%20b.mp4", "http://h/a%20b.mp4"},
    {"http://h/a`b\"c<d>e.mp4", "http://h/a%60b%22c%3Cd%3Ee.mp4"},
    {"http://h/v.mp4?q=a b\"c<d>e'f`g{h}i^j\\k", "http://h/v.mp4?q=a%20b%22c%3Cd%3Ee%27f`g{h}i^j\\k"},
    {"http://h/v.mp4?x=1#frag ment", "http://h/v.mp4?x=1"},
    {"http://h/v.mp4#", "http://h/v.mp4"},
    {"http://h/v.mp4?", "http://h/v.mp4?"},
    {"http://h?x", "http://h/?x"},
    {"http://h#x", "http://h/"},
    {"http://h", "http://h/"},
    {"HTTPS://EXAMPLE.com:443/A/B", "https://example.com/A/B"},
    {"http://h:8080/x", "http://h:8080/x"},
    {"http://h:80/x", "http://h/x"},
    {"http://0x7f.1/x", "http://127.0.0.1/x"},
    {"http://[::FFFF:127.0.0.1]:81/x", "http://[::ffff:7f00:1]:81/x"},
    {"http://h/./a/../b/%2e/c/%2E%2e/d", "http://h/b/d"},
    {"http://h/a/b/..", "http://h/a/"},
    {"http://h/a/b/.", "http://h/a/b/"},
    {"http://h/..", "http://h/"},
    {"http://h/a/.%2e/x?y", "http://h/x?y"},
    {"http://h/a/..b/.c/...", "http://h/a/..b/.c/..."},
    {"http:\\\\h\\a\\b", "http://h/a/b"},
    {"http:/h/x", "http://h/x"},
    {"http:h/x", "http://h/x"},
    {"http:///h//x//", "http://h//x//"},
    {"  http://h/a\x09"
     "b\x0a"
     "c\x0d"
     ".mp4  ",
     "http://h/abc.mp4"},
    {"http://h/\x01"
     "\x7f",
     "http://h/%01%7F"},
    {"http://h/\xe6"
     "\x97"
     "\xa5"
     "\xe6"
     "\x9c"
     "\xac"
     ".mp4?\xc3"
     "\xa9"
     "=\xc3"
     "\xa8",
     "http://h/%E6%97%A5%E6%9C%AC.mp4?%C3%A9=%C3%A8"},
    {"http://h/\xf0"
     "\x9f"
     "\x8e"
     "\xac"
     ".mp4",
     "http://h/%F0%9F%8E%AC.mp4"},
    {"http://u s:p@ss@h/x", "http://u%20s:p%40ss@h/x"},
    {"http://user:@h/", "http://user@h/"},
    {"http://:pw@h/", "http://:pw@h/"},
    {"http://@h/", "http://h/"},
    {"http://a:b:c@h/", "http://a:b%3Ac@h/"},
    {"http://u[1]|^x@h/", "http://u%5B1%5D%7C%5Ex@h/"},
    {"http://h/x?a=1&b=2;c=3/d?e", "http://h/x?a=1&b=2;c=3/d?e"},
    {"http://h/!$&'()*+,;=:@~_-.", "http://h/!$&'()*+,;=:@~_-."},
    {"http://h/%2F%2f/x", "http://h/%2F%2f/x"},
    {"http://exa mple/", nullptr},
    {"ftp://h/x", nullptr},
    {"file:///tmp/x", nullptr},
    {"http://", nullptr},
    {"http://h:99999/", nullptr},
    {"mailto:a@h", nullptr},
};

TEST(UrlAddress, EncodesAsTheBrowserDoes) {
    for (auto const& row : kNodeTable) {
        SCOPED_TRACE(row.input);
        auto const parsed = parse_http_address(row.input);
        ASSERT_EQ(parsed.has_value(), row.href != nullptr);
        if (parsed) {
            EXPECT_EQ(parsed->href, row.href);
            // The serialised address is what a browser would parse again unchanged.
            auto const again = parse_http_address(parsed->href);
            ASSERT_TRUE(again);
            EXPECT_EQ(again->href, parsed->href);
        }
    }
}

struct Reference {
    char const* base;
    char const* reference;
    char const* href; // nullptr: names no http or https address
};

// Expected values were produced once by Node 20's `new URL(reference, base)` with the fragment removed.
constexpr Reference kNodeReferences[] = {
    {"http://h/dir/v.mp4?q=1",
     "/a b \xc3"
     "\xa9"
     "|x.mp4",
     "http://h/a%20b%20%C3%A9|x.mp4"},
    {"http://h/dir/v.mp4?q=1", "a b.mp4", "http://h/dir/a%20b.mp4"},
    {"http://h/dir/v.mp4?q=1", "../up/x.mp4", "http://h/up/x.mp4"},
    {"http://h/dir/v.mp4?q=1", "../../../x", "http://h/x"},
    {"http://h/dir/v.mp4?q=1", "./", "http://h/dir/"},
    {"http://h/dir/v.mp4?q=1", "?r=a b|c", "http://h/dir/v.mp4?r=a%20b|c"},
    {"http://h/dir/v.mp4?q=1", "#frag", "http://h/dir/v.mp4?q=1"},
    {"http://h/dir/v.mp4?q=1", "", "http://h/dir/v.mp4?q=1"},
    {"http://h/dir/v.mp4?q=1", "//other:81/x y", "http://other:81/x%20y"},
    {"http://h/dir/v.mp4?q=1", "\\\\other\\x", "http://other/x"},
    {"http://h/dir/v.mp4?q=1", "\\x\\y", "http://h/x/y"},
    {"http://h/dir/v.mp4?q=1", "http:x", "http://h/dir/x"},
    {"http://h/dir/v.mp4?q=1", "HTTP:/x", "http://h/x"},
    {"http://h/dir/v.mp4?q=1", "http://o/p", "http://o/p"},
    {"http://h/dir/v.mp4?q=1", "https:x", "https://x/"},
    {"http://h/dir/v.mp4?q=1",
     "https://o/\xc3"
     "\xa9",
     "https://o/%C3%A9"},
    {"http://h/dir/v.mp4?q=1", "ftp://o/x", nullptr},
    {"http://h/dir/v.mp4?q=1", "c:/x", nullptr},
    {"http://h/dir/v.mp4?q=1", "a:b/c", nullptr},
    {"http://h/dir/v.mp4?q=1", "a b:c", "http://h/dir/a%20b:c"},
    {"http://h/dir/v.mp4?q=1",
     " \x09"
     "/sp ace\x0a"
     " ",
     "http://h/sp%20ace"},
    {"http://u:p@h:8080/d/v", "/x", "http://u:p@h:8080/x"},
    {"http://u:p@h:8080/d/v", "//o/x", "http://o/x"},
    {"http://u:p@h:8080/d/", "x?y/z", "http://u:p@h:8080/d/x?y/z"},
    {"https://h/a/b/c", "%2e%2E/x", "https://h/a/x"},
    {"https://h/a/b/c", "http://127.1/x", "http://127.0.0.1/x"},
    {"http://h", "x", "http://h/x"},
    {"http://h/a?x/y", "z", "http://h/z"},
};

TEST(UrlAddress, ResolvesReferencesAsTheBrowserDoes) {
    for (auto const& row : kNodeReferences) {
        SCOPED_TRACE(std::string{row.base} + " + " + row.reference);
        auto const resolved = resolve_http_address(row.base, row.reference);
        ASSERT_EQ(resolved.has_value(), row.href != nullptr);
        if (resolved) {
            EXPECT_EQ(resolved->href, row.href);
        }
    }
    EXPECT_FALSE(resolve_http_address("mailto:a@h", "/x"));
}

// The host handed back is the one the target guard judges on the original text.
TEST(UrlAddress, HostIsTheGuardsHost) {
    for (char const* input : {"http://0x7f.1/a b", "http://evil.example\\@127.0.0.1/", "https://u@[::1]:5/x"}) {
        SCOPED_TRACE(input);
        auto const address = parse_http_address(input);
        auto const host = parse_absolute(input);
        ASSERT_TRUE(address && host);
        EXPECT_EQ(address->host.host, host->host);
        EXPECT_EQ(address->host.port, host->port);
        EXPECT_EQ(parse_absolute(address->href)->host, host->host);
    }
}

} // namespace
} // namespace morvane::url
