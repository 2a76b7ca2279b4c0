#include "agent/query.h"

#include <gtest/gtest.h>

namespace morvane::http {
namespace {

using Opt = std::optional<std::string_view>;

TEST(Query, FirstAndLastPairRules) {
    struct Case {
        std::string_view query;
        std::string_view key;
        Opt first;
        Opt last;
    };
    Case const cases[] = {
        {"", "url", std::nullopt, std::nullopt},
        {"url=a", "url", "a", "a"},
        {"url=a&url=b", "url", "a", "b"},
        {"url&url=b", "url", std::nullopt, "b"},      // the first pair stops the search even without a value
        {"url=a&url", "url", "a", std::nullopt},      // a later pair without "=" clears the value
        {"url=&url=b", "url", std::nullopt, "b"},     // empty counts as missing
        {"URL=a", "url", std::nullopt, std::nullopt}, // keys are case-sensitive
        {"url=a=b", "url", "a=b", "a=b"},             // split at the first "="
        {"x=1&&url=c+d", "url", "c+d", "c+d"},        // "+" stays
        {"=v&url=x", "", "v", "v"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string{c.query});
        EXPECT_EQ(query_first(c.query, c.key), c.first);
        EXPECT_EQ(query_last(c.query, c.key), c.last);
    }
}

TEST(Query, PercentDecoding) {
    EXPECT_EQ(percent_decode("a%20b"), "a b");
    EXPECT_EQ(percent_decode("%2f%2F"), "//");
    EXPECT_EQ(percent_decode("a+b"), "a+b");
    EXPECT_EQ(percent_decode("100%"), "100%");
    EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
    EXPECT_EQ(percent_decode("%C3%A9t%C3%A9"), "\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(percent_decode("\xf0\x9f\x8e\xac"), "\xf0\x9f\x8e\xac");
    EXPECT_EQ(percent_decode("%ff"), std::nullopt);
    EXPECT_EQ(percent_decode("%C3"), std::nullopt);          // truncated sequence
    EXPECT_EQ(percent_decode("%C0%AF"), std::nullopt);       // overlong
    EXPECT_EQ(percent_decode("%ED%A0%80"), std::nullopt);    // surrogate
    EXPECT_EQ(percent_decode("%F4%90%80%80"), std::nullopt); // above U+10FFFF
}

} // namespace
} // namespace morvane::http
