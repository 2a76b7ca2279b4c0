/*
 * Checks parse_json_body. Exactly one JSON value with optional surrounding blanks is accepted and
 * anything else is refused. Arrays or objects nested deeper than 64 levels are refused, while
 * brackets inside strings do not count.
 */
#include "agent/json_body.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane::http {
namespace {

using nlohmann::json;

// Gives depth n as n openers followed by n closers; nested_arrays(2) is "[[]]".
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonBody, NestingIsBoundedAtSixtyFourLevels) {
    EXPECT_TRUE(parse_json_body(nested_arrays(64)));
    EXPECT_FALSE(parse_json_body(nested_arrays(65)));
    EXPECT_FALSE(parse_json_body(nested_arrays(1'000'000)));
    // Objects count alike; brackets inside strings do not count at all.
    std::string objects;
    // 65 levels of {"a": around a 1, closed by 65 braces.
    for (int i = 0; i < 65; ++i) {
        objects += R"({"a":)";
    }
    objects += "1" + std::string(65, '}');
    EXPECT_FALSE(parse_json_body(objects));
    auto const quoted = parse_json_body(R"({"client_export_id":")" + std::string(100, '[') + R"("})");
    ASSERT_TRUE(quoted);
    EXPECT_EQ((*quoted)["client_export_id"], std::string(100, '['));
}

TEST(JsonBody, AnythingButOneJsonValueIsRefused) {
    for (auto const* text : {"", "not json", "{} {}", "{\"a\":", "[1,]", "\"unterminated"}) {
        EXPECT_FALSE(parse_json_body(text)) << text;
    }
    EXPECT_EQ(parse_json_body(R"( {"clips":[{"url":"u"}],"n":-1.5} )"),
              json::parse(R"({"clips":[{"url":"u"}],"n":-1.5})"));
}

} // namespace
} // namespace morvane::http
